# Saved states of the picture, effect, timer and property-motion kinds.
vell_add_fuzzer(images_state SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/images_state_fuzz.cpp LIBS vell_objects)
