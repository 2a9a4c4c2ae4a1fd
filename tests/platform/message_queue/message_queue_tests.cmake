# What only the Win32 message queue has: the host's window messages.
gat_test(platform_message_queue_win
  SOURCES message_queue_win_test.cpp
  DEPS gat_platform_message_queue gat_platform_sync
  THREADED)
