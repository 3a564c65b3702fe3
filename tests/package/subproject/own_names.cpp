// A program of the consumer's over its own targets `stack` and `simd`.
#include <cstdio>

int OwnSimdAnswer();

int main() {
  std::printf("own simd: %d\n", OwnSimdAnswer());
  return OwnSimdAnswer() == 42 ? 0 : 1;
}
