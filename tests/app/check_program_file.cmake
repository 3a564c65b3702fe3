# Checks the Windows executable's process settings and resources, as the
# system reads them from the file:
#   cmake -DOBJDUMP=... -DWINDRES=... -DPROGRAM=alloca64.exe -P check_program_file.cmake
# The PE header: a window program (GUI subsystem) whose main thread's stack is
# reserved at 1 MiB with 16 KiB committed. The resources, all US English: the
# manifest (common controls 6, asInvoker without UI access, no DPI awareness),
# the main icon, the version record 1.0.0.0.
set(failures "")
macro(expect text what)
  string(FIND "${subject}" "${text}" at)
  if(at EQUAL -1)
    list(APPEND failures "${what}: no \"${text}\"")
  endif()
endmacro()

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE subject RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX REPLACE "[ \t]+" " " subject "${subject}")
expect("SizeOfStackReserve 0000000000100000" "stack reserve")
expect("SizeOfStackCommit 0000000000004000" "stack commit")
expect("Subsystem 00000002 (Windows GUI)" "subsystem")

execute_process(COMMAND ${WINDRES} -i ${PROGRAM} -O rc OUTPUT_VARIABLE subject RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${WINDRES} -i ${PROGRAM} failed")
endif()
string(REPLACE "\"\"" "\"" subject "${subject}")  # quotes inside resource strings
expect("LANGUAGE 9, 1" "language (US English)")
expect("1 24 /* RT_MANIFEST */" "manifest")
expect("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"" "manifest: common controls 6")
expect("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>" "manifest: execution level")
string(TOLOWER "${subject}" lower)
if(lower MATCHES "dpiaware")
  list(APPEND failures "manifest: declares DPI awareness")
endif()
expect("Name: \"MAINICON\"" "main icon")
expect("FILEVERSION 1, 0, 0, 0" "file version")
expect("PRODUCTVERSION 1, 0, 0, 0" "product version")
expect("VALUE \"Translation\", 0x409, 1200" "version record language")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${PROGRAM}:\n  ${text}")
endif()
message(STATUS "${PROGRAM}: process settings and resources as required")
