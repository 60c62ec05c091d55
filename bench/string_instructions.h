// The bare string instructions, as baselines: the limit of a copy, fill or
// compare without vector registers, and where the memory routines switch to
// them.
#pragma once

#include <cstddef>
#include <cstdint>

inline void RepMovsb (uint8_t *To, const uint8_t *From, size_t Count) {
  __asm__ __volatile__ ("rep movsb" : "+D" (To), "+S" (From), "+c" (Count) : : "memory");
}

inline void RepStosb (uint8_t *To, uint8_t Value, size_t Count) {
  __asm__ __volatile__ ("rep stosb" : "+D" (To), "+c" (Count) : "a" (Value) : "memory");
}

// Bytes left uncompared (0 when the ranges are equal).
inline size_t RepeCmpsb (const uint8_t *A, const uint8_t *B, size_t Count) {
  __asm__ __volatile__ ("repe cmpsb" : "+S" (A), "+D" (B), "+c" (Count) : : "memory", "cc");
  return Count;
}
