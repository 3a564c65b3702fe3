# Per-folder include roots.
#
#   alloca64_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>)
#   alloca64_include_root_dir(<folder> <variable>)
#
# Sources include each other's headers by folder ("rtl/errors.h",
# "forms/forms.h"). A target that links a library sees that library's folder
# and no other: each folder's include root is a directory of the build tree
# that holds one link, named after the folder, to the source folder. So a
# header of a folder that a target does not link is not found, where the
# source root as include path would let every target include everything.
function(alloca64_include_root_dir folder variable)
  string(REPLACE "/" "_" root_name "${folder}")
  set(root ${PROJECT_BINARY_DIR}/include-roots/${root_name})
  if(NOT IS_SYMLINK ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()

function(alloca64_include_root target scope folder)
  alloca64_include_root_dir(${folder} root)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
