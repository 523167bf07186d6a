# Expression evaluation and compilation speed.
vell_add_bench(bench_expressions SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/expressions_bench.cpp LIBS vell_params)
