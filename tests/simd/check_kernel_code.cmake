# Checks the machine code of the kernels, disassembled with objdump:
#  * each kernel is straight-line code from its entry to its one `ret`:
#    no jump, no call, no loop;
#  * only the instructions the kernels are made of appear; an unaligned move
#    (movups, vmovupd, ...) in particular does not;
#  * the only memory operands are those of aligned moves, and SignMask as the
#    operand of vxorps: an arithmetic instruction reading A or B from memory
#    would not check its alignment;
#  * the AVX kernels execute vzeroupper just before `ret`;
#  * on the Microsoft x64 ABI (a PE/COFF object), where xmm6 to xmm15 belong
#    to the caller, the kernels use no vector register above xmm5/ymm5: they
#    save none.
#
# cmake -DOBJDUMP=... -DOBJECTS=a.o;b.o -P check_kernel_code.cmake

cmake_minimum_required(VERSION 3.25)

set(kernels simd_AvxFloatArith simd_AvxDoubleArith simd_XmmSubtract)
set(avx_kernels simd_AvxFloatArith simd_AvxDoubleArith)
set(moves vmovaps vmovapd movaps)
set(allowed ${moves} vaddps vsubps vmulps vdivps vandps vxorps vminpd vmaxpd vsqrtpd vhaddpd vhsubpd subps
    vzeroupper endbr64 ret)

set(failures "")
set(seen "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${object}")
  endif()
  # Microsoft x64 objects: xmm6 to xmm15 are callee-saved.
  set(callee_saved_vectors FALSE)
  if(dump MATCHES "file format pe-x86-64")
    set(callee_saved_vectors TRUE)
  endif()
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(function "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <([A-Za-z0-9_]+)>:")
      set(function "${CMAKE_MATCH_1}")
      set(last "")
      set(returned FALSE)
      if(function IN_LIST kernels)
        list(APPEND seen ${function})
      endif()
    elseif(line MATCHES "^ *[0-9a-f]+:\t([a-z0-9]+) *(.*)$" AND function IN_LIST kernels AND NOT returned)
      set(insn "${CMAKE_MATCH_1}")
      set(operands "${CMAKE_MATCH_2}")
      if(NOT insn IN_LIST allowed)
        list(APPEND failures "${function}: unexpected instruction: ${insn} ${operands}")
      endif()
      if(operands MATCHES "\\(" AND NOT insn IN_LIST moves)
        if(NOT (insn STREQUAL "vxorps" AND operands MATCHES "\\(%rip\\)"))
          list(APPEND failures "${function}: memory operand in ${insn} ${operands}")
        endif()
      endif()
      if(callee_saved_vectors AND operands MATCHES "%[xy]mm([6-9]|1[0-5])([^0-9]|$)")
        list(APPEND failures "${function}: callee-saved vector register in ${insn} ${operands}")
      endif()
      if(insn STREQUAL "ret")
        set(returned TRUE)
        if(function IN_LIST avx_kernels AND NOT last STREQUAL "vzeroupper")
          list(APPEND failures "${function}: ${last} before ret, not vzeroupper")
        endif()
      endif()
      set(last "${insn}")
    endif()
  endforeach()
endforeach()

foreach(kernel IN LISTS kernels)
  if(NOT kernel IN_LIST seen)
    list(APPEND failures "${kernel}: not found")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "kernel code checked: ${seen}")
