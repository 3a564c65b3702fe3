/*
 * The trampoline of the Windows fault handler (faults_windows.cpp), Microsoft
 * x64 ABI, PE/COFF, GNU assembler.
 *
 * void faults_trampoline()
 *
 * Entered by the redirected context with the faulting Rip as return address
 * at [rsp]; rcx, rdx, r8 and r9 hold the arguments of faults_raise_fault,
 * which throws and never returns. The frame through rbp, named in the unwind
 * information, makes the faulting instruction the caller of the throw: the
 * unwinder goes on from there into the routine that faulted.
 */

#include "asm/x86_64.h"

        .text
FUNCTION_BEGIN(faults_trampoline)
        pushq   %rbp
        .seh_pushreg %rbp
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        .seh_endprologue
        andq    $-16, %rsp
        subq    $HOME_AREA, %rsp        /* the callee's home area */
        call    faults_raise_fault
        ud2
FUNCTION_END(faults_trampoline)
