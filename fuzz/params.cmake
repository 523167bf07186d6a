# Expression compiler (text in) and compiled-expression loader (stored form in).
vell_add_fuzzer(params_compile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/params_compile_fuzz.cpp LIBS vell_params)
vell_add_fuzzer(params_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/params_load_fuzz.cpp LIBS vell_params)
