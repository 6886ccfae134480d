# pbhost on the default plant in virtual time: what it prints of points,
# writes, host status and stations. -DPBHOST=... -DPLANT=... [-DEMULATOR=...]
execute_process(
  COMMAND ${EMULATOR} ${PBHOST} --simulate ${PLANT} --write 1.3.ao0=2000
          1.1.ai1 4.0.ai3 1.2.di5 2.0.ai0 1.1.ai8 9.0.ai0
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "pbhost exited with ${code}:\n${out}${err}")
endif()

# The lines that must appear, in this order, as regular expressions; other
# lines may come between them. Times are left open where they follow the
# card's start-up rather than the host.
set(t "[0-9]+\\.[0-9][0-9]0 s")
set(expected
  "pbhost: stations 1 to 15, InitIODB -> 0 \\(loaded, workers started\\)"
  # Nothing is configured while the card starts: the station's points find
  # nothing, and a plate slave answers 0 at once.
  "     0\\.000 s  SetAoAD 1\\.3\\.ao0 = 2000 -> 1 \\(nothing answers\\)"
  "     0\\.000 s  GetAiAD 1\\.1\\.ai1 -> 1 \\(nothing answers\\)"
  "     0\\.000 s  GetAiAD 4\\.0\\.ai3 -> 0 \\(done\\), value 0"
  "     0\\.000 s  online masks A 0x0000 B 0x0000"
  "     0\\.000 s  offset 19 0x10 \\(I/O not alive, outputs allowed\\), offset 33 0x00 \\(fault flag clear\\)"
  # Plate-slave stations 4 and 7 count as online from the first pass.
  "     0\\.010 s  online masks A 0x0048 B 0x0048"
  # The card runs: the plate slave's input arrives; the station's
  # configuration is read, so the write is taken; its input follows the
  # first read of its input block.
  " +${t}  GetAiAD 4\\.0\\.ai3 -> 0 \\(done\\), value 42"
  " +${t}  SetAoAD 1\\.3\\.ao0 = 2000 -> 0 \\(done\\)"
  " +${t}  GetAiAD 1\\.1\\.ai1 -> 0 \\(done\\), value 1234"
  "after 1500 cycles, 15\\.000 s"
  "points"
  "  1\\.1\\.ai1 +1234  result 0"
  "  4\\.0\\.ai3 +42  result 0"
  "  1\\.2\\.di5 +1  result 0"
  "  2\\.0\\.ai0 +777  result 0"
  "  1\\.1\\.ai8 +-  result 4 \\(point beyond the plate's count\\)"
  "  9\\.0\\.ai0 +-  result 1 \\(nothing answers\\)"
  "  1\\.3\\.ao0 +2000  written, result 0 \\(done\\). the simulated plate has 2000"
  "host status"
  "  online masks A 0x007B B 0x007B"
  "  offset 19 0x18 \\(I/O alive, outputs allowed\\), offset 33 0x00 \\(fault flag clear\\)"
  "  hold 0, heartbeat 1500"
  "stations \\(GetPlInfo, 25 bytes\\): 2"
  "  station 1: cc 1, identity 0x1201, 5 plates: 1 \\(type 0x91\\) 2 \\(type 0xA1\\) 3 \\(type 0xB1\\) 4 \\(type 0xC1\\) 16 \\(type 0xD1\\)"
  "    diagnostics: identity 0x1201, [1-9][0-9]+ requests, cycle [1-9][0-9]* ms"
  "  station 5: cc 2, identity 0x0502, 2 plates: 1 \\(type 0x91\\) 2 \\(type 0xE1\\)"
  "    diagnostics: identity 0x0502, [1-9][0-9]+ requests, cycle [1-9][0-9]* ms")

# A Windows build under wine writes CR LF line ends.
string(REPLACE "\r" "" out "${out}")
# Walk the output once; each expected line must match a later line than the one before.
string(REPLACE ";" "\\;" text "${out}")
string(REPLACE "\n" ";" lines "${text}")
list(LENGTH expected wanted)
set(next 0)
foreach(line IN LISTS lines)
  if(next EQUAL wanted)
    break()
  endif()
  list(GET expected ${next} pattern)
  if(line MATCHES "^${pattern}$")
    math(EXPR next "${next} + 1")
  endif()
endforeach()
if(NOT next EQUAL wanted)
  list(GET expected ${next} pattern)
  message(FATAL_ERROR "pbhost did not print, in its place, a line matching: ${pattern}\n${out}${err}")
endif()
