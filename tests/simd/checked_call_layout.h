/*
 * The layout of CheckedCallReport (checked_call.h), for the checked call in
 * assembly and the C++ that reads its report: byte offsets of its fields,
 * the same on both ABIs (on System V the vector fields stay unused). The C++
 * header asserts every one against the struct.
 */
#ifndef ALLOCA64_TESTS_SIMD_CHECKED_CALL_LAYOUT_H
#define ALLOCA64_TESTS_SIMD_CHECKED_CALL_LAYOUT_H

#define REP_BEFORE 0 /* 8 general registers × 8 bytes */
#define REP_AFTER 64
#define REP_XMM_BEFORE 128 /* 10 vector registers × 16 bytes */
#define REP_XMM_AFTER 288
#define REP_XINUSE 448
#define REP_UPPER 456 /* 16 upper halves × 16 bytes */

#endif
