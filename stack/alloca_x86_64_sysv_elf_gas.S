/*
 * Aligned stack blocks for x86-64 System V (Linux, ELF), GNU assembler.
 * C++ declarations and the caller's obligations: stack/alloca.h.
 *
 * Both routines change their caller's stack pointer. They set up no frame of
 * their own and return by storing the return address just below the caller's
 * new stack pointer and executing `ret`, so that the processor's return
 * prediction (and a shadow stack) stays in step with the call.
 */

#if defined(__CET__)
#define ENTRY_BRANCH endbr64
#else
#define ENTRY_BRANCH
#endif

/* struct stack::ThreadStackRecord (stack/thread_record.h) */
#define REC_COMMITTED   0
#define REC_END         8
#define PAGE            4096

        .text

/*
 * void* stack_alloca(uint32_t Size  edi, uint32_t Alignment  esi, uint32_t* Total  rdx)
 *
 * Returns NewTop = (Top - Size) AND -A, where Top is the caller's stack
 * pointer before the call and A is Alignment limited to 16..4096; the caller
 * resumes with its stack pointer at NewTop. D = Top - NewTop is added (mod
 * 2^32) to *Total when Total is not null.
 *
 * The fast path is one comparison: a target at or above the thread's
 * committed limit (its record) needs nothing more, because the limit never
 * lies below the end of the reservation. Otherwise pages are probed from the
 * committed limit down to the
 * page holding the slot below NewTop that receives the return address, one
 * byte per page, highest page first, so that every overflow is raised before
 * anything has changed: when that slot would lie below the end of the
 * reservation, or Size exceeds Top, the routine jumps to stack_raise_overflow,
 * which throws platform::EStackOverflow as if called by our caller.
 *
 *   entry                              return
 *   Top     ┌─────────────────┐        Top     ┌─────────────────┐
 *           │ return address  │ ← rsp          │                 │
 *           ├─────────────────┤                │ block: Size     │
 *           │                 │                │ bytes + rounding│
 *           │                 │        NewTop  ├─────────────────┤ ← rax
 *           │                 │                │ return address  │ ← rsp
 *
 * Changes rax, rcx, rsi, rdi, r8 to r11 and the flags; no vector register.
 */
        .globl  stack_alloca
        .type   stack_alloca, @function
        .p2align 4
stack_alloca:
        .cfi_startproc
        ENTRY_BRANCH
        movl    %edi, %eax              /* rax = Size, widened without sign */
        movl    %esi, %ecx              /* rcx = Alignment, widened without sign */
        movl    $16, %r8d
        cmpq    %r8, %rcx
        cmovbq  %r8, %rcx               /* below 16: 16 */
        movl    $PAGE, %r8d
        cmpq    %r8, %rcx
        cmovaq  %r8, %rcx               /* above 4096: 4096; rcx = A */

        leaq    8(%rsp), %r9            /* r9  = Top */
        movq    %r9, %r10
        subq    %rax, %r10              /* r10 = Top - Size */
        jb      .Loverflow              /* Size > Top: the probe would run to address 0 */
        movq    %rcx, %rdi
        negq    %rdi                    /* rdi = -A */
        andq    %rdi, %r10              /* r10 = NewTop */
        movq    %r10, %r11
        subq    $8, %r11                /* r11 = probe target: the return-address slot */
        jb      .Loverflow

        movq    stack_thread_record@gottpoff(%rip), %r8   /* r8 = record, %fs-relative */
.Lcheck_committed:
        cmpq    %fs:REC_COMMITTED(%r8), %r11
        jb      .Lbelow_committed       /* below the committed limit, or no record yet */

.Lcommit:
        movq    (%rsp), %rsi            /* rsi = return address */
        subq    %r10, %r9               /* r9 = D = Top - NewTop */
        .cfi_remember_state
        leaq    -8(%r10), %rsp          /* caller's stack pointer lowered by D */
        .cfi_register %rip, %rsi
        testq   %rdx, %rdx
        jz      1f
        addl    %r9d, (%rdx)            /* *Total += D, mod 2^32 */
1:      movq    %rsi, (%rsp)            /* return address just below NewTop */
        .cfi_restore %rip
        movq    %r10, %rax              /* result: NewTop */
        ret
        .cfi_restore_state

.Lbelow_committed:
        movq    %fs:REC_END(%r8), %rsi  /* rsi = end of the reservation, plus margin */
        testq   %rsi, %rsi
        jz      .Lset_record            /* first call on this thread */
        cmpq    %rsi, %r11
        jb      .Loverflow              /* target below the end: nothing has changed yet */
        movq    %fs:REC_COMMITTED(%r8), %rdi  /* rdi = P = committed limit L */
        movq    %rsp, %rsi
        andq    $-PAGE, %rsi            /* the page holding rsp is in use ... */
        cmpq    %rsi, %rdi
        cmovaq  %rsi, %rdi              /* ... so never probe above it: P = min(L, that page) */
        andq    $-PAGE, %r11            /* r11 = the page holding the target */
        cmpq    %r11, %rdi
        jbe     .Lprobed
.Lprobe:
        subq    $PAGE, %rdi             /* P -= 4096 */
        movb    $0, (%rdi)              /* touch the lowest byte of page P */
        cmpq    %r11, %rdi
        ja      .Lprobe                 /* until P is the target's page */
.Lprobed:
        movq    %r11, %fs:REC_COMMITTED(%r8)  /* committed limit lowered to it */
        jmp     .Lcommit

.Lset_record:
        call    stack_thread_record_init  /* keeps every register */
        jmp     .Lcheck_committed

.Loverflow:
        movq    %rax, %rdi              /* Size */
        movq    %rcx, %rsi              /* A */
        jmp     stack_raise_overflow@PLT  /* [[noreturn]]; as if our caller called it */
        .cfi_endproc
        .size   stack_alloca, .-stack_alloca

/*
 * void stack_alloca_release(uint32_t* Total  rdi)
 *
 * Raises the caller's stack pointer by R = *Total (widened without sign) and
 * sets *Total to 0.
 *
 *   entry                              return
 *           ┌─────────────────┐        Top+R   ┌─────────────────┐
 *           │ blocks: R bytes │                │ return address  │ ← rsp
 *   Top     ├─────────────────┤                ├─────────────────┤
 *           │ return address  │ ← rsp          │ (free)          │
 *
 * Changes rax, rcx and the flags; no vector register.
 */
        .globl  stack_alloca_release
        .type   stack_alloca_release, @function
        .p2align 4
stack_alloca_release:
        .cfi_startproc
        ENTRY_BRANCH
        movq    (%rsp), %rcx            /* rcx = return address */
        movl    (%rdi), %eax            /* rax = R, widened without sign */
        movl    $0, (%rdi)              /* *Total = 0 */
        addq    %rax, %rsp              /* caller's stack pointer raised by R */
        .cfi_register %rip, %rcx
        movq    %rcx, (%rsp)            /* return address just below it */
        .cfi_restore %rip
        ret
        .cfi_endproc
        .size   stack_alloca_release, .-stack_alloca_release

/*
 * stack_thread_record_init: the cold path of stack_alloca on a thread's first
 * call. Sets the thread's record (C++: stack_set_thread_record) and keeps
 * every register that stack_alloca promises to keep and every register it is
 * using at that point: all general registers but rsi, and the whole vector,
 * x87 and MXCSR state (XSAVE, or FXSAVE where the OS has not enabled XSAVE).
 *
 *           ┌─────────────────┐
 *           │ return address  │
 *           │ rbp             │ ← rbp
 *           │ rax ... r11, rbx│ 10 saved registers
 *           │ (padding)       │
 *           │ XSAVE area      │ ← rsp, 64-byte aligned
 */
        .type   stack_thread_record_init, @function
        .p2align 4
stack_thread_record_init:
        .cfi_startproc
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   %rax
        pushq   %rcx
        pushq   %rdx
        pushq   %rdi
        pushq   %r8
        pushq   %r9
        pushq   %r10
        pushq   %r11
        pushq   %rsi
        pushq   %rbx
        .cfi_rel_offset %rbx, -80
        movl    $1, %eax
        cpuid
        btl     $27, %ecx               /* OSXSAVE */
        jnc     .Lfxsave
        movl    $0xd, %eax
        xorl    %ecx, %ecx
        cpuid                           /* ebx = XSAVE area size for what XCR0 enables */
        subq    %rbx, %rsp
        andq    $-64, %rsp
        xorl    %eax, %eax
        movq    %rax, 512(%rsp)         /* XSAVE header: XSTATE_BV ... */
        movq    %rax, 520(%rsp)         /* ... XCOMP_BV ... */
        movq    %rax, 528(%rsp)
        movq    %rax, 536(%rsp)
        movq    %rax, 544(%rsp)
        movq    %rax, 552(%rsp)
        movq    %rax, 560(%rsp)
        movq    %rax, 568(%rsp)         /* ... and the reserved bytes, zero */
        movl    $-1, %eax
        movl    $-1, %edx
        xsave64 (%rsp)                  /* every component that XCR0 enables */
        call    stack_set_thread_record@PLT
        movl    $-1, %eax
        movl    $-1, %edx
        xrstor64 (%rsp)
        jmp     .Lrestore
.Lfxsave:
        subq    $512, %rsp
        andq    $-16, %rsp
        fxsave64 (%rsp)
        call    stack_set_thread_record@PLT
        fxrstor64 (%rsp)
.Lrestore:
        leaq    -80(%rbp), %rsp
        popq    %rbx
        .cfi_restore %rbx
        popq    %rsi
        popq    %r11
        popq    %r10
        popq    %r9
        popq    %r8
        popq    %rdi
        popq    %rdx
        popq    %rcx
        popq    %rax
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        .cfi_restore %rbp
        ret
        .cfi_endproc
        .size   stack_thread_record_init, .-stack_thread_record_init

        .section .note.GNU-stack,"",@progbits
