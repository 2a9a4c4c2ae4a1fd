# Cost of the machine description (goal: cold profile plus displays under 20 ms).
gat_bench(sysinfo_profile SOURCES profile_bench.cpp DEPS gat_sysinfo ${CMAKE_DL_LIBS})
