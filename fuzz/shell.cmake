# The player's settings file and the remembered window (INI text).
vell_add_fuzzer(shell_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_settings_fuzz.cpp LIBS vell_shell)
