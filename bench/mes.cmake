# Message window: one tick of a full window revealing text at 800x600 (compose and present).
vell_add_bench(bench_mes SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mes_bench.cpp LIBS vell_objects)
