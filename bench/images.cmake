# Layered image decoding against zlib and libjpeg-turbo decoding the same data alone.
vell_add_bench(bench_images SOURCES ${CMAKE_CURRENT_LIST_DIR}/images_bench.cpp LIBS vell_common)
