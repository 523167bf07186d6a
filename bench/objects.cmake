# Display objects: one tick of a 200-control scene with one moving control; name look-up.
vell_add_bench(bench_objects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/objects_bench.cpp LIBS vell_objects)
