# Fuzz targets, one per parser (tests/fuzz/<name>_fuzzer.cpp). Each is built
# twice over:
#   fuzz_replay_<name>  with a small main that runs every file of the target's
#                       seed corpus (corpus/<name>) and of its recorded crashes
#                       (crashes/<name>); the test "fuzz.<name>" runs it, in the
#                       normal and in the sanitizer builds;
#   fuzz_<name>         the libFuzzer engine, when the compiler is clang;
#                       scripts/fuzz.sh builds it instrumented and fuzzes.
# The ThreadSanitizer build has no use for them, nor has the Windows tree
# (the parsers are portable code; the Linux builds replay the corpora).
if(GATRACKER_SANITIZE STREQUAL "thread" OR WIN32)
  return()
endif()

function(gat_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(source ${dir}/${name}_fuzzer.cpp)
  add_executable(fuzz_replay_${name} ${source} ${dir}/replay_main.cpp)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_${name} ${source})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set(targets fuzz_replay_${name} fuzz_${name})
  else()
    set(targets fuzz_replay_${name})
  endif()
  foreach(target IN LISTS targets)
    _gat_common(${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  endforeach()
  add_test(NAME fuzz.${name} COMMAND fuzz_replay_${name} ${dir}/corpus/${name} ${dir}/crashes/${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "unit;fuzz" TIMEOUT 300)
endfunction()

gat_fuzz(ini DEPS gat_text)
gat_fuzz(format DEPS gat_osal_string)
gat_fuzz(codepage DEPS gat_osal_string)
gat_fuzz(path DEPS gat_osal_path)
gat_fuzz(payload DEPS gat_protocol gat_text)
gat_fuzz(version_sidecar DEPS gat_config)
gat_fuzz(http_response DEPS gat_transport)
gat_fuzz(url DEPS gat_transport)
gat_fuzz(sysinfo_linux DEPS gat_platform_sysinfo gat_platform_hardware gat_platform_http)
