# The media library's decoders: WAV, Ogg Vorbis and whatever FFmpeg opens (sound and movies);
# seeds made with sox, oggenc and ffmpeg, cut short.
vell_add_fuzzer(media SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_fuzz.cpp LIBS vell_decoders)
# The system's decoders are not instrumented by the sanitizers: the corpus and a thousand of its
# mutations run under Valgrind too (plain build), which sees their writes out of bounds.
find_program(VELL_VALGRIND valgrind)
if(VELL_BUILD_TESTS AND VELL_VALGRIND AND NOT VELL_SANITIZE AND NOT VELL_TSAN)
  add_test(NAME fuzz_media_valgrind
           COMMAND ${VELL_VALGRIND} -q --error-exitcode=9 $<TARGET_FILE:media_replay> --iterations 1000
                   ${CMAKE_CURRENT_SOURCE_DIR}/corpus/media)
  set_tests_properties(fuzz_media_valgrind PROPERTIES TIMEOUT 300)
endif()
