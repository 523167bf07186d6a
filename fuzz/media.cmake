# The media library's decoders: WAV, Ogg Vorbis and whatever FFmpeg opens (sound and movies);
# seeds made with sox, oggenc and ffmpeg, cut short.
vell_add_fuzzer(media SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_fuzz.cpp LIBS vell_decoders)
# The corpus and a thousand of its mutations under Valgrind too, which sees what the system
# decoders write out of bounds.
if(VELL_VALGRIND_TESTS)
  add_test(NAME fuzz_media_valgrind COMMAND ${VELL_VALGRIND_TESTS} $<TARGET_FILE:media_replay> --iterations 1000
                                            ${CMAKE_CURRENT_SOURCE_DIR}/corpus/media)
  set_tests_properties(fuzz_media_valgrind PROPERTIES TIMEOUT 300)
endif()
