/*
 * Checked call of a kernel, for both ABIs (System V on ELF, Microsoft x64 on
 * PE/COFF), GNU assembler. C++ declarations: tests/simd/checked_call.h; the
 * report's layout: tests/simd/checked_call_layout.h.
 *
 * A System V callee keeps rbp, rbx and r12 to r15; a Microsoft x64 callee
 * rdi and rsi too, and the low 128 bits of xmm6 to xmm15. On both the upper
 * halves of all ymm registers are volatile.
 */

#include "asm/x86_64.h"
#include "tests/simd/checked_call_layout.h"  /* struct CheckedCallReport */

/* The report keeps the callee-saved general registers in the order of
 * CALLEE_SAVED_GPRS, which is also the order of the pushes. */

/* Our frame, above the stack pointer after the prologue, and where Report
 * is until the call. */
#if defined(_WIN64)
#define FRAME_REPORT    HOME_AREA       /* above the callee's home area */
#define FRAME_QUERY     40
#define FRAME_XMM       48              /* our caller's xmm6 to xmm15, 16-byte aligned */
#define FRAME_SIZE      216             /* 32 + 16 + 160 + 8: rsp = 16n at the call */
#define ARG5            (FRAME_SIZE + 8 * 8 + 40)  /* Report, above 8 pushes and the return address */
#define ARG6            (ARG5 + 8)                 /* QueryXinuse */
#define REPORT          %r10
#else
#define FRAME_REPORT    16
#define FRAME_QUERY     8
#define REPORT          %r8             /* the fifth argument */
#endif

        .text

/*
 * void checked_call(CheckedKernel Kernel, const void* A, const void* B, void* Out,
 *                   CheckedCallReport* Report, int QueryXinuse)
 *   System V:      rdi, rsi, rdx, rcx, r8, r9d
 *   Microsoft x64: rcx, rdx, r8, r9, [rsp+40], [rsp+48]
 *
 * Saves our caller's callee-saved registers, loads the canaries into them
 * (on Microsoft x64 xmm6 to xmm15: into their low halves, with the upper
 * halves dirty like those of the other ymm registers), dirties the upper
 * halves of ymm0 to ymm15, calls Kernel(A, B, Out) with the stack aligned to
 * 16 (and a home area on Microsoft x64), as the ABI says, then records
 * XINUSE (first, while nothing else has touched the vector state), the
 * callee-saved registers and the upper halves. Restores our caller's
 * registers and clears the upper halves itself before returning.
 *
 *   System V                         Microsoft x64
 *   ┌─────────────────┐              ┌─────────────────┐
 *   │ return address  │              │ QueryXinuse     │ ← ARG6(rsp)
 *   │ rbp rbx r12..r15│ our caller's │ Report          │ ← ARG5(rsp)
 *   │ Report          │ ← rsp + 16   │ home area (32)  │
 *   │ QueryXinuse     │ ← rsp + 8    │ return address  │
 *   │ (padding)       │ ← rsp        │ rbp rbx rdi rsi │ our caller's
 *   └─────────────────┘              │ r12 r13 r14 r15 │
 *                                    │ (padding)       │
 *                                    │ xmm6..xmm15     │ our caller's ← rsp + 48
 *                                    │ QueryXinuse     │ ← rsp + 40
 *                                    │ Report          │ ← rsp + 32
 *                                    │ home area (32)  │ ← rsp
 *
 * On both, rsp is 16-byte aligned at the call.
 */
        FUNCTION_BEGIN(checked_call)
#if defined(_WIN64)
        SAVE_GPRS CALLEE_SAVED_GPRS
        subq    $FRAME_SIZE, %rsp
        .seh_stackalloc FRAME_SIZE
        SAVE_XMMS FRAME_XMM
        .seh_endprologue

        movq    ARG5(%rsp), REPORT
        movq    REPORT, FRAME_REPORT(%rsp)
        movl    ARG6(%rsp), %eax
        movq    %rax, FRAME_QUERY(%rsp) /* QueryXinuse, widened */
#else
        SAVE_GPRS CALLEE_SAVED_GPRS
        pushq   %r8                     /* Report */
        .cfi_adjust_cfa_offset 8
        pushq   %r9                     /* QueryXinuse */
        .cfi_adjust_cfa_offset 8
        subq    $8, %rsp                /* rsp = 16n at the call */
        .cfi_adjust_cfa_offset 8
#endif

        movq    ARG0, %rax              /* rax = Kernel */
        movq    ARG1, ARG0              /* A */
        movq    ARG2, ARG1              /* B */
        movq    ARG3, ARG2              /* Out */

        .set    i, 0
        .irp    r, CALLEE_SAVED_GPRS
        movq    .Lcanary+8*i(%rip), %\r
        .set    i, i + 1
        .endr
        .set    i, 0
        .irp    r, CALLEE_SAVED_GPRS
        movq    %\r, REP_BEFORE+8*i(REPORT)
        .set    i, i + 1
        .endr

        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vbroadcastsd .Ldirt(%rip), %ymm\n   /* all 256 bits non-zero */
        .endr
#if defined(_WIN64)
        .irp    n, CALLEE_SAVED_XMMS
        vinsertf128 $0, .Lxmm_canary+16*(\n-6)(%rip), %ymm\n, %ymm\n  /* low half: a canary */
        vmovdqu %xmm\n, REP_XMM_BEFORE+16*(\n-6)(REPORT)
        .endr
#endif

        call    *%rax

        movq    FRAME_REPORT(%rsp), %r8 /* r8 = Report */
        movq    $0, REP_XINUSE(%r8)
        cmpq    $0, FRAME_QUERY(%rsp)
        je      1f
        movl    $1, %ecx
        xgetbv                          /* edx:eax = XINUSE */
        movl    %eax, REP_XINUSE(%r8)
        movl    %edx, REP_XINUSE+4(%r8)
1:
        .set    i, 0
        .irp    r, CALLEE_SAVED_GPRS
        movq    %\r, REP_AFTER+8*i(%r8)
        .set    i, i + 1
        .endr
#if defined(_WIN64)
        .irp    n, CALLEE_SAVED_XMMS
        vmovdqu %xmm\n, REP_XMM_AFTER+16*(\n-6)(%r8)
        .endr
#endif
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vextractf128 $1, %ymm\n, REP_UPPER+16*\n(%r8)
        .endr

        vzeroupper
#if defined(_WIN64)
        RESTORE_XMMS FRAME_XMM
        addq    $FRAME_SIZE, %rsp
#else
        addq    $24, %rsp               /* padding, QueryXinuse, Report */
        .cfi_adjust_cfa_offset -24
#endif
        RESTORE_GPRS CALLEE_SAVED_GPRS
        ret
        FUNCTION_END(checked_call)

/* void checked_call_clobbers_callee_saved(const void*, const void*, void*):
 * changes the callee-saved registers of checked_call_clobbered, and does not
 * restore them. */
        FUNCTION_BEGIN(checked_call_clobbers_callee_saved)
        LEAF_PROLOGUE_END
#if defined(_WIN64)
        xorl    %esi, %esi
#endif
        xorl    %r12d, %r12d
#if defined(_WIN64)
        xorps   %xmm9, %xmm9
#endif
        ret
        FUNCTION_END(checked_call_clobbers_callee_saved)

/* void checked_call_clean_leaf(const void*, const void*, void*) */
        FUNCTION_BEGIN(checked_call_clean_leaf)
        LEAF_PROLOGUE_END
        vzeroupper
        ret
        FUNCTION_END(checked_call_clean_leaf)

#if defined(_WIN64)
        .section .rdata,"dr"
#else
        .section .rodata
#endif
        .globl  checked_call_saved_gprs
checked_call_saved_gprs:                /* "rbp rbx ... r15 " */
        .irp    r, CALLEE_SAVED_GPRS
        .ascii  "\r "
        .endr
        .byte   0
        .globl  checked_call_saved_xmms
checked_call_saved_xmms:                /* "xmm6 ... xmm15 ", or "" */
#if defined(_WIN64)
        .irp    r, CALLEE_SAVED_XMMS
        .ascii  "xmm\r "
        .endr
#endif
        .byte   0
        .globl  checked_call_clobbered
checked_call_clobbered:
#if defined(_WIN64)
        .asciz  "rsi r12 xmm9"
#else
        .asciz  "r12"
#endif

#if defined(_WIN64)
        .p2align 4
.Lxmm_canary:                           /* 10 × 16 distinct, non-zero bytes */
        .irp    n, CALLEE_SAVED_XMMS
        .quad   0x600DF00D00000000 + \n, 0x0BADC0DE00000000 + 0x100 * \n
        .endr
#endif
        .p2align 3
.Lcanary:                               /* one for each of CALLEE_SAVED_GPRS */
        .quad   0x0123456789ABCDEF, 0x1BADB002DEADBEEF, 0x2C0FFEE0FACADE12, 0x3141592653589793
        .quad   0x4AAAAAAA55555555, 0x5F0F0F0FF0F0F0F0, 0x6EEEEEEE11111111, 0x7DDDDDDD22222222
.Ldirt:
        .quad   0xFEEDFACECAFEBEEF

        NO_EXECUTABLE_STACK
