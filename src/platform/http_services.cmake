# Internet services: the HTTP client (libcurl) and the connectivity checks.
gat_library(platform_http
  SOURCES
    http_services.cpp
    posix/http_client_curl.cpp
    posix/connectivity_linux.cpp
  DEPS CURL::libcurl gat_platform_text gat_platform_sync)
