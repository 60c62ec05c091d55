// The routines clang calls on its own for the firmware target: block copies
// and fills of structures and arrays become memcpy, memmove and memset calls,
// and comparisons of known-size blocks may become memcmp.  No C library is
// linked into an image, so the foundation provides them.  Product code calls
// the foundation's memory routines, never these.
//
// Each is written so the compiler cannot recognise it as its own idiom and
// turn the body back into a call to itself: the copies and the fill are the
// string instructions, and memcmp is compiled with the builtins disabled.
#include <stddef.h>

#include "base/hw.h"

extern "C" {

void *memcpy (void *Destination, const void *Source, size_t Count) {
  void *Result = Destination;
  __asm__ __volatile__ ("cld\n\trep movsb" : "+D" (Destination), "+S" (Source), "+c" (Count) : : "memory", "cc");
  return Result;
}

// Overlapping blocks whose destination lies above the source are copied from
// the last byte down, so no source byte is overwritten before it is read.
void *memmove (void *Destination, const void *Source, size_t Count) {
  void *Result = Destination;
  unsigned char *To = (unsigned char *) Destination;
  const unsigned char *From = (const unsigned char *) Source;
  if ((To <= From) || (To - From >= (ptrdiff_t) Count)) {
    __asm__ __volatile__ ("cld\n\trep movsb" : "+D" (To), "+S" (From), "+c" (Count) : : "memory", "cc");
  } else if (Count != 0) {
    To += Count - 1;
    From += Count - 1;
    __asm__ __volatile__ ("std\n\trep movsb\n\tcld" : "+D" (To), "+S" (From), "+c" (Count) : : "memory", "cc");
  }
  return Result;
}

void *memset (void *Destination, int Value, size_t Count) {
  void *Result = Destination;
  __asm__ __volatile__ ("cld\n\trep stosb" : "+D" (Destination), "+c" (Count) : "a" (Value) : "memory", "cc");
  return Result;
}

__attribute__ ((no_builtin)) int memcmp (const void *Left, const void *Right, size_t Count) {
  const unsigned char *A = (const unsigned char *) Left;
  const unsigned char *B = (const unsigned char *) Right;
  for (size_t Index = 0; Index < Count; Index++) {
    if (A[Index] != B[Index]) {
      return (int) A[Index] - (int) B[Index];
    }
  }
  return 0;
}

// The Microsoft C++ ABI fills the vtable slot of a pure virtual function with
// this routine.  Reaching it is a programming error with no caller to report
// to, so the image waits for a debugger.
void _purecall (void) {
  volatile UINTN Release = 0;
  CpuDeadLoop (&Release);
}
}
