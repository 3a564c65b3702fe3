/*
 * void alloca_test_run_on_stack(const SwitchTo* to  rcx, void (*fn)(void*)  rdx,
 *                               void* arg  r8)
 * (tests/stack/run_on_stack_windows.h), Microsoft x64.
 *
 * Keeps the thread environment block's stack fields and handler list in
 * callee-saved registers, sets them from *to when to->update_tib (the list
 * empty, as a new fiber's), moves the stack pointer to to->top less fn's home
 * area and calls fn(arg); then puts the stack pointer back through its frame
 * pointer and the fields as they were. The unwind information describes the
 * frame through rbp, which stays on the caller's stack.
 *
 *           ┌─────────────────┐
 *           │ return address  │
 *           │ rbp, rbx,       │
 *           │ r12 .. r15      │
 *           │ (padding)       │ ← rbp
 *           └─────────────────┘
 *   to->top ┌─────────────────┐ (another stack)
 *           │ fn's home area  │ ← rsp at the call
 */

#include "asm/x86_64.h"
#include "tests/stack/run_on_stack_windows.h"

/* The callee-saved registers it uses (rdi, rsi and the vectors it leaves
 * alone). */
#define KEPT            rbp, rbx, r12, r13, r14, r15

        .text
        FUNCTION_BEGIN(alloca_test_run_on_stack)
        SAVE_GPRS KEPT
        subq    $8, %rsp
        .seh_stackalloc 8
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        .seh_endprologue
        movq    %gs:TIB_STACK_BASE, %r12
        movq    %gs:TIB_STACK_LIMIT, %r13
        movq    %gs:TEB_DEALLOCATION_STACK, %r14
        movq    %gs:TIB_EXCEPTION_LIST, %r15
        movq    %rcx, %rbx
        cmpq    $0, SWITCH_TO_UPDATE_TIB(%rbx)
        je      1f
        movq    $-1, %gs:TIB_EXCEPTION_LIST             /* no handler records on the new stack */
        movq    SWITCH_TO_DEALLOCATION(%rbx), %rax
        movq    %rax, %gs:TEB_DEALLOCATION_STACK
        movq    SWITCH_TO_LIMIT(%rbx), %rax
        movq    %rax, %gs:TIB_STACK_LIMIT
        movq    SWITCH_TO_TOP(%rbx), %rax
        movq    %rax, %gs:TIB_STACK_BASE
1:      movq    SWITCH_TO_TOP(%rbx), %rsp
        subq    $HOME_AREA, %rsp                        /* fn's home area */
        movq    %r8, %rcx
        call    *%rdx
        movq    %rbp, %rsp
        movq    %r12, %gs:TIB_STACK_BASE
        movq    %r13, %gs:TIB_STACK_LIMIT
        movq    %r14, %gs:TEB_DEALLOCATION_STACK
        movq    %r15, %gs:TIB_EXCEPTION_LIST
        addq    $8, %rsp
        RESTORE_GPRS KEPT
        ret
        FUNCTION_END(alloca_test_run_on_stack)
