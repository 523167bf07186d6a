# cmake -DPLAYER=... -DLIBVELL=... -DGAME=folder -DWORK=folder [-DINSTALLED=1] -P play.cmake
# Plays a self-checking game headless in the player and checks the variables it leaves. With
# INSTALLED the player is copied into the game folder and started without arguments, so that
# it finds the game through install.dat.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(options --headless --fixed-delta 16 --ticks 400 --dump-vars ${WORK}/vars.txt)
# The game is played from a copy without any saved-game file: a fresh persistent status.
file(GLOB files ${GAME}/*)
list(FILTER files EXCLUDE REGEX "/save\\.dat")
if(INSTALLED)
  file(COPY ${files} ${PLAYER} ${LIBVELL} DESTINATION ${WORK})
  get_filename_component(exe ${PLAYER} NAME)
  execute_process(COMMAND ${WORK}/${exe} ${options} RESULT_VARIABLE rc ERROR_VARIABLE err)
else()
  file(COPY ${files} DESTINATION ${WORK}/game)
  execute_process(COMMAND ${PLAYER} ${options} ${WORK}/game RESULT_VARIABLE rc ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the player ended with ${rc}: ${err}")
endif()
file(READ ${WORK}/vars.txt vars)
if(NOT vars MATCHES "result\tstr\tALL PASSED")
  message(FATAL_ERROR "the game did not pass:\n${vars}")
endif()
