# Films: a frame of 40 moving, fading picture tracks; a jump into a long film.
vell_add_bench(bench_films SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/films_bench.cpp LIBS vell_objects vell_frms)
