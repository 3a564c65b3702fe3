// The consumer's own library named `simd`.
int OwnSimdAnswer() { return 42; }
