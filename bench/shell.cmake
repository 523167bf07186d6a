vell_add_bench(bench_shell SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_shell.cpp LIBS vell_shell)
