// A vector kernel whose operand alignment is chosen at run time, with its
// operands in stack blocks of that alignment.
//
// The program picks AVX (256-bit loads, operands aligned to 32 bytes) when the
// processor and the system support it, and SSE (128-bit loads, 16 bytes)
// otherwise or when asked with the argument "sse". Both kernels use the
// aligned load instructions, which fault on a misaligned operand, so every
// result printed here was computed on blocks of the right alignment.
//
//   aligned_kernel [avx|sse]
//
// Prints what it did and "ok" on success; exits 1 when a result is wrong.
#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "stack/alloca.h"

namespace {

// The kernels: the dot product of n floats (n a multiple of 8) at x and y.
using DotKernel = float (*)(const float* x, const float* y, unsigned n);

[[gnu::target("avx")]] float DotAvx(const float* x, const float* y, unsigned n) {
  __m256 sum = _mm256_setzero_ps();
  for (unsigned i = 0; i < n; i += 8)
    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_load_ps(x + i), _mm256_load_ps(y + i)));
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

float DotSse(const float* x, const float* y, unsigned n) {
  __m128 sum = _mm_setzero_ps();
  for (unsigned i = 0; i < n; i += 4) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(x + i), _mm_load_ps(y + i)));
  const __m128 pair = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

struct Choice {
  DotKernel dot;
  unsigned alignment;  // what the kernel's loads need
  const char* name;
};

// Small integers, so that every sum is exact in single precision.
float X(unsigned i) { return static_cast<float>(i % 7 + 1); }
float Y(unsigned i) { return static_cast<float>(i % 5 + 1); }

double Expected(unsigned n) {
  double sum = 0;
  for (unsigned i = 0; i < n; ++i) sum += static_cast<double>(X(i)) * Y(i);
  return sum;
}

// The routines that call stack::_alloca ("owners"): each begins with
// ALLOCA_FRAME(), is declared ALLOCA_OWNER, is compiled with
// alloca64::caller_options, and passes at most four arguments, all in
// registers, to what it calls while a block is live (stack/alloca.h).

// Two blocks of n floats at the kernel's alignment, filled and multiplied.
// Returns the dot product, or -1 when a block is not aligned as asked.
ALLOCA_OWNER double DotOnStack(const Choice* kernel, unsigned n) {
  ALLOCA_FRAME();
  auto* x = static_cast<float*>(stack::_alloca(n * sizeof(float), kernel->alignment, nullptr));
  auto* y = static_cast<float*>(stack::_alloca(n * sizeof(float), kernel->alignment, nullptr));
  if (reinterpret_cast<std::uintptr_t>(x) % kernel->alignment != 0 ||
      reinterpret_cast<std::uintptr_t>(y) % kernel->alignment != 0)
    return -1;
  for (unsigned i = 0; i < n; ++i) {
    x[i] = X(i);
    y[i] = Y(i);
  }
  return kernel->dot(x, y, n);
}

// Rounds of the same work, each releasing its blocks with _alloca_release:
// the rounds together take far more than the stack holds, and every round's
// first block lies where the first round's did. Returns the number of
// rounds whose result or address differed.
ALLOCA_OWNER unsigned ReleasedRounds(const Choice* kernel, unsigned n, unsigned rounds) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  void* first = nullptr;
  unsigned wrong = 0;
  const double expected = Expected(n);
  for (unsigned r = 0; r < rounds; ++r) {
    auto* x = static_cast<float*>(stack::_alloca(n * sizeof(float), kernel->alignment, &total));
    auto* y = static_cast<float*>(stack::_alloca(n * sizeof(float), kernel->alignment, &total));
    for (unsigned i = 0; i < n; ++i) {
      x[i] = X(i);
      y[i] = Y(i);
    }
    if (r == 0) first = x;
    if (x != first || kernel->dot(x, y, n) != expected) ++wrong;
    stack::_alloca_release(&total);  // both blocks end; total is 0 again
  }
  return wrong;
}

// A block larger than any stack here: refused with rtl::StackOverflow
// before the stack pointer moves. Nothing needs installing for that.
ALLOCA_OWNER std::uintptr_t OneHugeBlock(std::uint32_t size) {
  ALLOCA_FRAME();
  return reinterpret_cast<std::uintptr_t>(stack::_alloca(size, 64, nullptr));
}

bool Check(bool good, const char* what) {
  std::printf("%s: %s\n", good ? "ok" : "WRONG", what);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  const Choice avx{DotAvx, 32, "AVX"};
  const Choice sse{DotSse, 16, "SSE"};
  __builtin_cpu_init();
  const bool has_avx = __builtin_cpu_supports("avx");
  const Choice* kernel = has_avx ? &avx : &sse;
  if (argc > 1 && std::strcmp(argv[1], "sse") == 0) kernel = &sse;
  if (argc > 1 && std::strcmp(argv[1], "avx") == 0) {
    if (!has_avx) {
      std::printf("this processor (or system) has no AVX\n");
      return 1;
    }
    kernel = &avx;
  }
  std::printf("kernel: %s, operands aligned to %u bytes (chosen at run time)\n", kernel->name, kernel->alignment);

  bool good = true;
  const unsigned n = 1000;
  const double expected = Expected(n);
  const double dot = DotOnStack(kernel, n);
  std::printf("dot product of %u floats in two stack blocks: %.1f (expected %.1f)\n", n, dot, expected);
  good &= Check(dot == expected, "the blocks were aligned and the kernel's result is exact");

  const unsigned rounds = 2000;  // 2000 x 8000 bytes: far more than the stack
  const unsigned wrong = ReleasedRounds(kernel, n, rounds);
  std::printf("%u rounds of two blocks, each released with _alloca_release: %u wrong\n", rounds, wrong);
  good &= Check(wrong == 0, "every round had the first round's address and result");

  try {
    OneHugeBlock(64u << 20);
    good &= Check(false, "a 64 MiB block was refused");
  } catch (const rtl::StackOverflow& e) {
    std::printf("a 64 MiB block: %s\n", e.what());
    good &= Check(true, "a 64 MiB block was refused");
  }

  // A new thread's stack is found the same way, on its first call.
  double on_thread = 0;
  std::thread([&] { on_thread = DotOnStack(kernel, n); }).join();
  good &= Check(on_thread == expected, "the same product on a new thread");

  std::printf("%s\n", good ? "ok" : "FAILED");
  return good ? 0 : 1;
}
