# Shift-JIS string helpers on arbitrary bytes and indices; system-function calls on
# arbitrary arguments.
vell_add_fuzzer(text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_fuzz.cpp LIBS vell_text)
vell_add_fuzzer(sysfuncs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sysfuncs_fuzz.cpp LIBS vell_params vell_text)
# Tagged text (tokenizer, tag parser, layout, reveal) and the stored glyph list reader.
vell_add_fuzzer(rkwords_parse SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rkwords_parse_fuzz.cpp LIBS vell_text)
vell_add_fuzzer(rkwords_glyphs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rkwords_glyphs_fuzz.cpp LIBS vell_text)
