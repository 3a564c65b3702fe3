// Small assembly routines that raise one processor fault each, with unwind
// information, so that the exception thrown for the fault reaches the test.
// Each faulting instruction has its own label (…_insn), the address the
// exception must name.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Floating-point: a / b, a * b, sqrt(a), single precision (SSE).
float fault_probe_divss(float a, float b);
float fault_probe_mulss(float a, float b);
float fault_probe_sqrtss(float a);
extern const unsigned char fault_probe_divss_insn[];

// Integer: a / b (idiv).
int fault_probe_idiv(int a, int b);
extern const unsigned char fault_probe_idiv_insn[];

// ud2.
void fault_probe_ud2();
extern const unsigned char fault_probe_ud2_insn[];

// Aligned loads and stores with different encodings, all inside
// [fault_probe_aligned_begin, fault_probe_aligned_end):
//   sse_rex        movaps 0x1000(%r9), %xmmN with r9 = p - 0x1000   operand p, 16
//                  (the instruction at fault_probe_sse_rex_insn)
//   vex256_sib     vmovaps 8(%rdi,%r10,8), %ymm0 with r10 = index   operand base + 8 * index + 8, 32
//   vex128_rip     vmovaps fault_probe_odd_data(%rip), %xmm0        operand fault_probe_odd_data, 16
//   vex256_store   vmovapd %ymm0, (%r11) with r11 = p               operand p, 32
void fault_probe_sse_rex(const void* p);
extern const unsigned char fault_probe_sse_rex_insn[];
void fault_probe_vex256_sib(const void* base, std::size_t index);
void fault_probe_vex128_rip();
void fault_probe_vex256_store(void* p);
extern const unsigned char fault_probe_aligned_begin[];
extern const unsigned char fault_probe_aligned_end[];
// 16-byte aligned address plus 4, in read-only data.
extern const unsigned char fault_probe_odd_data[];

// movaps (%rdi), %xmm0 outside the range above, never registered.
void fault_probe_unregistered_movaps(const void* p);

}  // extern "C"
