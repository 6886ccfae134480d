# pbhost on the default plant in virtual time: what it prints of points,
# writes, host status and stations. -DPBHOST=... -DPLANT=...
execute_process(
  COMMAND ${PBHOST} --simulate ${PLANT} --write 1.3.ao0=2000
          1.1.ai1 4.0.ai3 1.2.di5 2.0.ai0 1.1.ai8 9.0.ai0
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT code EQUAL 0)
  message(FATAL_ERROR "pbhost exited with ${code}")
endif()

# Each line that must appear, as a regular expression.
set(expected
  "pbhost: stations 1 to 15, InitIODB -> 0 \\(loaded, workers started\\)"
  # The station is not configured yet while the card starts: the write and
  # the reads of its points find nothing, then succeed once it is.
  "0\\.000 s  SetAoAD 1\\.3\\.ao0 = 2000 -> 1 \\(nothing answers\\)"
  "4\\.6[0-9]0 s  SetAoAD 1\\.3\\.ao0 = 2000 -> 0 \\(done\\)"
  "4\\.6[0-9]0 s  GetAiAD 1\\.1\\.ai1 -> 0 \\(done\\), value 0"
  "[4-9]\\.[0-9]+ s  GetAiAD 1\\.1\\.ai1 -> 0 \\(done\\), value 1234"
  # Plate slaves answer from the driver's first pass, with the values of the
  # bus once the card runs.
  "0\\.000 s  GetAiAD 4\\.0\\.ai3 -> 0 \\(done\\), value 0"
  "4\\.[0-9]+ s  GetAiAD 4\\.0\\.ai3 -> 0 \\(done\\), value 42"
  "0\\.000 s  online masks A 0x0000 B 0x0000"
  "4\\.6[0-9]0 s  online masks A 0x007B B 0x007B"
  "after 1500 cycles, 15\\.000 s"
  "  1\\.1\\.ai1 +1234  result 0"
  "  4\\.0\\.ai3 +42  result 0"
  "  1\\.2\\.di5 +1  result 0"
  "  1\\.1\\.ai8 +-  result 4 \\(point beyond the plate's count\\)"
  "  9\\.0\\.ai0 +-  result 1 \\(nothing answers\\)"
  "  1\\.3\\.ao0 +2000  written, result 0 \\(done\\). the simulated plate has 2000"
  "  online masks A 0x007B B 0x007B"
  "  offset 19 0x18 \\(I/O alive, outputs allowed\\), offset 33 0x00 \\(fault flag clear\\)"
  "  hold 0, heartbeat 1500"
  "stations \\(GetPlInfo, 25 bytes\\): 2"
  "  station 1: cc 1, identity 0x1201, 5 plates: 1 \\(type 0x91\\) 2 \\(type 0xA1\\) 3 \\(type 0xB1\\) 4 \\(type 0xC1\\) 16 \\(type 0xD1\\)"
  "    diagnostics: identity 0x1201, [1-9][0-9]+ requests, cycle [1-9][0-9]* ms"
  "  station 5: cc 2, identity 0x0502, 2 plates: 1 \\(type 0x91\\) 2 \\(type 0xE1\\)")
foreach(line ${expected})
  if(NOT out MATCHES "(^|\n)[ ]*${line}(\n|$)")
    message(FATAL_ERROR "pbhost did not print a line matching: ${line}")
  endif()
endforeach()
