# The examples' programs, whichever way the project has the package: from
# find_package (CMakeLists.txt beside this file) or as a subproject
# (tests/package/subproject/CMakeLists.txt, which copies of this file and of
# the sources serve). Both give the targets alloca64::stack and
# alloca64::caller_options and the function alloca64_check_callers.

# An SSE/AVX kernel whose operand alignment is chosen at run time, on blocks
# from stack::_alloca. Its owners are checked after every build.
add_executable(aligned_kernel aligned_kernel.cpp)
target_link_libraries(aligned_kernel PRIVATE alloca64::stack alloca64::caller_options Threads::Threads)
alloca64_check_callers(aligned_kernel)

# An owner that passes arguments on the stack while its block is live, on
# purpose: building it fails in the check
# (cmake --build build-example --target broken_owner).
add_executable(broken_owner EXCLUDE_FROM_ALL broken_owner.cpp)
target_link_libraries(broken_owner PRIVATE alloca64::stack alloca64::caller_options)
alloca64_check_callers(broken_owner)
