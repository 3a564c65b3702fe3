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

#include <sys/syscall.h>

#include "stack/stack_record.h"

#define PAGE            STACK_PAGE_SIZE
#define SS_DISABLE_FLAG 2               /* <signal.h>'s SS_DISABLE (checked by the C++ side) */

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
 * from the GOT. Kept for the benchmark that measures the two side by side
 * (bench/tls_model_bench.cpp). */
#define TLS_LOAD(var, reg) \
        movq    var@gottpoff(%rip), reg; \
        movq    %fs:(reg), reg
#define TLS_STORE(var, src, scratch) \
        movq    var@gottpoff(%rip), scratch; \
        movq    src, %fs:(scratch)
#define CURRENT_RECORD(reg) TLS_LOAD(stack_current_record, reg)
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
/* The library's other thread-local variables lie in the same thread-local
 * block as stack_current_record, at distances the linker knows (their
 * offsets in the block, @dtpoff): where stack_record_offset is known, each
 * is that offset plus its distance. Where it is not (a TLS block of each
 * thread's own), the paths that would read them go to the cold path, which
 * reads them as C++ does. */
#define TLS_OFFSET(var, reg) \
        movq    stack_record_offset(%rip), reg; \
        testq   reg, reg; \
        jz      .Lcold; \
        addq    $var@dtpoff, reg; \
        subq    $stack_current_record@dtpoff, reg
#define TLS_LOAD(var, reg) \
        TLS_OFFSET(var, reg); \
        movq    %fs:(reg), reg
#define TLS_STORE(var, src, scratch) \
        TLS_OFFSET(var, scratch); \
        movq    src, %fs:(scratch)
#else
#define TLS_LOAD(var, reg) \
        movq    %fs:var@tpoff, reg
#define TLS_STORE(var, src, scratch) \
        movq    src, %fs:var@tpoff
#define CURRENT_RECORD(reg) TLS_LOAD(stack_current_record, reg)
#define CURRENT_RECORD_BY_DESCRIPTOR(reg)
#endif
#define PREVIOUS_RECORD(reg) TLS_LOAD(stack_previous_record, reg)
#define SET_CURRENT_RECORD(src, scratch) TLS_STORE(stack_current_record, src, scratch)
#define SET_PREVIOUS_RECORD(src, scratch) TLS_STORE(stack_previous_record, src, scratch)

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
 * path is two comparisons and the arming tag (below): a probe target at or
 * above that record's committed limit, below a Top at or below its
 * ceiling, lies inside that stack, in no stack nested in it, and is probed
 * already, and while the tag is set no signal has been delivered since the
 * slow path looked at the thread's stacks. A target below the committed
 * limit but at or above the record's floor has its new pages probed here
 * too; a Top and target in the window of stack_previous_record (the record
 * served before) make that one current again; a Top on the alternate
 * signal stack served last time is served from its record again when a
 * direct sigaltstack call says it still is that stack. Otherwise the cold
 * path stack_select_cold asks the C++ side (stack_select_record), which finds
 * the innermost known stack that holds Top (declared, the alternate signal
 * stack as sigaltstack reports it now, the thread's own), refuses a target
 * below that stack's end (or reaching into a stack nested in it), narrows
 * the record to the window around Top, makes it current and sets the tag
 * (not for the signal stack: every call there is asked for again).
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
         * branches, then lie the same way in every build, and its time does
         * not change with where the linker happened to put it. */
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
        jb      .Lbelow_committed       /* a new page, or not this stack */
        cmpq    STACK_RECORD_CEILING(%r8), %r9
        ja      .Lother                 /* Top above the part of this stack served so */
        movq    STACK_RECORD_ARM_SLOT(%r8), %rsi
        leaq    stack_arm_tag(%rip), %rdi
        cmpq    %rdi, (%rsi)
        jne     .Lslow                  /* a signal delivered since the windows were checked */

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

        /* The target lies below the committed limit: new pages of this
         * window (down to its floor, which holds no other stack and needs
         * no question asked of the kernel) are probed here. */
.Lbelow_committed:
        cmpq    STACK_RECORD_FLOOR(%r8), %r11
        jb      .Lother
        cmpq    STACK_RECORD_CEILING(%r8), %r9
        ja      .Lother
        movq    STACK_RECORD_ARM_SLOT(%r8), %rsi
        leaq    stack_arm_tag(%rip), %rdi
        cmpq    %rdi, (%rsi)
        jne     .Lslow
        jmp     .Lprobe_from

        /* Not the current window: the one served before it (two fibers
         * that switch back and forth), made current in its place. */
.Lother:
        movq    STACK_RECORD_ARM_SLOT(%r8), %rsi
        leaq    stack_arm_tag(%rip), %rdi
        cmpq    %rdi, (%rsi)
        jne     .Lslow
        PREVIOUS_RECORD(%rsi)           /* rsi = the record served before the current one */
        cmpq    STACK_RECORD_FLOOR(%rsi), %r11
        jb      .Lslow
        cmpq    STACK_RECORD_CEILING(%rsi), %r9
        ja      .Lslow
        SET_PREVIOUS_RECORD(%r8, %rdi)
        movq    %rsi, %r8
        SET_CURRENT_RECORD(%r8, %rdi)
        cmpq    STACK_RECORD_COMMITTED(%r8), %r11
        jae     .Lcommit
        jmp     .Lprobe_from

        /* On the alternate signal stack served last time (with no declared
         * stack inside it): served again when sigaltstack, asked directly,
         * still names it; no state to save around one system call. */
.Lslow:
        TLS_LOAD(stack_signal_served, %rsi)
        testq   %rsi, %rsi
        jz      .Lcold
        cmpq    STACK_RECORD_LOW(%rsi), %r9
        jbe     .Lcold
        cmpq    STACK_RECORD_TOP(%rsi), %r9
        ja      .Lcold
        cmpq    STACK_RECORD_END(%rsi), %r11
        jb      .Lcold                  /* refused: the cold path says why */
        movq    %rsi, %r8
        pushq   %rax
        .cfi_adjust_cfa_offset 8
        pushq   %rcx
        .cfi_adjust_cfa_offset 8
        pushq   %r11
        .cfi_adjust_cfa_offset 8
        subq    $24, %rsp               /* a stack_t: ss_sp, ss_flags, ss_size */
        .cfi_adjust_cfa_offset 24
        xorl    %edi, %edi
        movq    %rsp, %rsi
        movl    $SYS_sigaltstack, %eax
        syscall                         /* sigaltstack(NULL, rsp): changes rax, rcx, r11 */
        testq   %rax, %rax
        jnz     1f
        testl   $SS_DISABLE_FLAG, 8(%rsp)
        jnz     1f
        movq    (%rsp), %rsi
        cmpq    %rsi, STACK_RECORD_LOW(%r8)
        jne     1f
        addq    16(%rsp), %rsi
        cmpq    %rsi, STACK_RECORD_TOP(%r8)
1:      leaq    24(%rsp), %rsp          /* (keeps the flags) */
        .cfi_adjust_cfa_offset -24
        popq    %r11
        .cfi_adjust_cfa_offset -8
        popq    %rcx
        .cfi_adjust_cfa_offset -8
        popq    %rax
        .cfi_adjust_cfa_offset -8
        je      .Lserve                 /* still the signal stack, the same */
.Lcold:
        call    stack_select_cold       /* r8 = the record to serve Top from, or 0; keeps the rest */
        testq   %r8, %r8
        jz      .Lrefuse                /* on no stack we know, or the target is past its end */
.Lserve:
        cmpq    STACK_RECORD_COMMITTED(%r8), %r11
        jae     .Lcommit                /* probed already */
.Lprobe_from:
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
        movq    %r9, %r12               /* r12 = Top */
        movq    %r11, %r13              /* r13 = the target */
        movl    .Lvector_state_size(%rip), %ebx
        testl   %ebx, %ebx
        jnz     1f
        movl    $512, %ebx              /* the FXSAVE area ... */
        movl    $1, %eax
        cpuid
        btl     $27, %ecx               /* ... unless OSXSAVE: */
        jnc     2f
        movl    $0xd, %eax
        xorl    %ecx, %ecx
        cpuid                           /* ebx = XSAVE area size for what XCR0 enables */
2:      movl    %ebx, .Lvector_state_size(%rip)
1:      subq    %rbx, %rsp
        andq    $-64, %rsp
        cmpl    $512, %ebx
        je      .Lfxsave
        XSAVE_STATE %rsp                /* every component that XCR0 enables */
        movq    %r12, %rdi
        movq    %r13, %rsi
        call    stack_select_record@PLT
        movq    %rax, %r8
        XRSTOR_STATE %rsp
        jmp     .Lrestore
.Lfxsave:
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

/*
 * The arming tag: while the thread's restartable-sequence area (the one the
 * C library registers with the kernel for every thread) holds its address
 * as the current critical section, no signal has been delivered to the
 * thread since the slow path last looked at its stacks. The kernel clears
 * that word whenever it delivers a signal to a thread interrupted outside a
 * critical section, and this descriptor's section is empty: no instruction
 * lies inside it, so the kernel never restarts anything, it only clears the
 * word. The slow path writes the tag (stack_select_record) after finding
 * the caller on a stack other than the alternate signal stack; the fast
 * path serves only while it is there, so a handler's first call, on any
 * stack, takes the slow path. The kernel checks that the abort address
 * follows the signature the C library registered (x86: 0x53053053), even
 * for a section that is never entered.
 */
        .section .data.rel.ro.local,"aw"
        .p2align 5
        .globl  stack_arm_tag
        .hidden stack_arm_tag
        .type   stack_arm_tag, @object
stack_arm_tag:
        .long   0                       /* version */
        .long   0                       /* flags */
        .quad   .Larm_section           /* start_ip */
        .quad   0                       /* post_commit_offset: empty */
        .quad   .Larm_abort             /* abort_ip */
        .size   stack_arm_tag, 32

        .text
.Larm_section:
        .long   0x53053053              /* the C library's signature before the abort address */
.Larm_abort:
        ud2                             /* never reached: the section is empty */

        .bss
        .p2align 2
.Lvector_state_size:                    /* 0 until the first cold call, then the bytes to save */
        .space  4

        .section .note.GNU-stack,"",@progbits
