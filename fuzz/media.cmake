# The media library's decoders: WAV, Ogg Vorbis and whatever FFmpeg opens (sound and movies);
# seeds made with sox, oggenc and ffmpeg, cut short.
vell_add_fuzzer(media SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_fuzz.cpp LIBS vell_decoders)
