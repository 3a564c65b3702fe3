/*
 * Fault probes for the tests of faults/faults.h, for both ABIs (System V on
 * ELF, Microsoft x64 on PE/COFF). Each routine is a leaf with unwind
 * information and no frame; the instruction that faults carries a global
 * label of its own, so a test can compare the exception's code address with
 * it. Only registers that both ABIs leave to the callee are used: xmm0 to
 * xmm5, not xmm6 to xmm15, which a Microsoft x64 caller keeps.
 */

#include "asm/x86_64.h"

/* A leaf routine with unwind information and no frame. */
#define PROBE(name) FUNCTION_BEGIN(name); LEAF_PROLOGUE_END

        .text

/* float fault_probe_divss(float a  xmm0, float b  xmm1) */
PROBE(fault_probe_divss)
        .globl  fault_probe_divss_insn
fault_probe_divss_insn:
        divss   %xmm1, %xmm0            /* a / b */
        ret
FUNCTION_END(fault_probe_divss)

/* float fault_probe_mulss(float a  xmm0, float b  xmm1) */
PROBE(fault_probe_mulss)
        mulss   %xmm1, %xmm0            /* a * b */
        ret
FUNCTION_END(fault_probe_mulss)

/* float fault_probe_sqrtss(float a  xmm0) */
PROBE(fault_probe_sqrtss)
        sqrtss  %xmm0, %xmm0            /* sqrt(a) */
        ret
FUNCTION_END(fault_probe_sqrtss)

/* int fault_probe_idiv(int a  ARG0D, int b  ARG1D); b moves to r8d, since
 * edx (b on Microsoft x64) receives the dividend's upper half. */
PROBE(fault_probe_idiv)
        movl    ARG1D, %r8d             /* r8d = b */
        movl    ARG0D, %eax
        cltd                            /* edx:eax = a */
        .globl  fault_probe_idiv_insn
fault_probe_idiv_insn:
        idivl   %r8d                    /* eax = a / b */
        ret
FUNCTION_END(fault_probe_idiv)

/* void fault_probe_ud2() */
PROBE(fault_probe_ud2)
        .globl  fault_probe_ud2_insn
fault_probe_ud2_insn:
        ud2
        ret
FUNCTION_END(fault_probe_ud2)

        .globl  fault_probe_aligned_begin
        .p2align 4
fault_probe_aligned_begin:

/* void fault_probe_sse_rex(const void* p  ARG0): legacy SSE, REX, disp32 */
PROBE(fault_probe_sse_rex)
        leaq    -0x1000(ARG0), %r9
        .globl  fault_probe_sse_rex_insn
fault_probe_sse_rex_insn:
        movaps  0x1000(%r9), %xmm5      /* loads p */
        ret
FUNCTION_END(fault_probe_sse_rex)

/* void fault_probe_vex256_sib(const void* base  ARG0, size_t index  ARG1): three-byte VEX, SIB */
PROBE(fault_probe_vex256_sib)
        movq    ARG1, %r10
        vmovaps 8(ARG0,%r10,8), %ymm0   /* loads base + 8 * index + 8 */
        vzeroupper
        ret
FUNCTION_END(fault_probe_vex256_sib)

/* void fault_probe_vex128_rip(): two-byte VEX, RIP-relative */
PROBE(fault_probe_vex128_rip)
        vmovaps fault_probe_odd_data(%rip), %xmm0
        ret
FUNCTION_END(fault_probe_vex128_rip)

/* void fault_probe_vex256_store(void* p  ARG0): three-byte VEX (VEX.B), store */
PROBE(fault_probe_vex256_store)
        vxorpd  %ymm0, %ymm0, %ymm0
        movq    ARG0, %r11
        vmovapd %ymm0, (%r11)           /* stores 32 zero bytes at p */
        vzeroupper
        ret
FUNCTION_END(fault_probe_vex256_store)

        .globl  fault_probe_aligned_end
fault_probe_aligned_end:
        nop

/* void fault_probe_unregistered_movaps(const void* p  ARG0) */
PROBE(fault_probe_unregistered_movaps)
        movaps  (ARG0), %xmm0
        ret
FUNCTION_END(fault_probe_unregistered_movaps)

#if defined(_WIN64)
/*
 * void fault_probe_ud2_without_unwind_info(): ud2 in a routine that has no
 * unwind information (no .seh_proc), so its fault cannot be unwound and is
 * left to the system. The two bytes of ud2 can be stepped over.
 */
        .globl  fault_probe_ud2_without_unwind_info
        .def    fault_probe_ud2_without_unwind_info; .scl 2; .type 32; .endef
        .p2align 4
fault_probe_ud2_without_unwind_info:
        .globl  fault_probe_ud2_without_unwind_info_insn
fault_probe_ud2_without_unwind_info_insn:
        ud2
        ret

/*
 * void fault_probe_touch_stack(uintptr_t low  rcx): touches one byte of each
 * page from the thread's committed limit (NT_TIB.StackLimit) down to the
 * page at `low`, highest first, without moving the stack pointer, as the
 * stack probe of a routine with a large frame does.
 */
PROBE(fault_probe_touch_stack)
        movq    %gs:TIB_STACK_LIMIT, %rax
1:      subq    $4096, %rax
        movb    $0, (%rax)
        cmpq    ARG0, %rax
        ja      1b
        ret
FUNCTION_END(fault_probe_touch_stack)

        .section .rdata,"dr"
#else
        .section .rodata
#endif
        .p2align 4
        .long   0
        .globl  fault_probe_odd_data
fault_probe_odd_data:
        .long   0, 0, 0, 0, 0

        NO_EXECUTABLE_STACK
