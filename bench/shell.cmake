vell_add_bench(bench_shell SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_shell.cpp LIBS vell_shell)
# Start-up to the first frame: the built player on the built demo.
if(TARGET VellPlayer AND TARGET demo)
  target_compile_definitions(bench_shell PRIVATE VELL_BENCH_PLAYER="$<TARGET_FILE:VellPlayer>"
                                                 VELL_BENCH_DEMO="${CMAKE_BINARY_DIR}/demo")
  add_dependencies(bench_shell VellPlayer demo)
endif()
