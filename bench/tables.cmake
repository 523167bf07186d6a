# Data tables: loading 100,000 tab-separated lines, a search, a sort on two keys, save and load.
vell_add_bench(bench_tables SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tables_bench.cpp LIBS vell_saved)
