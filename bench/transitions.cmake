vell_add_bench(bench_transitions SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transitions_bench.cpp LIBS vell_wipes vell_common)
