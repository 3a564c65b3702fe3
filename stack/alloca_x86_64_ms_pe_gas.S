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
 * RESERVE bytes below the block: those bytes are the home area of whatever
 * the caller calls next, and the block itself is never written by a callee
 * that only spills its arguments.
 *
 * Committed limit. The thread information block (NT_TIB at %gs:0) holds in
 * StackLimit the lowest committed address of the thread's stack; below it
 * lies the guard page, which the system commits when it is touched (moving
 * the guard one page down), and at the end of the reservation it raises
 * STATUS_STACK_OVERFLOW instead. The fault handlers of the platform layer
 * (platform/faults.h) turn that into platform::EStackOverflow.
 */

#define TIB_STACK_LIMIT 0x10            /* NT_TIB.StackLimit */
#define PAGE            4096
#define RESERVE         32              /* the callee's home area */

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
 * Pages are probed from StackLimit down to the page holding the slot that
 * receives the return address (below the home area), one byte per page,
 * highest page first, so that an overflow is raised by a probe, before the
 * stack pointer or the total has changed. When Size exceeds Top, or NewTop
 * lies less than 40 bytes above address zero, the target is address 0: the
 * probe runs to the end of the reservation.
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
        .globl  stack_alloca
        .def    stack_alloca; .scl 2; .type 32; .endef
        .p2align 4
stack_alloca:
        .seh_proc stack_alloca
        .seh_endprologue
        movl    %ecx, %eax              /* rax = Size, widened without sign */
        movl    %edx, %ecx              /* rcx = Alignment, widened without sign */
        movl    $16, %edx
        cmpq    %rdx, %rcx
        cmovbq  %rdx, %rcx              /* below 16: 16 */
        movl    $PAGE, %edx
        cmpq    %rdx, %rcx
        cmovaq  %rdx, %rcx              /* above 4096: 4096; rcx = A */

        leaq    8(%rsp), %r9            /* r9  = Top */
        movq    %r9, %r10
        subq    %rax, %r10              /* r10 = Top - Size */
        jb      .Lwrapped               /* Size > Top */
        negq    %rcx                    /* rcx = -A */
        andq    %rcx, %r10              /* r10 = NewTop */
        movq    %r10, %r11
        subq    $RESERVE+8, %r11        /* r11 = probe target: the return-address slot */
        jb      .Lwrapped

.Lprobe_to_target:
        movq    %gs:TIB_STACK_LIMIT, %rdx  /* rdx = P = L, the committed limit */
        cmpq    %rdx, %r11
        jae     .Lcommit                /* target committed already: touch nothing */
        andq    $-PAGE, %r11            /* r11 = the page holding the target */
.Lprobe:
        subq    $PAGE, %rdx             /* P -= 4096 */
        movb    $0, (%rdx)              /* touch the lowest byte of page P */
        cmpq    %r11, %rdx
        ja      .Lprobe                 /* until P is the target's page */
        testq   %r10, %r10
        js      .Lnever                 /* wrapped: the probe of page 0 cannot succeed */

.Lcommit:
        movq    (%rsp), %rdx            /* rdx = return address */
        subq    %r10, %r9
        addq    $RESERVE, %r9           /* r9 = D = Top - NewTop + 32 */
        leaq    -RESERVE-8(%r10), %rsp  /* caller's stack pointer lowered by D */
        testq   %r8, %r8
        jz      1f
        addl    %r9d, (%r8)             /* *Total += D, mod 2^32 */
1:      movq    %rdx, (%rsp)            /* return address just below the home area */
        movq    %r10, %rax              /* result: NewTop */
        ret

.Lwrapped:
        xorl    %r11d, %r11d            /* probe target: address 0 */
        movq    $-1, %r10               /* marks the wrap for the check after the probe */
        jmp     .Lprobe_to_target
.Lnever:
        ud2
        .seh_endproc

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
 * Changes rax, rdx and the flags; no vector register.
 */
        .globl  stack_alloca_release
        .def    stack_alloca_release; .scl 2; .type 32; .endef
        .p2align 4
stack_alloca_release:
        .seh_proc stack_alloca_release
        .seh_endprologue
        movq    (%rsp), %rdx            /* rdx = return address */
        movl    (%rcx), %eax            /* rax = R, widened without sign */
        movl    $0, (%rcx)              /* *Total = 0 */
        addq    %rax, %rsp              /* caller's stack pointer raised by R */
        movq    %rdx, (%rsp)            /* return address just below it */
        ret
        .seh_endproc
