# The visual report renders in headless Chromium: its script runs without
# errors and finds the page's parts. Two pages: the default plant's, and one
# of a plant with a bus outage and a lost station (TESTDATA/html), whose
# charts must show what the outage and the loss did: digital points as steps,
# the line broken and shaded where the point was not read, stale values
# shaded, a result expectation as a band, the cycle times on a logarithmic
# axis with labels between its ends, a time column that does not wrap. The
# screenshots are kept in WORK for a person to look at.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(flags --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
          --disable-sync --enable-logging=stderr --v=0)
if(uid STREQUAL "0")
  list(APPEND flags --no-sandbox)  # Chromium refuses to run as root inside its sandbox
endif()

# Writes NAME.html with pbsim's ARGN, renders it, and sets dom and check.
function(render name)
  execute_process(COMMAND ${PBSIM} ${ARGN} --html ${WORK}/${name}.html WORKING_DIRECTORY ${TESTDATA}
                  RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "pbsim ${ARGN} exited with ${code}:\n${errors}")
  endif()
  file(REMOVE_RECURSE ${WORK}/profile_dom ${WORK}/profile_shot)
  execute_process(COMMAND ${CHROMIUM} ${flags} --user-data-dir=${WORK}/profile_dom --dump-dom file://${WORK}/${name}.html
                  RESULT_VARIABLE code OUTPUT_VARIABLE page ERROR_VARIABLE log TIMEOUT 60)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "chromium exited with ${code}:\n${log}")
  endif()
  if(log MATCHES "Uncaught|CONSOLE\\([0-9]+\\)")
    message(FATAL_ERROR "the page's script reported an error:\n${log}")
  endif()
  string(REGEX MATCH "<p id=\"check\">[^<]*" found "${page}")
  execute_process(COMMAND ${CHROMIUM} ${flags} --user-data-dir=${WORK}/profile_shot --window-size=1100,1700
                          --screenshot=${WORK}/${name}.png file://${WORK}/${name}.html
                  RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
  if(NOT code EQUAL 0 OR NOT EXISTS ${WORK}/${name}.png)
    message(FATAL_ERROR "chromium made no screenshot of ${name} (exit ${code})")
  endif()
  file(REMOVE_RECURSE ${WORK}/profile_dom ${WORK}/profile_shot)
  set(dom "${page}" PARENT_SCOPE)
  set(check "${found}" PARENT_SCOPE)
endfunction()

function(expect_in name text)
  string(FIND "${dom}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page ${name} lacks '${text}'")
  endif()
endfunction()

render(default_page)
if(NOT check MATCHES "page parts: timeline cycles latencies, trends [1-9]")
  message(FATAL_ERROR "the default page's parts are not all there: '${check}'")
endif()
foreach(part "card (start-up, running)" "station 1" "station 4 (plate slaves)" "1.1.ai1" "held")
  expect_in(default_page "${part}")
endforeach()

render(outage_page --plant html/bus_down_and_loss.toml)
foreach(part "trends 2" "digital steps [1-9]" "not read [1-9]" "stale [1-9]" "result bands 1," "cycle axis log")
  if(NOT check MATCHES "${part}")
    message(FATAL_ERROR "the outage page's parts: '${check}' lacks '${part}'")
  endif()
endforeach()
foreach(part "not read (a result other than 0" "stale (result 0, but not refreshed for more than 0.500 s)"
             "Cycle time (ms) per pass, logarithmic" "td.time{white-space:nowrap}" "<td class=\"time\">33.990 s</td>"
             "station 1 lost: 9 failed requests in a row")
  expect_in(outage_page "${part}")
endforeach()
# The digital point's chart: broken where it was not read (two lines at
# least), each point held to the next (steps: a rise or fall at one x), and its
# value axis labelled between the ends.
string(REGEX MATCH "<h3>5.0.di0[^\n]*</svg>" digital "${dom}")
string(REGEX MATCHALL "<polyline" lines "${digital}")
list(LENGTH lines line_count)
if(line_count LESS 2)
  message(FATAL_ERROR "5.0.di0's line is not broken where it was not read (${line_count} lines):\n${digital}")
endif()
if(NOT digital MATCHES "class=\"step\"" OR NOT check MATCHES "digital steps [1-9][0-9]* \\([1-9][0-9]* rises and falls\\)")
  message(FATAL_ERROR "5.0.di0 is not drawn as steps (${check}):\n${digital}")
endif()
if(NOT digital MATCHES "class=\"tick value\">0.5<")
  message(FATAL_ERROR "5.0.di0's value axis has no label between 0 and 1:\n${digital}")
endif()
# The cycle times' axis: the 20 ms passes and the 2000 ms waits both labelled.
string(REGEX MATCH "<svg class=\"part log\" id=\"cycles\"[^\n]*</svg>" cycles "${dom}")
foreach(label 20 200 2000)
  if(NOT cycles MATCHES "class=\"tick value\">${label}<")
    message(FATAL_ERROR "the cycle chart's axis has no label ${label}:\n${cycles}")
  endif()
endforeach()
message(STATUS "default page: ${check}; outage page screenshot ${WORK}/outage_page.png")
