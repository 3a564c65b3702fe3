/*
 * Fault probes for the tests of faults/faults.h (x86-64 System V, ELF).
 * Each routine is a leaf with CFI; the instruction that faults carries a
 * global label of its own, so a test can compare the exception's code
 * address with it.
 */

#define PROBE(name)                     \
        .globl  name;                   \
        .type   name, @function;        \
        .p2align 4;                     \
name:

#define END(name) .size name, .-name

        .text

/* float fault_probe_divss(float a  xmm0, float b  xmm1) */
PROBE(fault_probe_divss)
        .cfi_startproc
        .globl  fault_probe_divss_insn
fault_probe_divss_insn:
        divss   %xmm1, %xmm0            /* a / b */
        ret
        .cfi_endproc
END(fault_probe_divss)

/* float fault_probe_mulss(float a  xmm0, float b  xmm1) */
PROBE(fault_probe_mulss)
        .cfi_startproc
        mulss   %xmm1, %xmm0            /* a * b */
        ret
        .cfi_endproc
END(fault_probe_mulss)

/* float fault_probe_sqrtss(float a  xmm0) */
PROBE(fault_probe_sqrtss)
        .cfi_startproc
        sqrtss  %xmm0, %xmm0            /* sqrt(a) */
        ret
        .cfi_endproc
END(fault_probe_sqrtss)

/* int fault_probe_idiv(int a  edi, int b  esi) */
PROBE(fault_probe_idiv)
        .cfi_startproc
        movl    %edi, %eax
        cltd                            /* edx:eax = a */
        .globl  fault_probe_idiv_insn
fault_probe_idiv_insn:
        idivl   %esi                    /* eax = a / b */
        ret
        .cfi_endproc
END(fault_probe_idiv)

/* void fault_probe_ud2() */
PROBE(fault_probe_ud2)
        .cfi_startproc
        .globl  fault_probe_ud2_insn
fault_probe_ud2_insn:
        ud2
        ret
        .cfi_endproc
END(fault_probe_ud2)

        .globl  fault_probe_aligned_begin
        .p2align 4
fault_probe_aligned_begin:

/* void fault_probe_sse_rex(const void* p  rdi): legacy SSE, REX, disp32 */
PROBE(fault_probe_sse_rex)
        .cfi_startproc
        leaq    -0x1000(%rdi), %r9
        .globl  fault_probe_sse_rex_insn
fault_probe_sse_rex_insn:
        movaps  0x1000(%r9), %xmm8      /* loads p */
        ret
        .cfi_endproc
END(fault_probe_sse_rex)

/* void fault_probe_vex256_sib(const void* base  rdi, size_t index  rsi): three-byte VEX, SIB */
PROBE(fault_probe_vex256_sib)
        .cfi_startproc
        movq    %rsi, %r10
        vmovaps 8(%rdi,%r10,8), %ymm0   /* loads base + 8 * index + 8 */
        vzeroupper
        ret
        .cfi_endproc
END(fault_probe_vex256_sib)

/* void fault_probe_vex128_rip(): two-byte VEX, RIP-relative */
PROBE(fault_probe_vex128_rip)
        .cfi_startproc
        vmovaps fault_probe_odd_data(%rip), %xmm0
        ret
        .cfi_endproc
END(fault_probe_vex128_rip)

/* void fault_probe_vex256_store(void* p  rdi): three-byte VEX (VEX.B), store */
PROBE(fault_probe_vex256_store)
        .cfi_startproc
        vxorpd  %ymm0, %ymm0, %ymm0
        movq    %rdi, %r11
        vmovapd %ymm0, (%r11)           /* stores 32 zero bytes at p */
        vzeroupper
        ret
        .cfi_endproc
END(fault_probe_vex256_store)

        .globl  fault_probe_aligned_end
fault_probe_aligned_end:
        nop

/* void fault_probe_unregistered_movaps(const void* p  rdi) */
PROBE(fault_probe_unregistered_movaps)
        .cfi_startproc
        movaps  (%rdi), %xmm0
        ret
        .cfi_endproc
END(fault_probe_unregistered_movaps)

        .section .rodata
        .p2align 4
        .long   0
        .globl  fault_probe_odd_data
fault_probe_odd_data:
        .long   0, 0, 0, 0, 0

        .section .note.GNU-stack,"",@progbits
