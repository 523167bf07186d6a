vell_add_bench(bench_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_archive.cpp LIBS vell_common)
