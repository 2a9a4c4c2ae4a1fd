# The diagnostic log: its file, its writer, the folder and the switch.
gat_test(platform_log THREADED
  SOURCES log_sink_test.cpp log_sink_posix_test.cpp log_sink_win_test.cpp
  DEPS gat_platform_log gat_platform_sync gat_text)

# A fork's child (POSIX only). Not labelled threaded: the thread sanitizer
# refuses threads started in a forked child.
gat_test(platform_log_fork_posix
  SOURCES log_sink_fork_posix_test.cpp
  DEPS gat_platform_log gat_platform_sync gat_text)
