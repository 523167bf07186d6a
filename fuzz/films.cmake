# The film file reader, its text form and the text reader.
vell_add_fuzzer(films SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/films_fuzz.cpp LIBS vell_frms vell_common)
