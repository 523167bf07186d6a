vell_add_fuzzer(scenario SOURCES ${CMAKE_CURRENT_LIST_DIR}/scenario_fuzz.cpp LIBS vell_scenario)
