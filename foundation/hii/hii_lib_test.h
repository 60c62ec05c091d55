// Test support for the HII helpers: a fresh emulated DXE side with the HII
// database, the image globals pointing at it, the cached protocols
// forgotten, and a leak check of the pool at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "platform/hii/ifr_dump.h"
#include "platform/machine/machine.h"

class HiiLibTest : public testing::Test {
 protected:
  size_t PoolBefore = 0;
  void SetUp () override {
    machine::Reset ();
    dxe::Reset ();
    hii::Reset ();
    dxe::Firmware &Fw = dxe::Current ();
    gImageHandle = Fw.HostImage;
    gST = &Fw.SystemTable;
    gBS = Fw.SystemTable.BootServices;
    gRT = Fw.SystemTable.RuntimeServices;
    gHiiDatabase = nullptr;
    gHiiString = nullptr;
    gHiiConfigRouting = nullptr;
    mUefiFormBrowser2 = nullptr;
    PoolBefore = Fw.Mem.Pool.size ();
  }
  void TearDown () override {
    EXPECT_EQ (dxe::Current ().Mem.Pool.size (), PoolBefore) << "pool blocks left over";
  }
  // The bytes in use of an opcode handle.
  static std::vector<uint8_t> Bytes (HII_OPCODE_HANDLE Handle) {
    return std::vector<uint8_t> (Handle->Buffer, Handle->Buffer + Handle->Position);
  }
  static hii::IfrListing Listing (HII_OPCODE_HANDLE Handle) {
    return hii::DisassembleIfr (Handle->Buffer, Handle->Position);
  }
  // Assertions return so the fallbacks after them can be checked.
  static void ContinueAfterAssertions () { machine::Current ().Asserts = machine::AssertMode::Continue; }
  static std::vector<std::string> AssertionTexts () {
    std::vector<std::string> Texts;
    for (const auto &A : machine::Current ().Assertions) {
      Texts.push_back (A.Expression);
    }
    return Texts;
  }
};
