// Pool and memory routines for the compressor's unit tests, with failure
// injection by allocation number.
#include "shell/debug/compress/compress_test_pool.h"

#include <cstdlib>
#include <cstring>

#include "shell/debug/compress/compress_support.h"

namespace test_pool {

Pool &Current () {
  static Pool Instance;
  return Instance;
}

Pool &Reset () {
  // Assigns in place, so references handed out earlier stay valid; call it with no block
  // outstanding, since the count restarts at zero.
  Current () = Pool ();
  return Current ();
}

}  // namespace test_pool

VOID *EFIAPI PoolAllocZeroed (UINTN Size) {
  test_pool::Pool &P = test_pool::Current ();
  P.Calls++;
  P.Sizes.push_back (Size);
  // Calls is already incremented, so FailCalls = {1} fails the first request.
  if (P.FailCalls.count (P.Calls) != 0) {
    return NULL;
  }
  P.Outstanding++;
  return std::calloc (1, Size);
}

VOID EFIAPI PoolFree (VOID *Buffer) {
  // Counts every call, so pass only non-null blocks from PoolAllocZeroed.
  test_pool::Current ().Outstanding--;
  std::free (Buffer);
}

VOID *EFIAPI MemCopy (VOID *Destination, const VOID *Source, UINTN Length) {
  // memmove allows the ranges to overlap.
  return std::memmove (Destination, Source, Length);
}

VOID *EFIAPI MemZero (VOID *Buffer, UINTN Length) {
  return std::memset (Buffer, 0, Length);
}
