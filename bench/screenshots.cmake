# Pictures of the screen (SaveScreen): an 800x600 screen read, scaled and encoded.
vell_add_bench(bench_screenshots SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/screenshots_bench.cpp LIBS vell_objects)
