# gat-trust-ca: puts the local collector's CA into the current user's Root
# store of a Wine prefix (the Windows tree's tests and demo). Windows only.
if(WIN32)
  gat_executable(gat-trust-ca
    SOURCES trust_ca.cpp
    DEPS crypt32)
  target_link_options(gat-trust-ca PRIVATE $<$<CXX_COMPILER_ID:GNU>:-municode>)
endif()
if(TARGET gat-trust-ca)
  install(TARGETS gat-trust-ca RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
