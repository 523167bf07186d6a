# Text sources of vellc: the character check before reading, then the page text reader.
vell_add_fuzzer(sourcetext SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sourcetext_fuzz.cpp LIBS vell_textform vell_params)
