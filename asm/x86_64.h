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
 * The unwind directives inside a routine stay in the routine itself: they
 * name its own pushes and frame, and are read with its instructions.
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
 * Vector arguments come in xmm0 to xmm3 on both. What else differs (the home
 * area, rdi, rsi and xmm6 to xmm15 kept by a Microsoft x64 callee, the
 * unwind directives of a frame) stays in a short #if block of the routine.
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
