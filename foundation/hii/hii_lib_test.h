// Test support for the HII helpers: the library started on a fresh machine
// (foundation/uefi/machine_test.h) with the emulated HII database
// installed, the image's cached HII protocols forgotten, and the IFR reader
// at hand.
#pragma once

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/machine_test.h"
#include "platform/hii/hii.h"
#include "platform/hii/ifr_dump.h"

class HiiLibTest : public LibraryOnMachine {
 protected:
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    hii::Reset ();
    gHiiDatabase = nullptr;
    gHiiString = nullptr;
    gHiiConfigRouting = nullptr;
    mUefiFormBrowser2 = nullptr;
    PoolBefore = Fw->Mem.Pool.size ();
  }
  // The bytes in use of an opcode handle.
  static std::vector<uint8_t> InUse (HII_OPCODE_HANDLE Handle) {
    return std::vector<uint8_t> (Handle->Buffer, Handle->Buffer + Handle->Position);
  }
  // The package list of a handle as the database exports it.
  static std::vector<uint8_t> Exported (EFI_HII_HANDLE Handle) {
    EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
    UINTN Size = 0;
    EXPECT_EQ (Db->ExportPackageLists (Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Out (Size);
    EXPECT_EQ (Db->ExportPackageLists (Db, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *) Out.data ()), EFI_SUCCESS);
    return Out;
  }
  static hii::IfrListing Listing (HII_OPCODE_HANDLE Handle) {
    return hii::DisassembleIfr (Handle->Buffer, Handle->Position);
  }
};
