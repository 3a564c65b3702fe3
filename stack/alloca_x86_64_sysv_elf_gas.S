/*
 * Aligned stack blocks for x86-64 System V (Linux, ELF), GNU assembler.
 * C++ declarations and the caller's obligations: stack/alloca.h.
 *
 * Both routines change their caller's stack pointer. They set up no frame of
 * their own and return by storing the return address just below the caller's
 * new stack pointer and executing `ret`, so that the processor's return
 * prediction (and a shadow stack) stays in step with the call.
 */

#include "asm/x86_64.h"

#include "stack/stack_record.h"

#define PAGE            4096

/*
 * reg = stack_current_record, by the thread-local model the compiler uses
 * for the same code. In an executable (-fPIE, or no -fPIC) the variable's
 * offset from the thread pointer is fixed at link time: one load. In a
 * shared object the variable has a TLS descriptor, which the loader serves
 * from its static TLS while its small reserve for objects opened by dlopen
 * lasts, and from a block of each thread's own beyond it, so that any
 * number of modules that link the library can be opened (the initial-exec
 * model needs room in that reserve, and the fifteenth module failed to
 * load). Where the descriptor gives an offset that is the same on every
 * thread, the library's constructor keeps it in stack_record_offset
 * (thread_record_linux.cpp), and the fast path reads the record with it:
 * two loads, as with the initial-exec model. Otherwise the descriptor is
 * called (CURRENT_RECORD_BY_DESCRIPTOR, out of line): a call that changes
 * only rax, kept in rsi meanwhile. Linked into a program, the linker turns
 * the descriptor into the constant offset.
 */
#if defined(__PIC__) && !defined(__PIE__) && defined(STACK_TLS_INITIAL_EXEC)
/* The initial-exec model, which the library once used: the offset read
 * from the GOT. Kept for compilers that build no TLS descriptors for C++
 * (stack/CMakeLists.txt), and for the benchmark that measures the two side
 * by side (bench/tls_model_bench.cpp). */
#define CURRENT_RECORD(reg) \
        movq    stack_current_record@gottpoff(%rip), reg; \
        movq    %fs:(reg), reg
#define CURRENT_RECORD_BY_DESCRIPTOR(reg)
#elif defined(__PIC__) && !defined(__PIE__)
#define STACK_TLS_DESCRIPTOR 1
#define CURRENT_RECORD(reg) \
        movq    stack_record_offset(%rip), reg; \
        testq   reg, reg; \
        jz      .Lrecord_by_descriptor; \
        movq    %fs:(reg), reg; \
.Lrecord_read:
/* (The descriptor's call expects the stack pointer as any call finds it,
 * 8 bytes below a multiple of 16: one word more than at _alloca's entry.) */
#define CURRENT_RECORD_BY_DESCRIPTOR(reg) \
.Lrecord_by_descriptor: \
        subq    $8, %rsp; \
        .cfi_adjust_cfa_offset 8; \
        movq    %rax, %rsi; \
        leaq    stack_current_record@tlsdesc(%rip), %rax; \
        call    *stack_current_record@tlscall(%rax); \
        movq    %fs:(%rax), reg; \
        movq    %rsi, %rax; \
        addq    $8, %rsp; \
        .cfi_adjust_cfa_offset -8; \
        jmp     .Lrecord_read
#else
#define CURRENT_RECORD(reg) \
        movq    %fs:stack_current_record@tpoff, reg
#define CURRENT_RECORD_BY_DESCRIPTOR(reg)
#endif

/*
 * The library's build hides the two routines (and the C++ beside them): a
 * shared object that links it calls its own copy directly, not through the
 * PLT (measured: an owner's call 1.2 to 1.3 times the program's through the
 * PLT, the same as the program's directly), and never another object's
 * copy, whose records are not its own.
 */
#ifdef STACK_HIDDEN_SYMBOLS
        .hidden stack_alloca
        .hidden stack_alloca_release
#endif

        .text

/*
 * void* stack_alloca(uint32_t Size  edi, uint32_t Alignment  esi, uint32_t* Total  rdx)
 *
 * Returns NewTop = (Top - Size) AND -A, where Top is the caller's stack
 * pointer before the call and A is Alignment limited to 16..4096; the caller
 * resumes with its stack pointer at NewTop. D = Top - NewTop is added (mod
 * 2^32) to *Total when Total is not null.
 *
 * The thread-local stack_current_record points at the record (stack/
 * stack_record.h) of the stack this thread was last served on. The fast
 * path is two comparisons: a probe target at or above that record's
 * committed limit, below a Top at or below its ceiling, lies inside that
 * stack, in no stack nested in it, and is probed already. Otherwise the
 * cold path stack_select_cold asks the C++ side (stack_select_record),
 * which finds the innermost known stack that holds Top (declared, the
 * alternate signal stack as sigaltstack reports it now, the thread's own),
 * refuses a target below that stack's end (or reaching into a stack nested
 * in it), narrows the record to the window around Top and makes it current
 * (not the signal stack's: that one is asked for again on every call).
 * Then pages are probed from the committed limit (never above the page
 * holding rsp: what lies above it is live) down to the page holding the
 * slot below NewTop that receives the return address, one byte per page,
 * highest page first, and the committed limit follows (never below the
 * end, so that the fast path cannot pass a target there).
 *
 * A refusal jumps to stack_raise_overflow, which throws
 * rtl::StackOverflow as if called by our caller: nothing has changed.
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
        /* On a cache line's start: the fast path's two lines, and its
         * branches, then lie the same way in every build (measured: how
         * they fell in one build cost the fast path a tenth). */
        .p2align 6
        FUNCTION_BEGIN(stack_alloca)
        movl    %edi, %eax              /* rax = Size, widened without sign */
        movl    %esi, %ecx              /* rcx = Alignment, widened without sign */
        leal    -STACK_MIN_ALIGNMENT(%rsi), %r8d
        cmpl    $STACK_MAX_ALIGNMENT-STACK_MIN_ALIGNMENT, %r8d
        ja      .Lclamp                 /* outside 16..4096 (below 16, it wraps) */
.Lclamped:                              /* rcx = A */

        leaq    8(%rsp), %r9            /* r9  = Top */
        movq    %r9, %r10
        subq    %rax, %r10              /* r10 = Top - Size */
        movq    %rcx, %rdi
        negq    %rdi                    /* rdi = -A */
        andq    %rdi, %r10              /* r10 = NewTop */
        leaq    -8(%r10), %r11          /* r11 = probe target: the return-address slot */
        /* One test for both ways past address 0 (Size > Top, or a NewTop
         * with no room below it for the return address): either wraps the
         * target round to the top of the address space, far above Top. */
        cmpq    %r9, %r11
        jae     .Lrefuse

        CURRENT_RECORD(%r8)             /* r8 = the current stack's record (rsi changed) */
        cmpq    STACK_RECORD_COMMITTED(%r8), %r11
        jb      .Lslow                  /* below its committed limit, or not this stack */
        cmpq    STACK_RECORD_CEILING(%r8), %r9
        ja      .Lslow                  /* Top above the part of this stack served so */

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

.Lslow:
        call    stack_select_cold       /* r8 = the record to serve Top from, or 0; keeps the rest */
        testq   %r8, %r8
        jz      .Lrefuse                /* on no stack we know, or the target is past its end */
        cmpq    STACK_RECORD_COMMITTED(%r8), %r11
        jae     .Lcommit                /* probed already */
        movq    STACK_RECORD_COMMITTED(%r8), %rdi  /* rdi = P = committed limit L */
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
        movq    STACK_RECORD_END(%r8), %rsi
        addq    $PAGE-1, %rsi
        andq    $-PAGE, %rsi            /* rsi = the page boundary at or above the end */
        cmpq    %rsi, %r11
        cmovbq  %rsi, %r11              /* the committed limit stays at or above the end */
        cmpq    STACK_RECORD_COMMITTED(%r8), %r11
        jae     .Lcommit                /* (a signal handler may have gone lower meanwhile) */
        movq    %r11, STACK_RECORD_COMMITTED(%r8)  /* committed limit lowered to it */
        jmp     .Lcommit

        CURRENT_RECORD_BY_DESCRIPTOR(%r8)

.Lclamp:
        movl    $STACK_MIN_ALIGNMENT, %ecx  /* below 16: 16 */
        cmpl    $STACK_MIN_ALIGNMENT, %esi
        jb      .Lclamped
        movl    $STACK_MAX_ALIGNMENT, %ecx  /* above 4096: 4096 */
        jmp     .Lclamped

.Lrefuse:
        movq    %rax, %rdi              /* Size */
        movq    %rcx, %rsi              /* A */
        movq    %r9, %rdx               /* Top */
        jmp     stack_raise_overflow@PLT  /* [[noreturn]]; as if our caller called it */
        FUNCTION_END(stack_alloca)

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
 * *Total is read and cleared first, while the return address is still where
 * the unwind information says it is, so a fault there unwinds like any
 * other. The return address then moves by a pop and a push, which keep the
 * processor's own tracking of the stack pointer, rather than by a load and
 * a store through it: the Windows routine's form, which measured faster
 * there; here the two measure the same.
 *
 * Changes rax, rcx and the flags; no vector register.
 */
        FUNCTION_BEGIN(stack_alloca_release)
        movl    (%rdi), %eax            /* rax = R, widened without sign */
        movl    $0, (%rdi)              /* *Total = 0 */
        popq    %rcx                    /* rcx = return address */
        .cfi_adjust_cfa_offset -8
        .cfi_register %rip, %rcx
        addq    %rax, %rsp              /* caller's stack pointer raised by R */
        pushq   %rcx                    /* return address just below it */
        .cfi_adjust_cfa_offset 8
        .cfi_restore %rip
        ret
        FUNCTION_END(stack_alloca_release)

/*
 * stack_select_cold: the cold path of stack_alloca. Takes Top in r9 and the
 * probe target in r11; returns in r8 the record of the innermost known
 * stack that holds Top, with the target inside its window (C++:
 * stack_select_record), or 0.
 * Keeps every other register that stack_alloca promises to keep or is
 * using at that point: all general registers but r8, and the whole vector,
 * x87 and MXCSR state (XSAVE, or FXSAVE where the OS has not enabled XSAVE).
 * Runs on the caller's stack, below its stack pointer.
 *
 *           ┌─────────────────┐
 *           │ return address  │
 *           │ rbp             │ ← rbp
 *           │ rax ... rbx, r13│ 11 saved registers
 *           │ (padding)       │
 *           │ XSAVE area      │ ← rsp, 64-byte aligned
 */
        LOCAL_FUNCTION_BEGIN(stack_select_cold)
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   %rax
        pushq   %rcx
        pushq   %rdx
        pushq   %rdi
        pushq   %rsi
        pushq   %r9
        pushq   %r10
        pushq   %r11
        pushq   %r12
        pushq   %rbx
        pushq   %r13
        .cfi_rel_offset %r12, -72
        .cfi_rel_offset %rbx, -80
        .cfi_rel_offset %r13, -88
        movq    %r9, %r12               /* r12 = Top, kept across cpuid */
        movq    %r11, %r13              /* r13 = the target */
        movl    $1, %eax
        cpuid
        btl     $27, %ecx               /* OSXSAVE */
        jnc     .Lfxsave
        movl    $0xd, %eax
        xorl    %ecx, %ecx
        cpuid                           /* ebx = XSAVE area size for what XCR0 enables */
        subq    %rbx, %rsp
        andq    $-64, %rsp
        XSAVE_STATE %rsp                /* every component that XCR0 enables */
        movq    %r12, %rdi
        movq    %r13, %rsi
        call    stack_select_record@PLT
        movq    %rax, %r8
        XRSTOR_STATE %rsp
        jmp     .Lrestore
.Lfxsave:
        subq    $512, %rsp
        andq    $-16, %rsp
        fxsave64 (%rsp)
        movq    %r12, %rdi
        movq    %r13, %rsi
        call    stack_select_record@PLT
        movq    %rax, %r8
        fxrstor64 (%rsp)
.Lrestore:
        leaq    -88(%rbp), %rsp
        popq    %r13
        .cfi_restore %r13
        popq    %rbx
        .cfi_restore %rbx
        popq    %r12
        .cfi_restore %r12
        popq    %r11
        popq    %r10
        popq    %r9
        popq    %rsi
        popq    %rdi
        popq    %rdx
        popq    %rcx
        popq    %rax
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        .cfi_restore %rbp
        ret
        FUNCTION_END(stack_select_cold)

#ifdef STACK_TLS_DESCRIPTOR
/*
 * uintptr_t stack_record_descriptor(uintptr_t* descriptor  rdi)
 *
 * The offset of the calling thread's stack_current_record from the thread
 * pointer, by its TLS descriptor, and in *descriptor the descriptor's
 * address (in a program, where the linker has made the descriptor a
 * constant, that same offset instead). The constructor that calls it
 * (thread_record_linux.cpp) tells from them whether the offset is the same
 * on every thread.
 */
        .hidden stack_record_descriptor
        FUNCTION_BEGIN(stack_record_descriptor)
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        leaq    stack_current_record@tlsdesc(%rip), %rcx
        movq    %rcx, (%rdi)
        leaq    stack_current_record@tlsdesc(%rip), %rax
        call    *stack_current_record@tlscall(%rax)
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        ret
        FUNCTION_END(stack_record_descriptor)
#endif

        .section .note.GNU-stack,"",@progbits
