# The guarded worker thread record.
gat_library(guarded_thread
  SOURCES guarded_thread.cpp
  DEPS gat_platform_sync gat_text)
