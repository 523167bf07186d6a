# The standard MIDI file reader, and the sequencer playing what it read (seed corpus: small
# files written for the purpose, with running status, tempo changes, SysEx and unknown chunks).
vell_add_fuzzer(midi SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/midi_fuzz.cpp LIBS vell_media vell_platform)
