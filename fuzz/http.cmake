# A download's body as the game's text (the body comes from any server).
vell_add_fuzzer(http_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_text_fuzz.cpp LIBS vell_objects)
