# Drawing surfaces: pictures read into surfaces, and byte-driven sequences of drawing
# operations with arbitrary rectangles, levels and zooms.
vell_add_fuzzer(surfaces SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/surfaces_fuzz.cpp LIBS vell_common)
