# Durable delivery's policy and engine, with a fake clock and sender over a
# spool file (every backend with a spool store); on POSIX also a spool on a
# full file system (as root: a small tmpfs).
gat_test(delivery
  SOURCES durable_delivery_test.cpp durable_delivery_posix_test.cpp
  DEPS gat_delivery)
