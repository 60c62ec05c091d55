// What the Wakepath tests share: a PEI bench, the lock-box page filled as a
// previous boot would, and a record of the status codes reported.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/hw.h"
#include "foundation/pei/services.h"
#include "pei/wakepath/wakepath.h"
#include "pi/ppi/status_code.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

namespace wakepathtest {

inline std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> gCodes;

inline EFI_STATUS EFIAPI RecordCode (const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                                     EFI_STATUS_CODE_VALUE Value, UINT32, const EFI_GUID *,
                                     const EFI_STATUS_CODE_DATA *) {
  gCodes.emplace_back (Type, Value);
  return EFI_SUCCESS;
}

class WakepathBench : public ::testing::Test {
 protected:
  // The lock-box table in guest memory, the boxes' data in RAM above it.
  static constexpr uint64_t kData = 0x200000;

  void SetUp () override {
    gCodes.clear ();
    machine::Current ().Asserts = machine::AssertMode::Continue;
    static EFI_PEI_PROGRESS_CODE_PPI Ppi = {RecordCode};
    static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gEfiPeiStatusCodePpiGuid, &Ppi};
    ASSERT_EQ (PeiLibInstallPpi (&Descriptor), EFI_SUCCESS);
    std::memset (Page (), 0, LOCK_BOX_AREA_SIZE);
    Put32 (LOCK_BOX_AREA_BASE, LOCK_BOX_AREA_SIGNATURE);
    NextData = kData;
    Records = 0;
  }

  uint8_t *Page () { return (uint8_t *) Bench.Ram (LOCK_BOX_AREA_BASE); }
  void Put32 (uint64_t At, uint32_t Value) { std::memcpy (Bench.Ram (At), &Value, 4); }

  // Appends a record; the copy's bytes are placed in fresh RAM unless
  // CopyAddress is given.  Returns the record's guest address.
  uint64_t AddBox (const EFI_GUID &Guid, uint64_t Orig, const std::vector<uint8_t> &Copy, bool InPlace,
                   uint64_t CopyAddress = 0) {
    if (CopyAddress == 0) {
      CopyAddress = NextData;
      if (!Copy.empty ()) std::memcpy (Bench.Ram (CopyAddress), Copy.data (), Copy.size ());
      NextData += (Copy.size () + 0xF) & ~0xFull;
    }
    LOCK_BOX_RECORD Record{Guid, Orig, CopyAddress, (UINT32) Copy.size (),
                           InPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0};
    uint64_t At = LOCK_BOX_AREA_BASE + LOCK_BOX_HEADER_SIZE + Records++ * sizeof (LOCK_BOX_RECORD);
    std::memcpy (Bench.Ram (At), &Record, sizeof Record);
    return At;
  }

  // Room for data the tests place themselves.
  uint64_t Reserve (uint64_t Size) {
    uint64_t At = NextData;
    NextData += (Size + 0xF) & ~0xFull;
    return At;
  }

  bool Reported (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) const {
    for (auto &Code : gCodes) {
      if (Code.first == Type && Code.second == Value) return true;
    }
    return false;
  }

  PeiBench Bench{0x20000, 0x4000000};
  unsigned Records = 0;
  uint64_t NextData = kData;
};

}  // namespace wakepathtest
