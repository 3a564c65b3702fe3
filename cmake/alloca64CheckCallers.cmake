# alloca64_check_callers(<target>...)
#
# Runs the caller check (alloca64-check-callers) on each target's file after
# every build of it: the build fails, naming the routine, the instruction and
# the rule, when a routine that calls stack::_alloca breaks the rules of
# stack/alloca.h ("Callers"), or when the target holds no such routine at
# all. Each target is an executable or a shared library; the check reads it
# with the objdump of this build's toolchain (GNU binutils' or LLVM's
# llvm-objdump), under python3, and its unwind information itself.
#
# The global property ALLOCA64_CHECK_CALLERS holds the check's command (the
# interpreter and the script); where the interpreter is missing,
# ALLOCA64_CHECK_CALLERS_MISSING says what to install instead.
function(alloca64_check_callers)
  get_property(check GLOBAL PROPERTY ALLOCA64_CHECK_CALLERS)
  get_property(missing GLOBAL PROPERTY ALLOCA64_CHECK_CALLERS_MISSING)
  if(NOT check)
    message(FATAL_ERROR "alloca64_check_callers: the caller check alloca64-check-callers needs ${missing}, "
                        "which was not found (or name it with -DPython3_EXECUTABLE=...)")
  endif()
  set(options "")
  if(CMAKE_OBJDUMP)
    list(APPEND options --objdump ${CMAKE_OBJDUMP})
  endif()
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "alloca64_check_callers: no target ${target}")
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      message(FATAL_ERROR "alloca64_check_callers: ${target} is a ${type}; the check reads linked "
                          "executables and shared libraries: name the one that links it")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${check} ${options} $<TARGET_FILE:${target}>
      COMMENT "Checking the routines that call stack::_alloca in ${target}"
      VERBATIM)
  endforeach()
endfunction()
