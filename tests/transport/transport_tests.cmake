# Tests of the HTTP transport, its platform services and the collector's
# validation.
gat_test(transport_communicator
  SOURCES communicator_test.cpp url_test.cpp
  DEPS gat_transport
  THREADED)
gat_test(platform_http
  SOURCES connectivity_test.cpp curl_error_map_test.cpp
  DEPS gat_platform_http CURL::libcurl)
if(TARGET gat_collector_core)
  gat_test(platform_http_tls
    SOURCES http_client_tls_test.cpp
    DEPS gat_platform_http gat_collector_core PkgConfig::GAT_HTTPLIB)
  gat_test(collector_validator
    SOURCES collector_validator_test.cpp ga4_validator_test.cpp
    DEPS gat_collector_core)
endif()
