# The preview-menu reader and its text dump.
vell_add_fuzzer(prevmenus SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/prevmenus_fuzz.cpp LIBS vell_common)
