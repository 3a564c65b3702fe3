/*
 * The layout of HarnessCall and HarnessResult (alloca_harness.h), for the
 * harness in assembly and the C++ that checks it: byte offsets of their
 * fields, per ABI (the number of callee-saved registers differs). The C++
 * header asserts every one against the structs.
 */
#ifndef ALLOCA64_TESTS_STACK_ALLOCA_HARNESS_LAYOUT_H
#define ALLOCA64_TESTS_STACK_ALLOCA_HARNESS_LAYOUT_H

#if defined(_WIN32)
#define HARNESS_SAVED_REGISTERS 7 /* rbx, r12, r13, r14, r15, rdi, rsi */
#else
#define HARNESS_SAVED_REGISTERS 5 /* rbx, r12, r13, r14, r15 */
#endif

#define CALL_SIZE 0
#define CALL_ALIGNMENT 8
#define CALL_TOTAL 16
#define CALL_TOP_OFFSET 24
#define CALL_SAVED 32
#define CALL_YMM (CALL_SAVED + 8 * HARNESS_SAVED_REGISTERS)

#define RES_TOP 0
#define RES_RESULT 8
#define RES_RSP_AFTER 16
#define RES_SAVED 24
#define RES_YMM (RES_SAVED + 8 * HARNESS_SAVED_REGISTERS)

#endif
