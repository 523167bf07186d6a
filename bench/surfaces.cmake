vell_add_bench(bench_surfaces SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/surfaces_bench.cpp LIBS vell_common)
