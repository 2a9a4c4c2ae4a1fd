gat_test(protocol
  SOURCES payload_test.cpp ga4_request_test.cpp
  DEPS gat_protocol gat_json)
