vell_add_bench(bench_interpreter SOURCES ${CMAKE_CURRENT_LIST_DIR}/interpreter_bench.cpp LIBS vell_textform vell_scenario)
