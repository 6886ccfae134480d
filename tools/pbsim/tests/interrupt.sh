#!/bin/sh
# Ctrl-C ends a long run with the report of the run so far and exit code 130;
# the header line comes first, before the run. Waits for the header (the run
# has begun), then interrupts; nothing here depends on how fast the run goes.
# Arguments: the work directory, then the command that runs pbsim.
work=$1
shift
rm -rf "$work" && mkdir -p "$work" || exit 1
"$@" --duration 86400 >"$work/out" 2>"$work/err" &
pid=$!
tries=0
until grep -q '^pbsim: default plant with ProfibusDrv.ini, virtual time, 86400.000 s' "$work/out"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "no header line before the run:"; cat "$work/out" "$work/err"; kill "$pid" 2>/dev/null; exit 1
  fi
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
code=$?
fail() { echo "$1 (exit code $code)"; cat "$work/out" "$work/err"; exit 1; }
[ "$code" -eq 130 ] || fail "expected exit code 130"
[ "$(grep -c '^pbsim: default plant' "$work/out")" -eq 1 ] || fail "the header line is not printed once"
grep -q 'run stopped (interrupted)' "$work/out" || fail "the timeline does not say the run was stopped"
grep -q '^Expectations: ' "$work/out" || fail "no partial report"
grep -q 'FAILED' "$work/out" && fail "an expectation failed"
grep -q '^pbsim: interrupted at ' "$work/err" || fail "stderr does not say the run was interrupted"
echo "interrupted as expected"
