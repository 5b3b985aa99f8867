# Smoke test of the benchmark tools: a tiny corpus from vt-corpus, scanned by vt-scan as
# the application reads a home folder, through a parse cache (so that the restore is
# checked against the scan that wrote it), must give a JSON object with every key of the
# report. No timing is checked.
#
#   cmake -DVT_CORPUS=... -DVT_SCAN=... -DWORK=... -P smoke.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

execute_process(COMMAND "${VT_CORPUS}" --out "${WORK}/home" --size-mb 1 --seed 7
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vt-corpus failed: ${status}")
endif()

execute_process(COMMAND "${VT_SCAN}" --home "${WORK}/home" --cache "${WORK}/cache.sqlite"
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vt-scan failed (${status}): ${errors}")
endif()

string(JSON type ERROR_VARIABLE problem TYPE "${report}")
if(problem OR NOT type STREQUAL "OBJECT")
  message(FATAL_ERROR "vt-scan printed no JSON object: ${problem}")
endif()
foreach(key parity daily per_tool sessions malformed_lines format_warnings cost_usd models)
  string(JSON value ERROR_VARIABLE problem GET "${report}" ${key})
  if(problem)
    message(FATAL_ERROR "the report has no \"${key}\"")
  endif()
endforeach()
foreach(agent codex claude)
  string(JSON total ERROR_VARIABLE problem GET "${report}" per_tool ${agent} total_tokens)
  if(problem OR total LESS_EQUAL 0)
    message(FATAL_ERROR "no ${agent} tokens in the report: ${problem}")
  endif()
endforeach()
string(JSON sessions GET "${report}" sessions)
if(sessions LESS 2)
  message(FATAL_ERROR "only ${sessions} sessions in the report")
endif()

file(REMOVE_RECURSE "${WORK}")
