# Every target of this tree is named alloca64_<name> (the program is
# alloca64 itself), so that a project that takes the tree as a subproject
# keeps every name without that prefix for its own targets.
#
#   alloca64_short_program_names()   every executable below the tree's top
#                                    folder writes the file <name>, the
#                                    target's name without the prefix
#                                    (alloca64_stack_tests makes stack_tests)
#   alloca64_own_targets(<var>)      every target defined in the tree's own
#                                    folders (not in a project it takes as a
#                                    subproject, such as GoogleTest's)
#
# Libraries keep the whole name (liballoca64_stack.a, as installed).
function(alloca64_own_targets_below dir var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE ours)
    if(ours)
      alloca64_own_targets_below(${subdirectory} below)
      list(APPEND targets ${below})
    endif()
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

function(alloca64_own_targets var)
  alloca64_own_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

function(alloca64_short_program_names)
  alloca64_own_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND target MATCHES "^alloca64_(.+)$")
      set_target_properties(${target} PROPERTIES OUTPUT_NAME ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
