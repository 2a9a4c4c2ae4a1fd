# Measurement Protocol payloads: hit record, renderers, URL encoding,
# session parameters and the User-Agent text; the GA4 requests.
include(${PROJECT_SOURCE_DIR}/cmake/gat_json.cmake)
gat_library(protocol
  SOURCES
    url_encode.cpp
    payload.cpp
    session.cpp
    ga4_limits.cpp
    ga4_request.cpp
  DEPS gat_text)
# The JSON headers are needed to build the GA4 requests, not to use them.
target_link_libraries(gat_protocol PRIVATE gat_json)
