# Where `cmake --install` puts things (GNUInstallDirs). The player looks for its shared
# libraries beside itself and then in the library folder's vell/, named relative to its own
# folder so that an installed tree still works when moved (or installed under another prefix).
include(GNUInstallDirs)
file(RELATIVE_PATH VELL_LIBRARY_FOLDER_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/vell)
set(VELL_INSTALL_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR}/vell)
# The installation's data folder (the installed demo's), which the player never writes saved
# games into: named relative to the player's folder as above, and as configured.
get_filename_component(VELL_BIN_FOLDER_NAME ${CMAKE_INSTALL_FULL_BINDIR} NAME)
file(RELATIVE_PATH VELL_DATA_FOLDER_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR})
