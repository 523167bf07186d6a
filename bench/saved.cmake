vell_add_bench(bench_saved SOURCES ${CMAKE_CURRENT_LIST_DIR}/saved_bench.cpp LIBS vell_saved)
