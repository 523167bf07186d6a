# The message history's stored forms: registry, old records and a box's message data.
vell_add_fuzzer(histories SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/histories_fuzz.cpp LIBS vell_saved)
