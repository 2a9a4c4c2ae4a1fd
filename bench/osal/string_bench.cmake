# RkString against std::u16string and, when Qt 5 is installed, QString.
gat_bench(osal_string SOURCES string_bench.cpp DEPS gat_osal_string)
find_package(Qt5 COMPONENTS Core QUIET)
if(Qt5Core_FOUND)
  target_compile_definitions(bench_osal_string PRIVATE GAT_BENCH_HAVE_QT=1)
  target_link_libraries(bench_osal_string PRIVATE Qt5::Core)
else()
  message(STATUS "Qt 5 not found: the string benchmark runs without its QString peer")
endif()
