/*
 * The assembler's side of every .S file of the tree (GNU assembler, AT&T
 * syntax, run through the C preprocessor): how a routine begins and ends on
 * the object format being built.
 *
 *   FUNCTION_BEGIN(name)        a global routine: aligned to 16, with its
 *                               symbol's type, and the start of its unwind
 *                               information (CFI on ELF, .seh_proc on PE); on
 *                               ELF under CET, its first instruction is the
 *                               indirect-branch target ENTRY_BRANCH
 *   LOCAL_FUNCTION_BEGIN(name)  the same for a routine of this file alone,
 *                               reached only by direct calls
 *   FUNCTION_END(name)          the end of its unwind information, and on
 *                               ELF its symbol's size
 *
 * The unwind directives of a routine's frame (its stack allocation, its
 * frame pointer) stay in the routine itself, read with its instructions;
 * those of its pushes and vector saves come with them from the macros below.
 *
 * A routine written once for both ABIs names its arguments by position and
 * leaves the rest to this header:
 *
 *   ARG0 .. ARG3                the first four integer arguments, 64 bits
 *   ARG0D .. ARG3D              their low 32 bits
 *   LEAF_PROLOGUE_END           the end of a leaf's (empty) prologue: on PE
 *                               its unwind information says so, on ELF the
 *                               CFI of FUNCTION_BEGIN already does
 *   NO_EXECUTABLE_STACK         the last line of a file: on ELF the note that
 *                               the object needs no executable stack
 *
 * and keeps its caller's registers with these, whose unwind information
 * fits the object format:
 *
 *   CALLEE_SAVED_GPRS           the general registers a callee keeps, in the
 *                               order a prologue pushes them: rbp, rbx,
 *                               (Microsoft x64: rdi, rsi,) r12 .. r15
 *   SAVE_GPRS regs              pushes each of regs (names without %), in a
 *                               prologue, with its unwind information
 *   RESTORE_GPRS regs           pops them again, the last one first, in an
 *                               epilogue (on ELF with the CFA at rsp, which
 *                               each pop moves)
 *
 * and on Microsoft x64, whose callee keeps the low halves of xmm6 to xmm15
 * too:
 *
 *   CALLEE_SAVED_XMMS           their numbers, 6 .. 15
 *   SAVE_XMMS offset            stores them, 16-byte aligned, at offset(%rsp)
 *                               and up, in a prologue, with the unwind
 *                               information of each
 *   RESTORE_XMMS offset         loads them back from there
 *
 * Vector arguments come in xmm0 to xmm3 on both. What else differs (the home
 * area, the size of a frame, where its unwind information puts the frame
 * pointer) stays in a short #if block of the routine.
 */
#ifndef ALLOCA64_ASM_X86_64_H
#define ALLOCA64_ASM_X86_64_H

#if defined(__ELF__)

/* With indirect branch tracking (-fcf-protection), a routine that may be
 * called through a pointer starts with endbr64. */
#if defined(__CET__)
#define ENTRY_BRANCH endbr64
#else
#define ENTRY_BRANCH
#endif

#define FUNCTION_BEGIN(name)                                              \
        .globl name; .type name, @function; .p2align 4; name: .cfi_startproc; ENTRY_BRANCH
#define LOCAL_FUNCTION_BEGIN(name)                                        \
        .type name, @function; .p2align 4; name: .cfi_startproc
#define FUNCTION_END(name) .cfi_endproc; .size name, .-name

/* System V: rdi, rsi, rdx, rcx. (For assembly alone: C++ that includes
 * this header for its offsets keeps these names free.) */
#ifdef __ASSEMBLER__
#define ARG0 %rdi
#define ARG1 %rsi
#define ARG2 %rdx
#define ARG3 %rcx
#define ARG0D %edi
#define ARG1D %esi
#define ARG2D %edx
#define ARG3D %ecx
#define LEAF_PROLOGUE_END
#define NO_EXECUTABLE_STACK .section .note.GNU-stack,"",@progbits
#endif

#elif defined(_WIN64)

/* Storage class 2 is an external symbol, 3 a static one; type 32 a
 * function. Windows has no indirect branch tracking: no entry marker. */
#define FUNCTION_BEGIN(name)                                              \
        .globl name; .def name; .scl 2; .type 32; .endef; .p2align 4; name: .seh_proc name
#define LOCAL_FUNCTION_BEGIN(name)                                        \
        .def name; .scl 3; .type 32; .endef; .p2align 4; name: .seh_proc name
#define FUNCTION_END(name) .seh_endproc

/* Microsoft x64: rcx, rdx, r8, r9. */
#ifdef __ASSEMBLER__
#define ARG0 %rcx
#define ARG1 %rdx
#define ARG2 %r8
#define ARG3 %r9
#define ARG0D %ecx
#define ARG1D %edx
#define ARG2D %r8d
#define ARG3D %r9d
#define LEAF_PROLOGUE_END .seh_endprologue
#define NO_EXECUTABLE_STACK
#endif

/* The Microsoft x64 ABI's home area: 32 bytes that a caller leaves at its
 * stack pointer for the callee to keep its four register arguments in. */
#define HOME_AREA 32

/* Where the thread information block (at %gs:0) keeps the thread's handler
 * chain and its current stack's bounds, and where the thread environment
 * block keeps the low end of the stack's reservation and the thread-local
 * slots of TlsAlloc: the system's layout. (stack/stack_select_windows.cpp
 * checks the first three against NT_TIB, the slots against winternl.h's
 * TEB.) */
#define TIB_EXCEPTION_LIST      0x00    /* NT_TIB.ExceptionList */
#define TIB_STACK_BASE          0x08    /* NT_TIB.StackBase */
#define TIB_STACK_LIMIT         0x10    /* NT_TIB.StackLimit */
#define TEB_DEALLOCATION_STACK  0x1478  /* TEB.DeallocationStack */
#define TEB_TLS_SLOTS           0x1480  /* TEB.TlsSlots: TlsGetValue's first 64 slots */

#else
#error "asm/x86_64.h: ELF or 64-bit PE/COFF only"
#endif

#ifdef __ASSEMBLER__
#if defined(_WIN64)
#define CALLEE_SAVED_GPRS       rbp, rbx, rdi, rsi, r12, r13, r14, r15
#define CALLEE_SAVED_XMMS       6, 7, 8, 9, 10, 11, 12, 13, 14, 15
#else
#define CALLEE_SAVED_GPRS       rbp, rbx, r12, r13, r14, r15
#endif

        .macro SAVE_GPRS regs:vararg
        .irp    r, \regs
        pushq   %\r
#if defined(_WIN64)
        .seh_pushreg %\r
#else
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %\r, 0
#endif
        .endr
        .endm

/* The rest of the list first: the pops undo the pushes of SAVE_GPRS with
 * the same list. A Microsoft x64 epilogue has no unwind directives: the
 * unwinder knows a pop from its code. */
        .macro RESTORE_GPRS r, rest:vararg
        .ifnb   \rest
        RESTORE_GPRS \rest
        .endif
        popq    %\r
#if !defined(_WIN64)
        .cfi_adjust_cfa_offset -8
        .cfi_restore %\r
#endif
        .endm

#if defined(_WIN64)
        .macro SAVE_XMMS offset
        .irp    n, CALLEE_SAVED_XMMS
        movaps  %xmm\n, \offset+16*(\n-6)(%rsp)
        .seh_savexmm %xmm\n, \offset+16*(\n-6)
        .endr
        .endm

        .macro RESTORE_XMMS offset
        .irp    n, CALLEE_SAVED_XMMS
        movaps  \offset+16*(\n-6)(%rsp), %xmm\n
        .endr
        .endm
#endif

/* The whole vector, x87 and MXCSR state, for a cold path that calls C++
 * from a routine that promises to change no vector register.
 * XSAVE_STATE base: zeroes the XSAVE header at base+512 (XSTATE_BV,
 * XCOMP_BV and the reserved bytes, as XRSTOR requires of an area it did not
 * write) and saves every component that XCR0 enables into the area at base
 * (64-byte aligned, as large as CPUID leaf 0xD says). XRSTOR_STATE base
 * restores it. Both change eax and edx. */
        .macro XSAVE_STATE base
        xorl    %eax, %eax
        movq    %rax, 512(\base)
        movq    %rax, 520(\base)
        movq    %rax, 528(\base)
        movq    %rax, 536(\base)
        movq    %rax, 544(\base)
        movq    %rax, 552(\base)
        movq    %rax, 560(\base)
        movq    %rax, 568(\base)
        movl    $-1, %eax
        movl    $-1, %edx
        xsave64 (\base)
        .endm

        .macro XRSTOR_STATE base
        movl    $-1, %eax
        movl    $-1, %edx
        xrstor64 (\base)
        .endm
#endif

#endif /* ALLOCA64_ASM_X86_64_H */
