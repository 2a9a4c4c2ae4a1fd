# Helpers for the install scripts (cmake -P) that run hosts against a local
# collector and look for their hits.
#
#   gat_collector_start(DIR COLLECTOR)   starts a collector of its own in DIR
#                                        (tests/e2e/collector_fixture.sh);
#                                        sets GAT_COLLECTOR_PORT and _CA
#   gat_collector_use(DIR)               takes a collector already running in
#                                        DIR (a CTest fixture's)
#   gat_collector_stop()                 stops the one gat_collector_start made
#   gat_fail(MESSAGE)                    stops it, then fails the script
#   gat_expect_hits(MARK KIND...)        waits up to 20 s until a valid hit of
#                                        each KIND whose body holds MARK arrived
set(GAT_COLLECTOR_FIXTURE ${CMAKE_CURRENT_LIST_DIR}/../e2e/collector_fixture.sh)
set(GAT_COLLECTOR_OWNED "")

function(gat_collector_stop)
  if(GAT_COLLECTOR_OWNED)
    execute_process(COMMAND bash ${GAT_COLLECTOR_FIXTURE} stop ${GAT_COLLECTOR_OWNED})
  endif()
endfunction()

function(gat_fail message)
  gat_collector_stop()
  message(FATAL_ERROR "${message}")
endfunction()

macro(gat_collector_use dir)
  file(READ ${dir}/port GAT_COLLECTOR_PORT)
  string(STRIP "${GAT_COLLECTOR_PORT}" GAT_COLLECTOR_PORT)
  set(GAT_COLLECTOR_CA ${dir}/state/ca.pem)
  set(GAT_COLLECTOR_DIR ${dir})
endmacro()

macro(gat_collector_start dir collector)
  execute_process(COMMAND bash ${GAT_COLLECTOR_FIXTURE} start ${dir} ${collector} --quiet
    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the collector did not start: ${_err}")
  endif()
  set(GAT_COLLECTOR_OWNED ${dir})
  gat_collector_use(${dir})
endmacro()

# The stored hits, as the JSON array of GET /hits, in `out`.
function(gat_collector_hits out)
  set(file ${GAT_COLLECTOR_DIR}/hits-download.json)
  file(DOWNLOAD https://127.0.0.1:${GAT_COLLECTOR_PORT}/hits ${file}
    TLS_VERIFY ON TLS_CAINFO ${GAT_COLLECTOR_CA} STATUS status INACTIVITY_TIMEOUT 10)
  list(GET status 0 code)
  if(NOT code EQUAL 0)
    gat_fail("GET /hits failed: ${status}")
  endif()
  file(READ ${file} json)
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

function(gat_expect_hits mark)
  set(kinds ${ARGN})
  foreach(attempt RANGE 40)
    gat_collector_hits(json)
    string(JSON count LENGTH "${json}")
    set(missing ${kinds})
    set(invalid "")
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON body GET "${json}" ${i} body)
        string(FIND "${body}" "${mark}" at)
        if(at LESS 0)
          continue()
        endif()
        string(JSON kind GET "${json}" ${i} kind)
        string(JSON valid GET "${json}" ${i} valid)
        if(NOT valid)
          string(JSON messages GET "${json}" ${i} messages)
          list(APPEND invalid "${kind}: ${body} ${messages}")
        endif()
        list(REMOVE_ITEM missing ${kind})
      endforeach()
    endif()
    if(invalid)
      gat_fail("invalid hits: ${invalid}")
    endif()
    if(NOT missing)
      return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.5)
  endforeach()
  gat_fail("no hit with ${mark} of the kinds: ${missing}\nstored: ${json}")
endfunction()
