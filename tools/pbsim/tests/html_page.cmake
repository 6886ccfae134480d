# The default plant's visual report renders in headless Chromium: its script
# runs without errors and finds the page's parts. The screenshot is kept in
# WORK for a person to look at.
execute_process(COMMAND ${PBSIM} --html ${WORK}/default_page.html RESULT_VARIABLE code OUTPUT_QUIET
                ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the default plant exited with ${code}:\n${errors}")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(flags --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
          --disable-sync --enable-logging=stderr --v=0)
if(uid STREQUAL "0")
  list(APPEND flags --no-sandbox)  # Chromium refuses to run as root inside its sandbox
endif()
file(REMOVE_RECURSE ${WORK}/profile_dom ${WORK}/profile_shot)
execute_process(COMMAND ${CHROMIUM} ${flags} --user-data-dir=${WORK}/profile_dom --dump-dom
                        file://${WORK}/default_page.html
                RESULT_VARIABLE code OUTPUT_VARIABLE dom ERROR_VARIABLE log TIMEOUT 60)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "chromium exited with ${code}:\n${log}")
endif()
if(log MATCHES "Uncaught|CONSOLE\\([0-9]+\\)")
  message(FATAL_ERROR "the page's script reported an error:\n${log}")
endif()
string(REGEX MATCH "<p id=\"check\">[^<]*" check "${dom}")
if(NOT check MATCHES "page parts: timeline cycles latencies, trends [1-9]")
  message(FATAL_ERROR "the page's parts are not all there: '${check}'")
endif()
foreach(part "card (start-up, running)" "station 1" "station 4 (plate slaves)" "1.1.ai1" "held")
  string(FIND "${dom}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page lacks '${part}'")
  endif()
endforeach()
execute_process(COMMAND ${CHROMIUM} ${flags} --user-data-dir=${WORK}/profile_shot --window-size=1100,1400
                        --screenshot=${WORK}/default_page.png file://${WORK}/default_page.html
                RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
if(NOT code EQUAL 0 OR NOT EXISTS ${WORK}/default_page.png)
  message(FATAL_ERROR "chromium made no screenshot (exit ${code})")
endif()
file(REMOVE_RECURSE ${WORK}/profile_dom ${WORK}/profile_shot)
message(STATUS "${check}; screenshot ${WORK}/default_page.png")
