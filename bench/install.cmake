# The installer's copy of a medium's archive into an empty folder, and the check of what it
# wrote, each against the plain tools (cp, cksum) on the same bytes in the same run.
vell_add_bench(bench_install SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/install_bench.cpp LIBS vell_installer)
