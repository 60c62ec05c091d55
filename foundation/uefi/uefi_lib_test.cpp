// Library start-up, pool wrappers, table lookup and configuration-database
// access over a small stand-in of the boot services.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/base/fake_firmware_test.h"
#include "foundation/uefi/uefi_lib.h"
#include "pi/hob.h"
#include "platform/machine/machine.h"

namespace {

// A boot-services stand-in: the shared host-heap pool (every block tracked,
// an allocation that can be made to fail) and LocateProtocol over a fixed
// list.
struct FakeFirmware : fake_firmware::Pool {
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  EFI_CONFIGURATION_TABLE Tables[2]{};
  EFI_HOB_GENERIC_HEADER HobEnd{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof (EFI_HOB_GENERIC_HEADER), 0};
  UINT64 DxeServices[8]{};
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL Utilities{};
  PCD_PROTOCOL Pcd{};
  bool HavePcd = true;
};

// EFIAPI service functions take no context argument, so the fakes reach the running test's
// firmware through this pointer. It has to be set before a fake that reads it is called.
FakeFirmware *Fw;

// Picks the interface by comparing GUIDs and knows two protocols. Any other GUID, or the
// configuration database while HavePcd is false, gives a NULL interface and EFI_NOT_FOUND, as the
// real service does.
EFI_STATUS EFIAPI FakeLocateProtocol (const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (std::memcmp (Protocol, &gEfiDevicePathUtilitiesProtocolGuid, sizeof (EFI_GUID)) == 0) {
    *Interface = &Fw->Utilities;
    return EFI_SUCCESS;
  }
  if (Fw->HavePcd && std::memcmp (Protocol, &gPcdProtocolGuid, sizeof (EFI_GUID)) == 0) {
    *Interface = &Fw->Pcd;
    return EFI_SUCCESS;
  }
  *Interface = NULL;
  return EFI_NOT_FOUND;
}

// Each getter derives its answer from the token in its own way, so a wrapper that took the wrong
// slot would show: token 4 gives 12 through Get32 but 5 through Get16. Token 5 here has only bit
// 51 set, which a cut to 32 bits would turn into 0.
UINT64 EFIAPI FakeGet64 (UINTN Token) { return Token == 5 ? 0x0008000000000000ULL : 0; }
UINT32 EFIAPI FakeGet32 (UINTN Token) { return (UINT32) Token * 3; }
UINT16 EFIAPI FakeGet16 (UINTN Token) { return (UINT16) (Token + 1); }
BOOLEAN EFIAPI FakeGetBool (UINTN Token) { return Token == 7; }
UINT32 LastSet32;
EFI_STATUS EFIAPI FakeSet32 (UINTN Token, UINT32 Value) {
  LastSet32 = Value;
  // Token 9 is refused so that a test can see the wrapper hand the status back.
  return Token == 9 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

class UefiLib : public testing::Test {
 protected:
  FakeFirmware F;
  void SetUp () override {
    machine::Reset ();
    Fw = &F;
    fake_firmware::InstallPool (F, F.Bs);
    F.Bs.LocateProtocol = FakeLocateProtocol;
    F.Pcd.Get16 = FakeGet16;
    F.Pcd.Get32 = FakeGet32;
    F.Pcd.Get64 = FakeGet64;
    F.Pcd.GetBool = FakeGetBool;
    F.Pcd.Set32 = FakeSet32;
    F.Tables[0] = {gEfiHobListGuid, &F.HobEnd};
    F.Tables[1] = {gEfiDxeServicesTableGuid, F.DxeServices};
    F.St.BootServices = &F.Bs;
    F.St.RuntimeServices = &F.Rt;
    F.St.NumberOfTableEntries = 2;
    F.St.ConfigurationTable = F.Tables;
    // Start-up comes last because it copies the service pointers out of St and calls
    // LocateProtocol, so the tables above must already be filled in.
    LibraryStart ((EFI_HANDLE) 0x1000, &F.St);
  }
  // A block still tracked here fails the test, which is why the tests free even the buffers they
  // only look at.
  void TearDown () override { EXPECT_TRUE (F.Blocks.empty ()) << "pool leaked"; }
};

TEST_F (UefiLib, LibraryStartCachesTablesAndLocatesRequiredServices) {
  EXPECT_EQ (gImageHandle, (EFI_HANDLE) 0x1000);
  EXPECT_EQ (gST, &F.St);
  EXPECT_EQ (gBS, &F.Bs);
  EXPECT_EQ (gRT, &F.Rt);
  EXPECT_EQ (mDevicePathLibDevicePathUtilities, &F.Utilities);
  // The PI tables are found without being required, and kept.
  EXPECT_EQ ((VOID *) gDS, (VOID *) F.DxeServices);
  EXPECT_EQ ((VOID *) DxeServicesGet (), (VOID *) F.DxeServices);
  EXPECT_EQ ((VOID *) gDS, (VOID *) F.DxeServices);
  EXPECT_EQ (HobListGet (), &F.HobEnd);
  // With the tables hidden, a fresh lookup would find nothing, so the next two answers can only
  // come from the remembered pointers.
  F.St.NumberOfTableEntries = 0;
  EXPECT_EQ ((VOID *) DxeServicesGet (), (VOID *) F.DxeServices);
  EXPECT_EQ (HobListGet (), &F.HobEnd);
}

// A UEFI-only platform has neither PI table: the start-up does not look,
// and an image that asks for one still stops at the assertion.
TEST_F (UefiLib, WithoutPiTablesTheStartUpPassesAndTheFirstUseAsserts) {
  // Continue mode records an assertion and goes on, so the NULL results behind it can be checked
  // as well.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  F.St.NumberOfTableEntries = 0;
  // SetUp already started the library with both tables present. This second start has to replace
  // the gDS found then, or DxeServicesGet would still return it.
  LibraryStart ((EFI_HANDLE) 0x1000, &F.St);
  EXPECT_TRUE (machine::Current ().Assertions.empty ());
  EXPECT_EQ (DxeServicesGet (), nullptr);
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  EXPECT_EQ (machine::Current ().Assertions.back ().Expression, "gDS != ((void *) 0)");
  EXPECT_EQ (HobListGet (), nullptr);
  EXPECT_EQ (machine::Current ().Assertions.back ().Expression, "mHobList != ((void *) 0)");
}

TEST_F (UefiLib, PoolAllocZeroedAndCopyFillTheBlock) {
  // 33 bytes are not a whole number of 8-byte words, so the loop also checks an odd last byte.
  UINT8 *Zeroed = (UINT8 *) PoolAllocZeroed (33);
  ASSERT_NE (Zeroed, nullptr);
  for (int I = 0; I < 33; I++) {
    EXPECT_EQ (Zeroed[I], 0);
  }
  const char Source[] = "copied bytes";
  char *Copy = (char *) PoolAllocCopy (sizeof (Source), Source);
  ASSERT_NE (Copy, nullptr);
  EXPECT_STREQ (Copy, Source);
  PoolFree (Zeroed);
  PoolFree (Copy);
}

TEST_F (UefiLib, PoolAllocationFailureGivesNull) {
  // Setting FailAllocation to the present count makes the next allocation fail. It is set again
  // before each call because each one needs its own failure.
  F.FailAllocation = F.Allocations;
  EXPECT_EQ (PoolAlloc (8), nullptr);
  F.FailAllocation = F.Allocations;
  EXPECT_EQ (PoolAllocZeroed (8), nullptr);
  F.FailAllocation = F.Allocations;
  EXPECT_EQ (PoolAllocCopy (2, "x"), nullptr);
}

TEST_F (UefiLib, PoolReallocKeepsThePrefixZeroesTheRestAndFreesTheOld) {
  struct Row {
    const char *Note;
    UINTN OldSize, NewSize;
  };
  // Growing from 4 to 10 must give 1, 2, 3, 4 and six zeros; shrinking from 10 to 4 must give 1 to
  // 4 without touching a byte past the new end.
  constexpr Row Rows[] = {
    {"grow", 4, 10},
    {"shrink", 10, 4},
    {"same size", 6, 6},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    UINT8 *Old = (UINT8 *) PoolAlloc (R.OldSize);
    for (UINTN I = 0; I < R.OldSize; I++) {
      // The pattern starts at 1, so a copied byte can't be mistaken for a zeroed one.
      Old[I] = (UINT8) (I + 1);
    }
    UINT8 *New = (UINT8 *) PoolRealloc (R.OldSize, R.NewSize, Old);
    ASSERT_NE (New, nullptr);
    // The old block must have left the pool's tracking, which shows that PoolRealloc freed it.
    EXPECT_EQ (F.Blocks.count (Old), 0u);
    for (UINTN I = 0; I < R.NewSize; I++) {
      EXPECT_EQ (New[I], I < R.OldSize ? I + 1 : 0);
    }
    PoolFree (New);
  }
}

TEST_F (UefiLib, PoolReallocFailureKeepsTheOldBuffer) {
  UINT8 *Old = (UINT8 *) PoolAlloc (4);
  F.FailAllocation = F.Allocations;
  EXPECT_EQ (PoolRealloc (4, 8, Old), nullptr);
  // The old block is still tracked after the failure, so the caller still owns it and frees it
  // below.
  EXPECT_EQ (F.Blocks.count (Old), 1u);
  PoolFree (Old);
}

TEST_F (UefiLib, PoolReallocOfNullIsAFreshZeroedBlock) {
  // With no old buffer there is nothing to copy or free, and the call acts as a zeroed allocation.
  UINT8 *New = (UINT8 *) PoolRealloc (0, 3, NULL);
  ASSERT_NE (New, nullptr);
  EXPECT_EQ (New[0] | New[1] | New[2], 0);
  PoolFree (New);
}

TEST_F (UefiLib, FreeOfUnknownBlockIsAnAssertion) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  int NotPool;
  // A stack address is not a block of the pool, so the free returns an error status, and that
  // trips the assertion.
  PoolFree (&NotPool);
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  // The text is the expanded error check: an error status has its top bit set, so it is negative
  // when read as a signed number.
  EXPECT_EQ (machine::Current ().Assertions.back ().Expression, "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
}

TEST_F (UefiLib, PcdAccessUsesTheProtocolSlots) {
  EXPECT_EQ (LibPcdGet64 (5), 0x0008000000000000ULL);
  EXPECT_EQ (LibPcdGet32 (4), 12u);
  EXPECT_EQ (LibPcdGet16 (1), 2);
  EXPECT_TRUE (LibPcdGetBool (7));
  EXPECT_EQ (LibPcdSet32 (3, 77), EFI_SUCCESS);
  EXPECT_EQ (LastSet32, 77u);
  EXPECT_EQ (LibPcdSet32 (9, 1), EFI_INVALID_PARAMETER);
}

// The statement runs in a child process, so pointing Fw and gBS at a local object there does not
// disturb the other tests. HavePcd is false, so LocateProtocol fails and the required lookup ends
// the process.
TEST (UefiLibPcd, MissingPcdProtocolIsAnAssertion) {
  EXPECT_EXIT (
    {
      FakeFirmware F;
      Fw = &F;
      F.HavePcd = false;
      F.Bs.LocateProtocol = FakeLocateProtocol;
      gBS = &F.Bs;
      (void) PcdProtocolGet ();
    },
    testing::ExitedWithCode (134), "pcd.cpp.*!\\(\\(\\(INTN\\)\\(RETURN_STATUS\\)\\(Status\\)\\) < 0\\)");
}

TEST_F (UefiLib, ConfigTableFindClearsTheOutputWhenAbsent) {
  // Starting from a non-NULL value shows that a failed lookup clears the output itself.
  VOID *Table = (VOID *) 1;
  const EFI_GUID Absent = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ (ConfigTableFind (&Absent, &Table), EFI_NOT_FOUND);
  EXPECT_EQ (Table, nullptr);
  EXPECT_EQ (ConfigTableFind (&gEfiHobListGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ (Table, &F.HobEnd);
}

// HOB lists built by hand: {type, length} headers and GUID HOBs.
TEST_F (UefiLib, HobNextGuidFindsTheGuidHobAndStopsOnShortHobs) {
  const EFI_GUID Wanted = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  const EFI_GUID Other = {0x99999999, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  alignas (8) UINT8 List[128] = {};
  // Writes an 8-byte header at the given offset and, when a name is given, the GUID right behind
  // it; a GUID HOB therefore needs at least 24 bytes. The length is only what the header claims,
  // which lets the cases below build malformed lists.
  auto Put = [&] (UINTN At, UINT16 Type, UINT16 Length, const EFI_GUID *Name) {
    EFI_HOB_GENERIC_HEADER H{Type, Length, 0};
    std::memcpy (List + At, &H, sizeof H);
    if (Name) {
      std::memcpy (List + At + 8, Name, sizeof (EFI_GUID));
    }
  };
  // valid: handoff, other GUID, wanted GUID, end
  Put (0, EFI_HOB_TYPE_HANDOFF, 16, nullptr);
  // Each offset is the previous one plus its length: 16 + 32 = 48 for the wanted HOB, then 48 + 24
  // = 72 for the end marker.
  Put (16, EFI_HOB_TYPE_GUID_EXTENSION, 32, &Other);
  Put (48, EFI_HOB_TYPE_GUID_EXTENSION, 24, &Wanted);
  Put (72, EFI_HOB_TYPE_END_OF_HOB_LIST, 8, nullptr);
  EXPECT_EQ (HobNextGuid (&Wanted, List), List + 48);
  // Starting at the end marker finds nothing, since the search never looks back before HobStart.
  EXPECT_EQ (HobNextGuid (&Wanted, List + 72), nullptr);

  // malformed: a zero-length HOB before the wanted one ends the walk
  Put (16, EFI_HOB_TYPE_GUID_EXTENSION, 0, &Other);
  // A length of 0 would leave the walk on the same HOB forever, so it has to stop although the
  // wanted HOB still stands at 48.
  EXPECT_EQ (HobNextGuid (&Wanted, List), nullptr);
  // a GUID HOB too short to hold its name is skipped, not read
  Put (16, EFI_HOB_TYPE_GUID_EXTENSION, 8, nullptr);
  // The short HOB at 16 is a bare header, so its length of 8 leads the walk straight to the wanted
  // one at 24.
  Put (24, EFI_HOB_TYPE_GUID_EXTENSION, 24, &Wanted);
  Put (48, EFI_HOB_TYPE_END_OF_HOB_LIST, 8, nullptr);
  EXPECT_EQ (HobNextGuid (&Wanted, List), List + 24);
}

}  // namespace
