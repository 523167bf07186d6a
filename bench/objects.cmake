# Display objects: one tick of a 200-control scene with one moving control; name look-up.
vell_add_bench(bench_objects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/objects_bench.cpp LIBS vell_objects)
# Picture objects: 50 moving sprites over a background, and a scene where nothing moves.
vell_add_bench(bench_images_objects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/images_objects_bench.cpp LIBS vell_objects)
