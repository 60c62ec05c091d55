// The four C memory routines that the compiler itself may call in the
// firmware build (structure copies and clears, large initialisers).  No C
// library is linked there, so the foundation provides them over its own
// memory routines.  The host build uses the system's.
#include "foundation/base/memory.h"

extern "C" {

void *memcpy (void *Destination, const void *Source, size_t Length) {
  return MemCopy (Destination, Source, Length);
}

void *memmove (void *Destination, const void *Source, size_t Length) {
  return MemCopy (Destination, Source, Length);
}

void *memset (void *Buffer, int Value, size_t Length) {
  return MemFillCore (Buffer, Length, (UINT8) Value);
}

int memcmp (const void *First, const void *Second, size_t Length) {
  INTN Difference = MemCompare (First, Second, Length);
  return (Difference < 0) ? -1 : (Difference > 0) ? 1 : 0;
}
}
