# Platform services of the tracker: the calling thread's message queue and the
# operating-system name of the User-Agent (POSIX implementations).
gat_library(platform_tracker
  SOURCES
    posix/message_queue_posix.cpp
    posix/system_name_posix.cpp
  DEPS gat_platform_sync $<TARGET_NAME_IF_EXISTS:gat_platform_text>)
