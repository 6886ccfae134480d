#!/bin/sh
# pbsim --real-time with stdout redirected to a file and stderr on a
# terminal: the live view draws on stderr's terminal (the report goes to the
# file). script(1) gives the run a terminal. Arguments: the work directory,
# the real-time plant, then the command that runs pbsim.
work=$1
plant=$2
shift 2
rm -rf "$work" && mkdir -p "$work" || exit 1
command="$*"
script -qec "$command --plant $plant --real-time --duration 1 > $work/report.txt" "$work/screen.txt" >/dev/null 2>&1
code=$?
[ "$code" -eq 0 ] || { echo "exit code $code"; cat "$work/screen.txt" "$work/report.txt"; exit 1; }
grep -q "$(printf '\033\\[?1049h')" "$work/screen.txt" || { echo "no live view on the terminal:"; cat -v "$work/screen.txt"; exit 1; }
grep -q 'masks A 0x' "$work/screen.txt" || { echo "the live view lacks its header:"; cat -v "$work/screen.txt"; exit 1; }
grep -q '^Expectations: ' "$work/report.txt" || { echo "no report in the file:"; cat "$work/report.txt"; exit 1; }
grep -q "$(printf '\033')" "$work/report.txt" && { echo "the live view went into the report's file"; exit 1; }
echo "the live view is on stderr's terminal, the report in the file"
