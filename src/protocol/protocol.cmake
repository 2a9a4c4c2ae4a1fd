# Measurement Protocol payloads: hit record, renderers, URL encoding,
# session parameters and the User-Agent text.
gat_library(protocol
  SOURCES
    url_encode.cpp
    payload.cpp
    session.cpp
  DEPS gat_text)
