gat_test(protocol
  SOURCES payload_test.cpp
  DEPS gat_protocol $<TARGET_NAME_IF_EXISTS:gat_platform_text>)
