# The hit spool: its contract and its SQLite store (every backend), and on
# POSIX a fork, links and modes.
gat_test(platform_spool
  SOURCES hit_spool_test.cpp hit_spool_sqlite_test.cpp hit_spool_posix_test.cpp
  DEPS gat_platform_spool)
