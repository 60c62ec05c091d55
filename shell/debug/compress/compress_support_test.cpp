// A boot-services table with only the pool, installed as gBS by Reset: blocks
// come from the host heap, each allocation is numbered and recorded, and the
// numbers a test names fail.  And the two-call compression the tests share.
#include "shell/debug/compress/compress_support_test.h"

#include <gtest/gtest.h>

#include "foundation/base/fake_firmware_test.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/debug/compress/compress.h"

namespace test_pool {
namespace {

EFI_BOOT_SERVICES gFakeBs;
std::set<void *> gBlocks;

EFI_STATUS EFIAPI FakeAllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Pool &P = Current ();
  P.Calls++;
  P.Sizes.push_back (Size);
  if (P.FailCalls.count (P.Calls) != 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = fake_firmware::HeapBlock (gBlocks, Size);  // PoolAllocZeroed must clear it
  P.Outstanding = gBlocks.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool (VOID *Buffer) {
  if (!fake_firmware::FreeHeapBlock (gBlocks, Buffer)) {
    return EFI_INVALID_PARAMETER;
  }
  Current ().Outstanding = gBlocks.size ();
  return EFI_SUCCESS;
}

}  // namespace

Pool &Current () {
  static Pool Instance;
  return Instance;
}

Pool &Reset () {
  gFakeBs.AllocatePool = FakeAllocatePool;
  gFakeBs.FreePool = FakeFreePool;
  gBS = &gFakeBs;
  Current () = Pool ();
  Current ().Outstanding = gBlocks.size ();
  return Current ();
}

}  // namespace test_pool

namespace compress_test {

std::vector<uint8_t> CompressWhole (const std::vector<uint8_t> &Input) {
  UINT64 Size = 0;
  EFI_STATUS Status = UefiCompress (Input.data (), Input.size (), NULL, &Size);
  EXPECT_EQ (Status, EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Output (Size);
  UINT64 Capacity = Size;
  Status = UefiCompress (Input.data (), Input.size (), Output.data (), &Capacity);
  EXPECT_EQ (Status, EFI_SUCCESS);
  EXPECT_EQ (Capacity, Size);
  return Output;
}

}  // namespace compress_test
