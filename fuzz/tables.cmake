# Data tables: tab-separated text, and the stored form of the tables in a saved game.
vell_add_fuzzer(tables_tsv SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tables_tsv_fuzz.cpp LIBS vell_saved)
vell_add_fuzzer(tables_stored SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tables_stored_fuzz.cpp LIBS vell_saved)
