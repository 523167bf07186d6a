# The read-mark table as the status data stores it: read, query, commit and write again.
vell_add_fuzzer(readmarks SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/readmarks_fuzz.cpp LIBS vell_objects)
