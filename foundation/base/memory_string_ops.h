// The repeated string instructions behind long memory copies and fills.
//
// These are ordinary unprivileged instructions, so both builds use them; on
// processors with fast strings they move whole cache lines per step.  The
// address-sanitizer build cannot see memory touched by inline assembly, so
// there the plain loops do the work and every access stays checked.
#pragma once

#include "uefi/types.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_NO_STRING_OPS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_NO_STRING_OPS 1
#endif

// From these lengths on the string instruction beats the 8-byte loops.
// Measured with bench/memory on the release preset (the loops compiled as
// for an image): rep movsb and rep stosb pay a start-up cost that the loops
// win back below about 512 bytes, and at 512 both take the same time;
// repe cmpsb starts about 30 ns late but then runs several times as fast
// as the 128-byte XOR loop (which is bound by its loads), so it wins from
// about 2 KiB (40 against 37 ns at 1.75 KiB, 42 against 42 at 2 KiB, 46
// against 53 at 2.5 KiB).  Its 8-byte form, repe cmpsq, takes eight times
// as long as repe cmpsb here, so the bulk is never compared by words.
#ifdef MEMORY_NO_STRING_OPS
#define MEMORY_STRING_OP_THRESHOLD MAX_UINTN
#define MEMORY_STRING_COMPARE_THRESHOLD MAX_UINTN
#else
#define MEMORY_STRING_OP_THRESHOLD 512
#define MEMORY_STRING_COMPARE_THRESHOLD 2048
#endif

/** rep movsb upwards. **/
static inline VOID StringMoveForward (UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  __asm__ __volatile__ ("cld\n\trep movsb" : "+D" (Destination), "+S" (Source), "+c" (Length) : : "memory", "cc");
}

/** rep stosb. **/
static inline VOID StringStoreBytes (UINT8 *Destination, UINT8 Value, UINTN Length) {
  __asm__ __volatile__ ("cld\n\trep stosb" : "+D" (Destination), "+c" (Length) : "a" (Value) : "memory", "cc");
}

/**
  repe cmpsb over Length bytes (Length > 0).  Returns the difference of the
  first differing bytes as unsigned values, or 0 when all are equal.
**/
static inline INTN StringCompareBytes (const UINT8 *First, const UINT8 *Second, UINTN Length) {
  BOOLEAN Differ;
  __asm__ __volatile__ ("cld\n\trepe cmpsb"
                        : "+S" (First), "+D" (Second), "+c" (Length), "=@ccne" (Differ)
                        :
                        : "memory");
  // Both pointers stop one past the last bytes compared.
  return Differ ? (INTN) First[-1] - (INTN) Second[-1] : 0;
}
