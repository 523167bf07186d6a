# Cursor files (.cur, .ani, .bmp) as the game hands them to the window.
vell_add_fuzzer(platform_cursors SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform_cursors_fuzz.cpp LIBS vell_platform)
# The user folders file ("user-dirs.dirs") and the file choosers' filter texts.
vell_add_fuzzer(platform_userdirs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform_userdirs_fuzz.cpp LIBS vell_platform)
# Glyph outlines against the font library's own rendering.
vell_add_fuzzer(platform_outline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform_outline_fuzz.cpp
                LIBS vell_glyphs PkgConfig::VELL_FREETYPE)
