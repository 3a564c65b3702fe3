/*
 * Aligned stack blocks for the Microsoft x64 ABI (Windows, PE/COFF), GNU
 * assembler. C++ declarations and the caller's obligations: stack/alloca.h.
 *
 * Both routines change their caller's stack pointer. They set up no frame of
 * their own (their unwind information says so: no prologue, no frame
 * register) and return by storing the return address just below the
 * caller's new stack pointer and executing `ret`, so that the processor's
 * return prediction (and a shadow stack) stays in step with the call.
 *
 * Home area. Every routine may write the 32 bytes above the return address
 * that its caller reserves for its four register arguments, and the run-time
 * routines of this toolchain do. So the caller's stack pointer is left
 * HOME_AREA bytes below the block: those bytes are the home area of whatever
 * the caller calls next, and the block itself is never written by a callee
 * that only spills its arguments.
 *
 * The thread's stack. The thread environment block (at %gs:0, NT_TIB first)
 * describes the stack the thread runs on; SwitchToFiber, and any stack switch
 * that lets exceptions work on the new stack, keep it up to date:
 *
 *   StackBase          ┌──────────────┐ %gs:0x08, the top
 *                      │ committed    │
 *   StackLimit         ├──────────────┤ %gs:0x10, lowest committed address
 *                      │ guard page   │ committed by the system when touched,
 *                      │ reserved     │ which moves the guard one page down
 *   end                ├──────────────┤ lowest address a block may reach
 *                      │ margin       │ room to raise the error, unwind, catch
 *   low                ├──────────────┤ DeallocationStack + 2 pages
 *                      │ last guard   │ the system raises STATUS_STACK_OVERFLOW
 *                      │ never used   │ here, and never commits the last page
 *   DeallocationStack  └──────────────┘ %gs:0x1478, the reservation's low end
 *
 * end = low + OverflowMargin(StackBase - low) (stack/stack_record.h). A block
 * whose return-address slot would lie below `end` is refused: _alloca jumps to
 * stack_raise_overflow, which throws rtl::StackOverflow as if called by
 * our caller, before anything has changed. So _alloca never probes into the
 * last pages, and the guard page's STATUS_STACK_OVERFLOW (turned into the
 * same exception by the fault handlers of faults/) is only the backstop
 * for other code that runs out of stack.
 *
 * Other stacks. A stack pointer outside the thread's stack (DeallocationStack
 * to StackBase), or a call that may reach a declared stack, is looked up
 * among the stacks the program has declared (stack/declared_stack.h),
 * which come before the thread's (a declared stack may be a buffer in one
 * of the thread's frames: the innermost known stack bounds the block, and
 * no block of the thread's reaches into a declared stack below it). While
 * no declaration lives, that costs the fast path one comparison of a
 * global count; while one lives somewhere, a call on the thread's stack
 * reads the calling thread's summary of its own declarations (their lowest
 * address, and their highest plus the largest margin) and is looked up only
 * when the range from its target to Top meets that span: declarations on
 * other threads, or on this one in memory away from the call, cost it one
 * load more. A declared stack is served like the thread's, within its own
 * record's bounds, with the record's committed limit in place
 * of StackLimit; a stack that is neither is refused. Windows dispatches
 * exceptions only through frames between StackLimit and StackBase, so on a
 * stack switched to without updating the thread environment block no
 * exception can be caught, this one included: there the refusal ends the
 * process, which is still better than a block outside any known stack.
 */

#include "asm/x86_64.h"

#include "stack/stack_record.h"

#if STACK_GAP_BELOW_BLOCK != HOME_AREA
#error "the gap below a block is the home area of the caller's next call"
#endif

#define PAGE            STACK_PAGE_SIZE
#define BOTTOM          STACK_WINDOWS_RESERVATION_BOTTOM  /* the reservation's last guard page and never-used page */

/* rdx = this thread's summary of its declarations (stack_select_windows.cpp),
 * read from its TlsAlloc slot in the thread environment block; to no_slot
 * while the slot is not allocated, to none while the thread declares none. */
#define THREAD_SUMMARY(no_slot, none) \
        movl    stack_declared_summary_slot(%rip), %edx; \
        testl   %edx, %edx; \
        jz      no_slot; \
        movq    %gs:(%rdx), %rdx; \
        testq   %rdx, %rdx; \
        jz      none

        .text

/*
 * void* stack_alloca(uint32_t Size  ecx, uint32_t Alignment  edx, uint32_t* Total  r8)
 *
 * Returns NewTop = (Top - Size) AND -A, where Top is the caller's stack
 * pointer before the call and A is Alignment limited to 16..4096; the caller
 * resumes with its stack pointer at NewTop - 32. D = Top - NewTop + 32 is
 * added (mod 2^32) to *Total when Total is not null: Size + 32 <= D <
 * Size + 32 + A.
 *
 * The probe target is the slot that receives the return address (below the
 * home area). Size above Top, or a NewTop less than 40 bytes above address
 * zero, is refused at once. The fast path is three comparisons: a target at
 * or above StackLimit (committed) and at or above the end that the largest
 * margin gives, below a Top at or below StackBase (so on this thread's
 * stack), needs nothing more, while no declaration lives, or while this
 * thread's summary of its declarations puts them all out of the call's
 * reach. (StackLimit alone is not enough: a thread's whole stack may be
 * committed, as Wine does, and StackLimit then lies within the margin.)
 * Otherwise:
 *
 *  - on the thread's stack: a target below `end` is refused; else the pages
 *    from StackLimit down to the target's are probed, one byte per page,
 *    highest page first, so that the guard page commits them in turn;
 *  - elsewhere: stack_select_cold (which keeps every register but rdx)
 *    looks up the declared stack that holds Top. None: refused. A target
 *    below the record's end: refused. Else the pages from the record's
 *    committed limit (or the page of the stack pointer, when that is lower)
 *    down to the target's are probed in the same order, and the record's
 *    committed limit is lowered to the target's page.
 *
 *   entry                              return
 *   Top     ┌─────────────────┐        Top     ┌─────────────────┐
 *           │ return address  │ ← rsp          │ block: Size     │
 *           ├─────────────────┤                │ bytes + rounding│
 *           │                 │        NewTop  ├─────────────────┤ ← rax
 *           │                 │                │ home area (32)  │
 *           │                 │                ├─────────────────┤
 *           │                 │                │ return address  │ ← rsp
 *
 * Changes rax, rcx, rdx, r8 to r11 and the flags; no vector register.
 */
        /* On a cache line's start, as on Linux: the fast path then lies the
         * same way in every build. */
        .p2align 6
        FUNCTION_BEGIN(stack_alloca)
        .seh_endprologue
        movl    %ecx, %eax              /* rax = Size, widened without sign */
        movl    %edx, %ecx              /* rcx = Alignment, widened without sign */
        leal    -STACK_MIN_ALIGNMENT(%rdx), %r11d
        cmpl    $STACK_MAX_ALIGNMENT-STACK_MIN_ALIGNMENT, %r11d
        ja      .Lclamp                 /* outside 16..4096 (below 16, it wraps) */
.Lclamped:                              /* rcx = A */

        leaq    8(%rsp), %r9            /* r9  = Top */
        movq    %r9, %r10
        subq    %rax, %r10              /* r10 = Top - Size */
        movq    %rcx, %rdx
        negq    %rdx                    /* rdx = -A */
        andq    %rdx, %r10              /* r10 = NewTop */
        leaq    -HOME_AREA-8(%r10), %r11  /* r11 = probe target: the return-address slot */
        /* One test for both ways past address 0 (Size > Top, or a NewTop
         * with no room below it for the home area and the return address):
         * either wraps the target round to the top of the address space,
         * far above Top. */
        cmpq    %r9, %r11
        jae     .Loverflow

        cmpq    %gs:TIB_STACK_LIMIT, %r11
        jb      .Lslow                  /* below the committed limit */
        cmpq    %gs:TIB_STACK_BASE, %r9
        ja      .Lslow                  /* Top above this thread's stack */
        movq    %gs:TEB_DEALLOCATION_STACK, %rdx
        addq    $BOTTOM+STACK_MAX_OVERFLOW_MARGIN, %rdx
        cmpq    %rdx, %r11
        jb      .Lslow                  /* maybe within the margin */
        cmpl    $0, stack_declarations_live(%rip)
        jne     .Ldeclared_somewhere    /* a declared stack may lie in this one */

.Lcommit:
        movq    (%rsp), %rdx            /* rdx = return address */
        subq    %r10, %r9
        addq    $HOME_AREA, %r9         /* r9 = D = Top - NewTop + 32 */
        leaq    -HOME_AREA-8(%r10), %rsp /* caller's stack pointer lowered by D */
        testq   %r8, %r8
        jz      1f
        addl    %r9d, (%r8)             /* *Total += D, mod 2^32 */
1:      movq    %rdx, (%rsp)            /* return address just below the home area */
        movq    %r10, %rax              /* result: NewTop */
        ret

        /* A declaration lives, on some thread. This thread's summary of
         * its own (in a TlsAlloc slot of the thread environment block;
         * null while it has none) says whether any may lie between the
         * target and Top, or within the margin below a declared stack. */
.Ldeclared_somewhere:
        THREAD_SUMMARY(.Lslow, .Lcommit) /* no slot: look them up; none here: commit */
        cmpq    STACK_SUMMARY_HIGH(%rdx), %r11
        jae     .Lcommit                /* all below the target, margin and all */
        cmpq    STACK_SUMMARY_LOW(%rdx), %r9
        jbe     .Lcommit                /* all at or above Top */

.Lslow:
        cmpl    $0, stack_declarations_live(%rip)
        je      .Lslow_thread
        /* Declared stacks first: the innermost known stack that holds Top
         * bounds the block, and a declared one may lie in the thread's.
         * Those that hold no other are in the summary: one that holds Top
         * is the innermost, and serves without the lookup. */
        THREAD_SUMMARY(.Lselect, .Lslow_thread) /* no slot: look them up; none here: the thread's stack */
        pushq   %rax                    /* (Size: a register to walk with) */
        leaq    STACK_SUMMARY_PLAIN(%rdx), %rax
.Lplain:
        movq    (%rax), %rdx            /* rdx = the next plain record, or null */
        testq   %rdx, %rdx
        jz      .Lplain_none
        addq    $8, %rax
        cmpq    STACK_RECORD_LOW(%rdx), %r9
        jbe     .Lplain                 /* Top at or below its low end */
        cmpq    STACK_RECORD_TOP(%rdx), %r9
        ja      .Lplain                 /* or above its top */
        popq    %rax
        jmp     .Lon_declared
.Lplain_none:
        popq    %rax
.Lselect:
        call    stack_select_cold       /* rdx = its record, the refusal's, or null */
        testq   %rdx, %rdx
        jnz     .Lon_declared
.Lslow_thread:
        movq    %gs:TEB_DEALLOCATION_STACK, %rdx
        cmpq    %rdx, %r9
        jbe     .Lother_stack           /* Top at or below the reservation */
        cmpq    %gs:TIB_STACK_BASE, %r9
        ja      .Lother_stack           /* Top above it */
        /* rdx = end = low + OverflowMargin(StackBase - low), low = DeallocationStack + BOTTOM */
        movq    %gs:TIB_STACK_BASE, %rdx
        subq    %gs:TEB_DEALLOCATION_STACK, %rdx
        subq    $BOTTOM, %rdx           /* the stack's size */
        shrq    $3, %rdx
        addq    $15, %rdx
        andq    $-16, %rdx              /* an eighth of it, in whole 16-byte units ... */
        cmpq    .Lmin_margin(%rip), %rdx
        cmovbq  .Lmin_margin(%rip), %rdx
        cmpq    .Lmax_margin(%rip), %rdx
        cmovaq  .Lmax_margin(%rip), %rdx  /* ... within the bounds: the margin */
        addq    %gs:TEB_DEALLOCATION_STACK, %rdx
        addq    $BOTTOM, %rdx
        cmpq    %rdx, %r11
        jb      .Loverflow              /* target below the end: nothing has changed yet */

        movq    %gs:TIB_STACK_LIMIT, %rdx  /* rdx = P = L, the committed limit */
        cmpq    %rdx, %r11
        jae     .Lcommit                /* target committed already: touch nothing */
        andq    $-PAGE, %r11            /* r11 = the page holding the target */
.Lprobe:
        subq    $PAGE, %rdx             /* P -= 4096 */
        movb    $0, (%rdx)              /* touch the lowest byte of page P */
        cmpq    %r11, %rdx
        ja      .Lprobe                 /* until P is the target's page */
        jmp     .Lcommit

.Lother_stack:
        call    stack_select_cold       /* rdx = the declared stack's record, or null */
        testq   %rdx, %rdx
        jz      .Loverflow              /* on no known stack */
.Lon_declared:
        cmpq    STACK_RECORD_END(%rdx), %r11
        jb      .Loverflow              /* target below the declared stack's end */
        cmpq    STACK_RECORD_COMMITTED(%rdx), %r11
        jae     .Lcommit                /* probed already */
        /* No error can follow: Size and A are not needed any more. */
        movq    STACK_RECORD_COMMITTED(%rdx), %rax  /* rax = P = the committed limit ... */
        movq    %rsp, %rcx
        andq    $-PAGE, %rcx            /* ... or the page holding rsp, which is in use, */
        cmpq    %rcx, %rax
        cmovaq  %rcx, %rax              /* whichever is lower */
        andq    $-PAGE, %r11            /* r11 = the page holding the target */
        cmpq    %r11, %rax
        jbe     .Lprobed_other
.Lprobe_other:
        subq    $PAGE, %rax             /* P -= 4096 */
        movb    $0, (%rax)              /* touch the lowest byte of page P */
        cmpq    %r11, %rax
        ja      .Lprobe_other           /* until P is the target's page */
.Lprobed_other:
        cmpq    STACK_RECORD_END(%rdx), %r11
        jb      .Lcommit                /* that page begins below the end: keep the limit */
        movq    %r11, STACK_RECORD_COMMITTED(%rdx)  /* committed limit lowered to it */
        jmp     .Lcommit

.Lclamp:
        movl    $STACK_MIN_ALIGNMENT, %ecx  /* below 16: 16 */
        cmpl    $STACK_MIN_ALIGNMENT, %edx
        jb      .Lclamped
        movl    $STACK_MAX_ALIGNMENT, %ecx  /* above 4096: 4096 */
        jmp     .Lclamped

.Loverflow:
        movq    %rcx, %rdx              /* A */
        movq    %rax, %rcx              /* Size */
        movq    %r9, %r8                /* Top */
        jmp     stack_raise_overflow    /* [[noreturn]]; as if our caller called it */
        FUNCTION_END(stack_alloca)

        .section .rdata,"dr"
        .p2align 3
.Lmin_margin:
        .quad   STACK_MIN_OVERFLOW_MARGIN
.Lmax_margin:
        .quad   STACK_MAX_OVERFLOW_MARGIN
        .text

/*
 * void stack_alloca_release(uint32_t* Total  rcx)
 *
 * Raises the caller's stack pointer by R = *Total (widened without sign) and
 * sets *Total to 0. R counts the home areas of the allocations as well, so
 * the caller's stack pointer returns exactly to where it was before the
 * first of them.
 *
 *   entry                              return
 *           ┌─────────────────┐        Top+R   ┌─────────────────┐
 *           │ blocks and home │                │ return address  │ ← rsp
 *           │ areas: R bytes  │                ├─────────────────┤
 *   Top     ├─────────────────┤                │ (free)          │
 *           │ return address  │ ← rsp
 *
 * *Total is read and cleared first, while the return address is still where
 * the unwind information says it is, so a fault there unwinds like any
 * other. The return address then moves by a pop and a push, which keep the
 * processor's own tracking of the stack pointer, rather than by a load and
 * a store through it: measured faster under Wine, the same on Linux.
 *
 * Changes rax, rdx and the flags; no vector register.
 */
        FUNCTION_BEGIN(stack_alloca_release)
        .seh_endprologue
        movl    (%rcx), %eax            /* rax = R, widened without sign */
        movl    $0, (%rcx)              /* *Total = 0 */
        popq    %rdx                    /* rdx = return address */
        addq    %rax, %rsp              /* caller's stack pointer raised by R */
        pushq   %rdx                    /* return address just below it */
        ret
        FUNCTION_END(stack_alloca_release)

/*
 * stack_select_cold: the cold path of stack_alloca on a stack other than
 * the thread's, or on one where a declared stack may be in reach, that the
 * summary does not decide. Returns in rdx the record of the innermost
 * declared stack that holds Top (r9), a record whose end refuses any target
 * when the target (r11) reaches into a declared stack nested below Top in
 * the stack that serves, or null (C++: stack_select_declared_record), and
 * keeps every other
 * register: the general registers that the callee may change, and the whole
 * vector, x87 and MXCSR state (XSAVE, or FXSAVE where the system has not
 * enabled XSAVE; the size of the XSAVE area is asked of the processor once
 * and kept in .Lvector_state_size).
 *
 *           ┌─────────────────┐
 *           │ return address  │
 *           │ rbp, rbx        │ ← rbp
 *           │ rax, rcx, r8 .. │ 6 saved registers
 *           │ r11             │
 *           │ (padding)       │
 *           │ XSAVE area      │
 *           │ home area (32)  │ ← rsp, 64-byte aligned
 */
        LOCAL_FUNCTION_BEGIN(stack_select_cold)
        pushq   %rbp
        .seh_pushreg %rbp
        pushq   %rbx
        .seh_pushreg %rbx
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        .seh_endprologue
        pushq   %rax
        pushq   %rcx
        pushq   %r8
        pushq   %r9
        pushq   %r10
        pushq   %r11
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
        movq    %r9, %rcx               /* Top */
        cmpl    $512, %ebx
        je      .Lfxsave
        XSAVE_STATE %rsp                /* every component that XCR0 enables */
        movq    %rsp, %rbx              /* rbx = the saved state (kept by the callee) */
        subq    $HOME_AREA, %rsp        /* the callee's home area */
        movq    %r11, %rdx              /* the probe target (after XSAVE, which takes edx:eax) */
        call    stack_select_declared_record
        movq    %rax, %r8               /* (xrstor takes its mask in edx:eax) */
        XRSTOR_STATE %rbx
        movq    %r8, %rdx
        jmp     .Lrestore
.Lfxsave:
        fxsave64 (%rsp)
        movq    %rsp, %rbx
        subq    $32, %rsp
        movq    %r11, %rdx              /* the probe target */
        call    stack_select_declared_record
        movq    %rax, %rdx
        fxrstor64 (%rbx)
.Lrestore:
        leaq    -48(%rbp), %rsp
        popq    %r11
        popq    %r10
        popq    %r9
        popq    %r8
        popq    %rcx
        popq    %rax
        movq    %rbp, %rsp
        popq    %rbx
        popq    %rbp
        ret
        FUNCTION_END(stack_select_cold)

        .bss
        .p2align 2
.Lvector_state_size:                    /* 0 until the first call, then the bytes to save */
        .space  4
