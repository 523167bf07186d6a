# The media library's mix of Ogg voices.
pkg_check_modules(VELL_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
vell_add_bench(bench_media SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp LIBS vell_decoders vell_common PkgConfig::VELL_VORBISENC)
