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

#ifdef MEMORY_NO_STRING_OPS
#define MEMORY_STRING_OP_THRESHOLD MAX_UINTN
#else
// Below this the start-up cost of a string instruction exceeds the loop's.
#define MEMORY_STRING_OP_THRESHOLD 256
#endif

/** rep movsb upwards. **/
static inline VOID StringMoveForward (UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  __asm__ __volatile__ ("cld\n\trep movsb" : "+D" (Destination), "+S" (Source), "+c" (Length) : : "memory", "cc");
}

/** rep stosb. **/
static inline VOID StringStoreBytes (UINT8 *Destination, UINT8 Value, UINTN Length) {
  __asm__ __volatile__ ("cld\n\trep stosb" : "+D" (Destination), "+c" (Length) : "a" (Value) : "memory", "cc");
}
