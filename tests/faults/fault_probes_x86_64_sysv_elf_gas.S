/*
 * Fault probes for the tests of faults/faults.h (x86-64 System V, ELF).
 * Each routine is a leaf with CFI; the instruction that faults carries a
 * global label of its own, so a test can compare the exception's code
 * address with it.
 */

#include "asm/x86_64.h"

        .text

/* float fault_probe_divss(float a  xmm0, float b  xmm1) */
FUNCTION_BEGIN(fault_probe_divss)
        .globl  fault_probe_divss_insn
fault_probe_divss_insn:
        divss   %xmm1, %xmm0            /* a / b */
        ret
FUNCTION_END(fault_probe_divss)

/* float fault_probe_mulss(float a  xmm0, float b  xmm1) */
FUNCTION_BEGIN(fault_probe_mulss)
        mulss   %xmm1, %xmm0            /* a * b */
        ret
FUNCTION_END(fault_probe_mulss)

/* float fault_probe_sqrtss(float a  xmm0) */
FUNCTION_BEGIN(fault_probe_sqrtss)
        sqrtss  %xmm0, %xmm0            /* sqrt(a) */
        ret
FUNCTION_END(fault_probe_sqrtss)

/* int fault_probe_idiv(int a  edi, int b  esi) */
FUNCTION_BEGIN(fault_probe_idiv)
        movl    %edi, %eax
        cltd                            /* edx:eax = a */
        .globl  fault_probe_idiv_insn
fault_probe_idiv_insn:
        idivl   %esi                    /* eax = a / b */
        ret
FUNCTION_END(fault_probe_idiv)

/* void fault_probe_ud2() */
FUNCTION_BEGIN(fault_probe_ud2)
        .globl  fault_probe_ud2_insn
fault_probe_ud2_insn:
        ud2
        ret
FUNCTION_END(fault_probe_ud2)

        .globl  fault_probe_aligned_begin
        .p2align 4
fault_probe_aligned_begin:

/* void fault_probe_sse_rex(const void* p  rdi): legacy SSE, REX, disp32 */
FUNCTION_BEGIN(fault_probe_sse_rex)
        leaq    -0x1000(%rdi), %r9
        .globl  fault_probe_sse_rex_insn
fault_probe_sse_rex_insn:
        movaps  0x1000(%r9), %xmm8      /* loads p */
        ret
FUNCTION_END(fault_probe_sse_rex)

/* void fault_probe_vex256_sib(const void* base  rdi, size_t index  rsi): three-byte VEX, SIB */
FUNCTION_BEGIN(fault_probe_vex256_sib)
        movq    %rsi, %r10
        vmovaps 8(%rdi,%r10,8), %ymm0   /* loads base + 8 * index + 8 */
        vzeroupper
        ret
FUNCTION_END(fault_probe_vex256_sib)

/* void fault_probe_vex128_rip(): two-byte VEX, RIP-relative */
FUNCTION_BEGIN(fault_probe_vex128_rip)
        vmovaps fault_probe_odd_data(%rip), %xmm0
        ret
FUNCTION_END(fault_probe_vex128_rip)

/* void fault_probe_vex256_store(void* p  rdi): three-byte VEX (VEX.B), store */
FUNCTION_BEGIN(fault_probe_vex256_store)
        vxorpd  %ymm0, %ymm0, %ymm0
        movq    %rdi, %r11
        vmovapd %ymm0, (%r11)           /* stores 32 zero bytes at p */
        vzeroupper
        ret
FUNCTION_END(fault_probe_vex256_store)

        .globl  fault_probe_aligned_end
fault_probe_aligned_end:
        nop

/* void fault_probe_unregistered_movaps(const void* p  rdi) */
FUNCTION_BEGIN(fault_probe_unregistered_movaps)
        movaps  (%rdi), %xmm0
        ret
FUNCTION_END(fault_probe_unregistered_movaps)

        .section .rodata
        .p2align 4
        .long   0
        .globl  fault_probe_odd_data
fault_probe_odd_data:
        .long   0, 0, 0, 0, 0

        .section .note.GNU-stack,"",@progbits
