// Corewake's self-test record: what the processors' start-up recorded, the
// platform's records through either SEC platform information PPI, and the
// version-2 PPI Corewake installs over the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"
#include "pei/mp/corewake.h"
#include "pi/hob.h"
#include "pi/ppi/sec_platform_information.h"
#include "platform/sec/pei_bench.h"

namespace {

// What the fake platform PPIs answer.
std::vector<uint8_t> gVersion2Bytes;
uint32_t gVersion1Health;

// Follows the usual two-call pattern: a buffer that is too small gets the needed size back, and
// Record is not touched, so a size query may pass null for it.
EFI_STATUS EFIAPI Version2 (const EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  if (*Size < gVersion2Bytes.size ()) {
    *Size = gVersion2Bytes.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  // The bytes go out unchecked, which lets a test serve a record whose count does not match its
  // length.
  std::memcpy (Record, gVersion2Bytes.data (), gVersion2Bytes.size ());
  *Size = gVersion2Bytes.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Version1 (const EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  Record->Uint32 = gVersion1Health;
  *Size = sizeof (*Record);
  return EFI_SUCCESS;
}

EFI_SEC_PLATFORM_INFORMATION2_PPI mVersion2 = {Version2};
EFI_SEC_PLATFORM_INFORMATION_PPI mVersion1 = {Version1};
// Flagged as the end of the list because each descriptor is a list of one.
EFI_PEI_PPI_DESCRIPTOR mVersion2Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiSecPlatformInformation2PpiGuid, &mVersion2};
EFI_PEI_PPI_DESCRIPTOR mVersion1Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiSecPlatformInformationPpiGuid, &mVersion1};

// A platform record of Count 64-byte entries (location, health).
std::vector<uint8_t> PlatformRecord (uint32_t Count, std::vector<std::pair<uint32_t, uint32_t>> Entries) {
  // The length follows Entries and not Count, so the two can disagree: a count of 3 with one entry
  // gives 72 bytes where 200 would be needed.
  std::vector<uint8_t> Bytes (8 + 64 * Entries.size ());
  std::memcpy (Bytes.data (), &Count, 4);
  for (size_t Index = 0; Index < Entries.size (); ++Index) {
    std::memcpy (&Bytes[8 + 64 * Index], &Entries[Index].first, 4);
    std::memcpy (&Bytes[8 + 64 * Index + 8], &Entries[Index].second, 4);
  }
  return Bytes;
}

// Two processors, APIC IDs 0 and 2; the second's start-up recorded BIST 0x10.
struct TwoProcessors {
  CPU_INFO_IN_HOB Info[2] = {{0, 0, 0, 0}, {2, 2, 0x10, 0}};
  CPU_MP_DATA Mp{};
  TwoProcessors () {
    // Points into this same object, so a copy would still refer to the original's Info.
    Mp.CpuInfoInHob = (UINT64) (UINTN) Info;
    Mp.CpuCount = 2;
    // Index 0, with APIC ID 0, is the boot processor; a version-1 health value belongs to it.
    Mp.BspNumber = 0;
  }
};

// The record in the HOB, as (location, health) pairs.
std::vector<std::pair<uint32_t, uint32_t>> HobRecord () {
  std::vector<std::pair<uint32_t, uint32_t>> Out;
  const auto *Hob = (const EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gEfiSecPlatformInformation2PpiGuid);
  if (Hob == nullptr) {
    // An empty result makes the comparison in the test fail instead of reading through a null HOB.
    return Out;
  }
  // The record's data starts right behind the GUID HOB's header.
  const auto *Record = (const COREWAKE_BIST_RECORD *) (Hob + 1);
  for (UINT32 Index = 0; Index < Record->NumberOfCpus; ++Index) {
    Out.push_back ({Record->CpuInstance[Index].CpuLocation, Record->CpuInstance[Index].HealthFlags});
  }
  return Out;
}

// The record the version-2 PPI now installed answers with.
std::vector<uint8_t> Collected (const EFI_PEI_SERVICES **Services) {
  EFI_SEC_PLATFORM_INFORMATION2_PPI *Ppi = nullptr;
  if (EFI_ERROR (PeiLibLocatePpi (&gEfiSecPlatformInformation2PpiGuid, 0, NULL, (VOID **) &Ppi))) {
    return {};
  }
  UINT64 Size = 0;
  // A size of 0 asks for the length; any answer other than "too small" is taken as no record.
  if (Ppi->PlatformInformation2 (Services, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<uint8_t> Bytes (Size);
  EXPECT_EQ (Ppi->PlatformInformation2 (Services, &Size, (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *) Bytes.data ()),
             EFI_SUCCESS);
  return Bytes;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

TEST (CollectBistData, WithoutPlatformRecordsTheStartUpsAreKeptAndCorewakesPpiAnswers) {
  PeiBench Bench (0x40000);
  TwoProcessors Cpus;
  CollectBistData (Bench.Services (), &Cpus.Mp);
  EXPECT_EQ (HobRecord (), (Pairs{{0, 0}, {2, 0x10}}));
  std::string Out = Bench.TakeOutput ();
  EXPECT_NE (Out.find ("Does not find any stored CPU BIST information from PPI!"), std::string::npos);
  EXPECT_NE (Out.find ("  APICID - 0x00000002, BIST - 0x00000010"), std::string::npos);
  std::vector<uint8_t> Bytes = Collected (Bench.Services ());
  ASSERT_EQ (Bytes.size (), 8u + 2 * 64);
  // Byte 80 is the low byte of the second processor's health value: 8 for the count, 64 for the
  // first entry, 8 into the second.
  EXPECT_EQ (Bytes[8 + 64 + 8], 0x10);
}

TEST (CollectBistData, TheVersion1RecordIsTheBootProcessors) {
  PeiBench Bench (0x40000);
  // Differs from the 0 that the boot processor's start-up recorded, so an override is visible; the
  // second processor keeps its own 0x10.
  gVersion1Health = 0x5;
  ASSERT_EQ (PeiLibInstallPpi (&mVersion1Descriptor), EFI_SUCCESS);
  TwoProcessors Cpus;
  CollectBistData (Bench.Services (), &Cpus.Mp);
  EXPECT_EQ (HobRecord (), (Pairs{{0, 5}, {2, 0x10}}));
  EXPECT_EQ (Collected (Bench.Services ()).size (), 8u + 2 * 64) << "Corewake's version-2 PPI is installed";
}

TEST (CollectBistData, Version2RecordsOverrideByLocationAndAShortOneIsReplaced) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Platform;
    Pairs Want;
    bool Replaced;  // Corewake's PPI answers afterwards
  };
  // Entries are matched by location, so their order is free, and a healthy 0 replaces a recorded
  // 0x10. A processor without an entry keeps its start-up value. The platform's PPI stays when its
  // count covers both processors, even if one entry matches neither; it is replaced when it counts
  // only one or when its bytes cannot hold what it claims.
  const Case Cases[] = {
      {"every processor, one failed", PlatformRecord (2, {{2, 0}, {0, 0x7}}), {{0, 7}, {2, 0}}, false},
      {"fewer processors than counted", PlatformRecord (1, {{2, 0x3}}), {{0, 0}, {2, 3}}, true},
      {"an unknown location is ignored", PlatformRecord (2, {{9, 0x3}, {0, 0}}), {{0, 0}, {2, 0x10}}, false},
      {"a count past the bytes is refused", PlatformRecord (3, {{0, 0x7}}), {{0, 0}, {2, 0x10}}, true},
      {"a record shorter than its count field", std::vector<uint8_t> (3, 0xFF), {{0, 0}, {2, 0x10}}, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE (C.What);
    // A new bench for each case, as every pass installs its PPI and builds its HOB again.
    PeiBench Bench (0x40000);
    gVersion2Bytes = C.Platform;
    ASSERT_EQ (PeiLibInstallPpi (&mVersion2Descriptor), EFI_SUCCESS);
    TwoProcessors Cpus;
    CollectBistData (Bench.Services (), &Cpus.Mp);
    EXPECT_EQ (HobRecord (), C.Want);
    // Corewake's record is 136 bytes for two processors, where the platform records it replaces
    // here have 72 or 3.
    EXPECT_EQ (Collected (Bench.Services ()).size (), C.Replaced ? 8u + 2 * 64 : C.Platform.size ());
  }
}

}  // namespace
