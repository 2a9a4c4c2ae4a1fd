# gat-collector: the Measurement Protocol collection endpoint (its own HTTPS
# server, SQLite or PostgreSQL store, the report). Not part of the library: a
# developer's check of a host's setup, the tests' server, and a vendor's
# receiver. It runs on Linux, so a Windows build has none.
if(WIN32)
  return()
endif()
# cpp-httplib: the TLS test server of the HTTP client's tests (the collector
# has its own server).
pkg_check_modules(GAT_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)

find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PostgreSQL QUIET)
if(PostgreSQL_FOUND)
  set(_gat_collector_pg ${CMAKE_CURRENT_LIST_DIR}/hit_store_postgres.cpp)
else()
  message(STATUS "libpq not found: gat-collector is built without PostgreSQL")
  set(_gat_collector_pg ${CMAKE_CURRENT_LIST_DIR}/hit_store_postgres_none.cpp)
endif()

# The validator, certificates and store, shared by the tool and its tests.
add_library(gat_collector_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hit_validator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ga4_validator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hit_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hit_facts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report.cpp
  ${_gat_collector_pg}
  ${CMAKE_CURRENT_LIST_DIR}/certificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/https_server.cpp)
target_include_directories(gat_collector_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gat_collector_core PUBLIC SQLite::SQLite3 OpenSSL::SSL OpenSSL::Crypto gat_json)
if(PostgreSQL_FOUND)
  target_link_libraries(gat_collector_core PUBLIC PostgreSQL::PostgreSQL)
endif()
gat_warnings(gat_collector_core)

gat_executable(gat-collector
  SOURCES collector_main.cpp
  DEPS gat_collector_core OpenSSL::SSL)

# Installed with the package: a developer runs it to check a host's setup, a
# vendor as a receiver (its service unit and a sample configuration beside).
install(TARGETS gat-collector RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(GAT_COLLECTOR_SHARE_DIR ${CMAKE_INSTALL_FULL_DATADIR}/gat-collector)
set(GAT_COLLECTOR_BIN ${CMAKE_INSTALL_FULL_BINDIR}/gat-collector)
configure_file(${CMAKE_CURRENT_LIST_DIR}/gat-collector.service.in ${PROJECT_BINARY_DIR}/gat-collector.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/gat-collector.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/collector.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/gat-collector)
