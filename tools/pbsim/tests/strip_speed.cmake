# pbsim_strip_speed(out text): the report without its "Run speed:" line and
# the JSON without its "speed" field, the one figure that varies between two
# runs of the same plant in virtual time (it is measured on the wall clock).
function(pbsim_strip_speed out text)
  string(REGEX REPLACE "(^|\n)Run speed: [^\n]*\n" "\\1" text "${text}")
  string(REGEX REPLACE "\n *\"speed\": [^\n]*\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
