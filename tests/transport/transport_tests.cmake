# Tests of the HTTP transport and the collector's validation.
gat_test(transport_communicator
  SOURCES communicator_test.cpp url_test.cpp
  DEPS gat_transport
  THREADED)
if(TARGET gat_collector_core)
  gat_test(collector_validator
    SOURCES collector_validator_test.cpp ga4_validator_test.cpp
    DEPS gat_collector_core)
endif()
