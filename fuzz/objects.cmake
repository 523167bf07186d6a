# Saved states of the screen list: read, tick, paint and write again.
vell_add_fuzzer(objects_state SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/objects_state_fuzz.cpp LIBS vell_objects)
