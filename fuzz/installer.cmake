# The installer's merge of a medium's archive into an installed one, and the check of the
# result: the medium's archive, or the installed directory file (".ext"), comes from the input.
vell_add_fuzzer(installer_merge SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/installer_fuzz.cpp LIBS vell_installer)
