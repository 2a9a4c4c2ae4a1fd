gat_test(protocol
  SOURCES payload_test.cpp
  DEPS gat_protocol)
