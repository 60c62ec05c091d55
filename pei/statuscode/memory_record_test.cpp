// Signalsink behind the real router on a bench foundation: reports land in
// the ring in its HOB, which wraps after 85 records.
#include <gtest/gtest.h>

#include "foundation/pei/hob_lib.h"
#include "pei/statuscode/memory_record.h"
#include "pei/statuscode/router.h"
#include "platform/sec/pei_bench.h"

namespace {

// The ring as it lies in the HOB data: the header first, then the records with no gap that the
// code has to skip. Changes made through a view land in the live ring, not in a copy.
struct RingView {
  MEMORY_STATUSCODE_PACKET_HEADER Header;
  MEMORY_STATUSCODE_RECORD Record[MEMORY_STATUS_CODE_RECORDS];
};

// Finds the ring anew on each call; NULL means that no such HOB exists yet. The length covers the
// GUID HOB header too, so Hob + 1056 is where the search for a second ring starts.
RingView *TheRing () {
  VOID *Hob = PeiHobFirstGuid (&gMemoryStatusCodeRecordGuid);
  if (Hob == NULL) {
    return NULL;
  }
  EXPECT_EQ (((EFI_HOB_GENERIC_HEADER *) Hob)->HobLength, 1056u);
  EXPECT_EQ (PeiHobNextGuid (&gMemoryStatusCodeRecordGuid, (UINT8 *) Hob + 1056), nullptr) << "one ring";
  return (RingView *) ((UINT8 *) Hob + sizeof (EFI_HOB_GUID_TYPE));
}

class SignalsinkTest : public ::testing::Test {
 protected:
  // The router has to run first, since the sink registers its handler with it. The sink's own
  // entry is left to each test, which can then report before it.
  void SetUp () override { ASSERT_EQ (SignalhubPeiEntry (NULL, P ()), EFI_SUCCESS); }
  const EFI_PEI_SERVICES **P () { return Bench.Services (); }
  EFI_STATUS Report (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance = 0) {
    static const EFI_GUID Caller = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    return (*P ())->ReportStatusCode (P (), Type, Value, Instance, &Caller, NULL);
  }
  PeiBench Bench{0x10000};
};

TEST_F (SignalsinkTest, TheEntryCreatesAnEmptyRingAndRecordsOnlyLaterReports) {
  // The router is up but has no handler, so this report succeeds and goes nowhere.
  Report (EFI_PROGRESS_CODE, 0x1111);
  EXPECT_EQ (TheRing (), nullptr);
  ASSERT_EQ (SignalsinkPeiEntry (NULL, P ()), EFI_SUCCESS);
  RingView *R = TheRing ();
  ASSERT_NE (R, nullptr);
  EXPECT_EQ (R->Header.PacketIndex, 0u);
  EXPECT_EQ (R->Header.RecordIndex, 0u);
  EXPECT_EQ (R->Header.MaxRecordsNumber, 85u);

  EXPECT_EQ (Report (EFI_ERROR_CODE, 0x03058002, 7), EFI_SUCCESS);
  EXPECT_EQ (R->Header.RecordIndex, 1u);
  EXPECT_EQ (R->Record[0].CodeType, (UINT32) EFI_ERROR_CODE);
  EXPECT_EQ (R->Record[0].Value, 0x03058002u);
  EXPECT_EQ (R->Record[0].Instance, 7u);
  EXPECT_EQ (R->Record[1].Value, 0u) << "the report before the entry left no record";
}

TEST_F (SignalsinkTest, The86thReportWrapsAndOverwritesTheOldest) {
  ASSERT_EQ (SignalsinkPeiEntry (NULL, P ()), EFI_SUCCESS);
  RingView *R = TheRing ();
  for (UINT32 I = 0; I < 85; I++) {
    Report (EFI_PROGRESS_CODE, 0x100 + I);
  }
  EXPECT_EQ (R->Header.RecordIndex, 0u);
  EXPECT_EQ (R->Header.PacketIndex, 1u);
  EXPECT_EQ (R->Record[84].Value, 0x100u + 84);
  Report (EFI_PROGRESS_CODE, 0xBEEF);
  EXPECT_EQ (R->Record[0].Value, 0xBEEFu);
  EXPECT_EQ (R->Record[1].Value, 0x101u);
  EXPECT_EQ (R->Header.RecordIndex, 1u);
  EXPECT_EQ (R->Header.PacketIndex, 1u);
}

TEST_F (SignalsinkTest, AnIndexPastTheRecordsStartsTheRingOverInsteadOfWritingBeyondIt) {
  ASSERT_EQ (SignalsinkPeiEntry (NULL, P ()), EFI_SUCCESS);
  RingView *R = TheRing ();
  // Both fields are spoiled together: 0xFFFF is below the header's own limit of 0x10000, so a
  // check against that field alone would let the write through.
  R->Header.RecordIndex = 0xFFFF;
  R->Header.MaxRecordsNumber = 0x10000;
  Report (EFI_PROGRESS_CODE, 0x77);
  EXPECT_EQ (R->Record[0].Value, 0x77u);
  EXPECT_EQ (R->Header.RecordIndex, 1u);
}

TEST_F (SignalsinkTest, WithoutRoomForTheRingNothingIsRegistered) {
  VOID *Filler = NULL;
  // Ends when less than a 0x100-byte HOB fits, which is too little for the 1056 bytes of the ring.
  while (!EFI_ERROR ((*P ())->CreateHob (P (), EFI_HOB_TYPE_UNUSED, 0x100, &Filler))) {
  }
  EXPECT_EQ (SignalsinkPeiEntry (NULL, P ()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (TheRing (), nullptr);
  EXPECT_EQ (Report (EFI_PROGRESS_CODE, 1), EFI_SUCCESS);
  EXPECT_EQ (SignalhubUnregister (RecordStatusCodeInMemory), EFI_NOT_FOUND);
}

}  // namespace
