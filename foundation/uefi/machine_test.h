// Test support for foundation routines that run on the emulated DXE machine:
// a fresh machine per test, the library started as an image would start it,
// and a check that the test returned every pool block it was given.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/uefi/uefi_lib.h"
#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"

class LibraryOnMachine : public testing::Test {
 protected:
  dxe::Firmware *Fw = nullptr;
  size_t PoolBefore = 0;

  void SetUp () override {
    machine::Reset ();
    dxe::Reset ();
    Fw = &dxe::Current ();
    LibraryStart (Fw->HostImage, &Fw->SystemTable);
    PoolBefore = Fw->Mem.Pool.size ();
  }
  void TearDown () override { EXPECT_EQ (Fw->Mem.Pool.size (), PoolBefore) << "pool left allocated"; }

  // Lets assertions return so the code after them runs.
  static void ContinueAfterAssertions () { machine::Current ().Asserts = machine::AssertMode::Continue; }
  static std::vector<std::string> AssertionTexts () {
    std::vector<std::string> Out;
    for (const auto &A : machine::Current ().Assertions) {
      Out.push_back (A.Expression);
    }
    return Out;
  }
  // Makes the next Count allocations (pool and pages) fail.
  void FailAllocations (uint64_t Count = 1, uint64_t After = 0) {
    Fw->Mem.InjectFailureAt = Fw->Mem.Allocations + 1 + After;
    Fw->Mem.InjectFailureCount = Count;
  }

  static std::string Narrow (const CHAR16 *Text) {
    std::string Out;
    for (; Text != nullptr && *Text != 0; ++Text) {
      Out.push_back (*Text < 0x80 ? (char) *Text : '?');
    }
    return Out;
  }
  static std::vector<uint8_t> Bytes (const void *Data, size_t Size) {
    return std::vector<uint8_t> ((const uint8_t *) Data, (const uint8_t *) Data + Size);
  }
};
