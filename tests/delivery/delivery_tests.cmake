# Durable delivery's policy and engine, with a fake clock and sender over a
# spool file (POSIX: the spool's store).
if(NOT WIN32)
  gat_test(delivery
    SOURCES durable_delivery_test.cpp
    DEPS gat_delivery)
endif()
