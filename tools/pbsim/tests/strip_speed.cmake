# pbsim_strip_speed(out text): the report without its "Run speed:" line (and
# the blank line before it) and the JSON without its "speed" field: the one
# figure that differs between two runs of a plant in virtual time, since it
# is measured on the wall clock.
function(pbsim_strip_speed out text)
  string(REGEX REPLACE "\n?\nRun speed: [^\n]*\n" "\n" text "${text}")
  string(REGEX REPLACE "\n *\"speed\": [^\n]*\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
