# The saved-game file: directory, entries, status and the game parts read without a game.
vell_add_fuzzer(saved_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/saved_load_fuzz.cpp LIBS vell_saved)
