# HTTP transport: the HTTPS client that posts every hit.
gat_library(transport
  SOURCES
    http_communicator.cpp
    url.cpp
  DEPS gat_platform_http gat_platform_sync)
