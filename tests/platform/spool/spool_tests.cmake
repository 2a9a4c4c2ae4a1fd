# The hit spool's SQLite backend (POSIX only: the Windows build has no store).
if(NOT WIN32)
  gat_test(platform_spool
    SOURCES hit_spool_posix_test.cpp
    DEPS gat_platform_spool)
endif()
