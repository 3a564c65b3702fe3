# The program started where there is no display: one line on standard error
# that says so, and exit code 1 (not Qt's abort). With Qt's X platform named,
# and with none named (Qt's own choice, which is X without a Wayland session).
#   cmake -DPROGRAM=alloca64 -P no_display_test.cmake
foreach(Platform "xcb" "")
  if(Platform)
    set(Choose "QT_QPA_PLATFORM=${Platform}")
  else()
    set(Choose "--unset=QT_QPA_PLATFORM")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=XDG_SESSION_TYPE ${Choose}
            ${PROGRAM}
    RESULT_VARIABLE Code OUTPUT_VARIABLE Out ERROR_VARIABLE Err TIMEOUT 30)
  string(REGEX REPLACE "\n$" "" Line "${Err}")
  if(NOT Code STREQUAL "1")
    message(SEND_ERROR "[${Choose}] exit code ${Code}, not 1; standard error:\n${Err}")
  endif()
  if(Line MATCHES "\n" OR NOT Err MATCHES "\n$")
    message(SEND_ERROR "[${Choose}] not one line on standard error:\n${Err}")
  endif()
  if(NOT Line MATCHES "^alloca64: no display: DISPLAY is not set")
    message(SEND_ERROR "[${Choose}] the line does not say that there is no display: ${Line}")
  endif()
  if(NOT Out STREQUAL "")
    message(SEND_ERROR "[${Choose}] wrote to standard output: ${Out}")
  endif()
endforeach()
