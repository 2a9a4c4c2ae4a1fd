# SQLite for the Windows tree: the amalgamation that scripts/setup.sh makes
# from Debian's sqlite3 source package (scripts/sqlite_amalgamation.sh),
# built as a static C archive and linked into gatracker.dll. Nothing of it
# is exported: the DLL exports only what the library marks for export.
set(GATRACKER_SQLITE_AMALGAMATION_DIR "/usr/local/share/gatracker/sqlite3" CACHE PATH
  "Folder with SQLite's sqlite3.c and sqlite3.h for the Windows tree")
if(NOT EXISTS "${GATRACKER_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLite's amalgamation is not in ${GATRACKER_SQLITE_AMALGAMATION_DIR}: "
    "run scripts/setup.sh (as root), or scripts/sqlite_amalgamation.sh DIR and "
    "-DGATRACKER_SQLITE_AMALGAMATION_DIR=DIR")
endif()
add_library(gat_sqlite3 STATIC "${GATRACKER_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
target_include_directories(gat_sqlite3 SYSTEM PUBLIC "${GATRACKER_SQLITE_AMALGAMATION_DIR}")
target_compile_definitions(gat_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  SQLITE_OMIT_LOAD_EXTENSION SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE)
set_target_properties(gat_sqlite3 PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
target_compile_options(gat_sqlite3 PRIVATE -w)
