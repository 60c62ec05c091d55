// A boot-services table with just the pool, installed as gBS before any
// test runs: blocks come from the host heap, every one is tracked, and an
// allocation can be made to fail.
#include <cstdlib>
#include <cstring>
#include <set>

#include "foundation/uefi/uefi_lib.h"
#include "net/ip/netlib/pool_accounting_test.h"

namespace {

std::set<void *> gBlocks;
long gFailAfter = -1;
EFI_BOOT_SERVICES gFakeBs;

EFI_STATUS EFIAPI FakeAllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (gFailAfter == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (gFailAfter > 0) {
    gFailAfter--;
  }
  *Buffer = std::malloc (Size == 0 ? 1 : Size);
  std::memset (*Buffer, 0xAF, Size);
  gBlocks.insert (*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool (VOID *Buffer) {
  if (gBlocks.erase (Buffer) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  std::free (Buffer);
  return EFI_SUCCESS;
}

const bool gInstalled = [] {
  gFakeBs.AllocatePool = FakeAllocatePool;
  gFakeBs.FreePool = FakeFreePool;
  if (gBS == nullptr) {
    gBS = &gFakeBs;
  }
  return true;
}();

}  // namespace

namespace netlib_test {

long LivePoolBlocks () { return (long) gBlocks.size (); }
void FailPoolAfter (long Count) { gFailAfter = Count; }

}  // namespace netlib_test
