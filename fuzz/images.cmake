# The picture readers: layered images, PNG and BMP (seed corpus made with the writer).
vell_add_fuzzer(images SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/images_fuzz.cpp LIBS vell_common)
