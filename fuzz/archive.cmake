# The archive directory reader, and the entry reader behind it.
vell_add_fuzzer(archive_directory SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz.cpp LIBS vell_common)
vell_add_fuzzer(archive_entry SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz.cpp LIBS vell_common)
target_compile_definitions(archive_entry_replay PRIVATE VELL_FUZZ_ENTRIES)
if(TARGET archive_entry_fuzzer)
  target_compile_definitions(archive_entry_fuzzer PRIVATE VELL_FUZZ_ENTRIES)
endif()
