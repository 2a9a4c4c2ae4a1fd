# The Internet services: the connectivity checks and the HTTP client.
if(WIN32)
  set(_gat_http_test_libs)
else()
  set(_gat_http_test_libs CURL::libcurl)
endif()
gat_test(platform_http
  SOURCES
    connectivity_linux_test.cpp
    http_client_posix_test.cpp
  DEPS gat_platform_http ${_gat_http_test_libs})
# Against a local TLS server (the collector's certificates).
if(TARGET gat_collector_core)
  gat_test(platform_http_tls
    SOURCES http_client_tls_posix_test.cpp
    DEPS gat_platform_http gat_collector_core PkgConfig::GAT_HTTPLIB)
endif()
