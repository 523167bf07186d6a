# Message history: the memory of 10,000 captured pages (list and layout mode).
vell_add_bench(bench_hist SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hist_bench.cpp LIBS vell_saved vell_textform)
