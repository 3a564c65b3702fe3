# The compiler warnings of this tree's own targets, as errors.
#
#   alloca64_warnings             the interface target with the warnings
#   alloca64_link_warnings()      links it PRIVATE into every target built
#                                 from this tree's folders (called last)
#
# Only the tree's own build gets them: the targets link the warnings PRIVATE
# and only in the build tree ($<BUILD_INTERFACE:...>), so neither the
# installed package nor a project that takes the tree as a subproject sees
# them in its own targets; and as a subproject the tree builds its sources
# with the consumer's flags alone. GoogleTest's sources, built here for a
# cross build, are not this tree's and keep theirs.
option(ALLOCA64_WARNINGS "Build this tree's targets with the compiler warnings" ${PROJECT_IS_TOP_LEVEL})
# Every warning fails the build of the tree's own targets, unless configured
# with -DALLOCA64_WERROR=OFF (to see them all at once while changing code).
# CI sets CI=true: there they are errors, on every compiler and system,
# whatever an older configure of the tree left in the cache.
option(ALLOCA64_WERROR "Compiler warnings are errors (always so when CI=true)" ${PROJECT_IS_TOP_LEVEL})
set(ALLOCA64_WERROR_IN_EFFECT OFF)
if(ALLOCA64_WARNINGS AND (ALLOCA64_WERROR OR (PROJECT_IS_TOP_LEVEL AND "$ENV{CI}" STREQUAL "true")))
  set(ALLOCA64_WERROR_IN_EFFECT ON)
endif()

add_library(alloca64_warnings INTERFACE)
# -Wswitch-enum: every switch over an enumeration names each of its values,
# so that a value added later is not taken silently by a default.
# -Wpedantic: standard C++20 alone (the GNU attributes and asm statements the
# caller rules need are not extensions it warns of). -Wshadow: no name hides
# another of an enclosing scope, a member's least of all.
set(alloca64_warning_options
  -Wall -Wextra -Wpedantic -Wshadow -Wswitch-enum -Wformat=2 -Wundef
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
# MinGW-w64's NtCurrentTeb() reads %gs:0x30; GCC 12 takes a read of so low
# an address for one through a null pointer (-Warray-bounds) although it is
# in another address space (GCC bug 105523). The page size below which an
# address counts as null, for warnings only: none.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND alloca64_warning_options --param=min-pagesize=0)
endif()
# GCC 12 at -O3 takes std::string's operator+ (a literal and a string) for
# an overlapping copy of 2^63 bytes (-Wrestrict, GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND alloca64_warning_options $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
# GCC 12 with the sanitizers' instrumentation takes the std::function
# members of std::regex's own state (libstdc++, instantiated by the tests
# that match the log's lines) for possibly uninitialised
# (-Wmaybe-uninitialized). In those builds only, that warning is off; the
# plain builds keep it.
if(ALLOCA64_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND alloca64_warning_options $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()
# The assembly goes through the C preprocessor: -Wundef there catches an
# #if on a layout constant that is not defined.
set(alloca64_asm_warning_options -Wall -Wundef)
if(ALLOCA64_WERROR_IN_EFFECT)
  list(APPEND alloca64_warning_options -Werror)
  list(APPEND alloca64_asm_warning_options -Werror)
endif()
target_compile_options(alloca64_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:${alloca64_warning_options}>"
  "$<$<COMPILE_LANGUAGE:ASM>:${alloca64_asm_warning_options}>")

# Every target of the tree's own folders that compiles something
# (alloca64_own_targets, cmake/TargetNames.cmake).
function(alloca64_link_warnings)
  if(NOT ALLOCA64_WARNINGS)
    return()
  endif()
  alloca64_own_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      # The options themselves: a static library's private links are
      # exported as $<LINK_ONLY:...>, which would be left empty.
      target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:alloca64_warnings,INTERFACE_COMPILE_OPTIONS>)
    elseif(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:alloca64_warnings>)
    endif()
  endforeach()
  message(STATUS "alloca64: compiler warnings on, as errors: ${ALLOCA64_WERROR_IN_EFFECT}")
endfunction()
