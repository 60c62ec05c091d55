// The status-code router on a bench foundation: reports through the
// foundation's service reach the registered handlers table by table, slots
// are chosen and reused as the tables fill, and the tables are GUID HOBs.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/pei/hob_lib.h"
#include "pei/statuscode/router.h"
#include "platform/sec/pei_bench.h"

namespace {

// Handlers that record which of them ran, in order.  Distinct addresses
// need distinct functions: one template instance per handler number.
std::vector<int> gCalls;
// SetUp does not reset this, so it means something only after a handler has run in the same test.
EFI_STATUS_CODE_VALUE gLastValue;

template <int N>
EFI_STATUS EFIAPI Handler (const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE Value, UINT32,
                           const EFI_GUID *, const EFI_STATUS_CODE_DATA *) {
  gCalls.push_back (N);
  gLastValue = Value;
  return EFI_DEVICE_ERROR;  // the router ignores what handlers return
}

// Turns a run-time index into one of the template instances by listing them all in an array. Index
// is not checked and must be below the length of the sequence.
template <int... N>
constexpr EFI_PEI_RSC_HANDLER_CALLBACK kHandlersOf (std::integer_sequence<int, N...>, int Index) {
  constexpr EFI_PEI_RSC_HANDLER_CALLBACK List[] = {Handler<N>...};
  return List[Index];
}
// Valid for 0 to 69. A table has 64 slots, so 70 handlers are enough to fill one and spill into a
// second.
EFI_PEI_RSC_HANDLER_CALLBACK H (int Index) { return kHandlersOf (std::make_integer_sequence<int, 70> (), Index); }

// Returns the tables in HOB-list order, the order in which the router walks them. The pointers
// lead into the HOBs themselves, so a test sees later registrations through a vector it took
// earlier.
std::vector<STATUS_CODE_HANDLER_TABLE *> Tables () {
  std::vector<STATUS_CODE_HANDLER_TABLE *> Out;
  // The search resumes one HobLength further on; resuming at Hob itself would find the same table
  // for ever.
  for (VOID *Hob = PeiHobFirstGuid (&gStatusCodeHandlerTableHobGuid); Hob != NULL;
       Hob = PeiHobNextGuid (&gStatusCodeHandlerTableHobGuid, (UINT8 *) Hob + ((EFI_HOB_GENERIC_HEADER *) Hob)->HobLength)) {
    // 544 is 24 bytes of GUID HOB header, 8 for the count and 64 slots of 8 bytes.
    EXPECT_EQ (((EFI_HOB_GENERIC_HEADER *) Hob)->HobLength, 544u);
    Out.push_back ((STATUS_CODE_HANDLER_TABLE *) ((UINT8 *) Hob + sizeof (EFI_HOB_GUID_TYPE)));
  }
  return Out;
}

class SignalhubTest : public ::testing::Test {
 protected:
  void SetUp () override {
    // The list is global and would otherwise carry calls over from an earlier test.
    gCalls.clear ();
    ASSERT_EQ (SignalhubPeiEntry (NULL, Bench.Services ()), EFI_SUCCESS);
    // The tests register through the installed PPI, as another module would, and not by calling
    // the router's functions directly.
    ASSERT_EQ ((*P ())->LocatePpi (P (), &gEfiPeiRscHandlerPpiGuid, 0, NULL, (VOID **) &Rsc), EFI_SUCCESS);
  }
  const EFI_PEI_SERVICES **P () { return Bench.Services (); }
  EFI_STATUS Report (EFI_STATUS_CODE_VALUE Value) {
    return (*P ())->ReportStatusCode (P (), EFI_PROGRESS_CODE, Value, 0, NULL, NULL);
  }
  PeiBench Bench{0x10000};
  EFI_PEI_RSC_HANDLER_PPI *Rsc = NULL;
};

TEST (Signalhub, ReportsBeforeTheRouterRunsAreNotAvailableYet) {
  PeiBench Bench;
  const EFI_PEI_SERVICES **P = Bench.Services ();
  // With no status-code PPI installed the service has nobody to pass the report to. Once the entry
  // has run the same call succeeds, even with no handler registered.
  EXPECT_EQ ((*P)->ReportStatusCode (P, EFI_PROGRESS_CODE, 1, 0, NULL, NULL), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ (SignalhubPeiEntry (NULL, P), EFI_SUCCESS);
  EXPECT_EQ ((*P)->ReportStatusCode (P, EFI_PROGRESS_CODE, 1, 0, NULL, NULL), EFI_SUCCESS);
}

EFI_STATUS EFIAPI EarlyRouter (const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                               const EFI_GUID *, const EFI_STATUS_CODE_DATA *) {
  // No handler has the number -1, so a report that still reached the early router would show up in
  // gCalls.
  gCalls.push_back (-1);
  return EFI_SUCCESS;
}

TEST (Signalhub, TakesOverAStatusCodePpiInstalledBeforeIt) {
  PeiBench Bench;
  const EFI_PEI_SERVICES **P = Bench.Services ();
  static EFI_PEI_PROGRESS_CODE_PPI Early = {EarlyRouter};
  static EFI_PEI_PPI_DESCRIPTOR EarlyList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             &gEfiPeiStatusCodePpiGuid, &Early};
  // This has to come before the entry, whose LocatePpi then succeeds and takes the ReInstallPpi
  // branch.
  ASSERT_EQ ((*P)->InstallPpi (P, &EarlyList), EFI_SUCCESS);
  ASSERT_EQ (SignalhubPeiEntry (NULL, P), EFI_SUCCESS);
  // Instance 1 would be a second status-code PPI beside the first.
  EXPECT_EQ ((*P)->LocatePpi (P, &gEfiPeiStatusCodePpiGuid, 1, NULL, NULL), EFI_NOT_FOUND) << "replaced, not added";
  EFI_PEI_RSC_HANDLER_PPI *Rsc = NULL;
  ASSERT_EQ ((*P)->LocatePpi (P, &gEfiPeiRscHandlerPpiGuid, 0, NULL, (VOID **) &Rsc), EFI_SUCCESS);
  gCalls.clear ();
  ASSERT_EQ (Rsc->Register (H (0)), EFI_SUCCESS);
  (*P)->ReportStatusCode (P, EFI_PROGRESS_CODE, 7, 0, NULL, NULL);
  EXPECT_EQ (gCalls, std::vector<int> ({0}));
}

TEST_F (SignalhubTest, TheEntryCreatesOneEmptyTable) {
  auto T = Tables ();
  ASSERT_EQ (T.size (), 1u);
  EXPECT_EQ (T[0]->NumberOfEntries, 0u);
}

TEST_F (SignalhubTest, NullAndDoubleRegistrationsAreRefused) {
  EXPECT_EQ (Rsc->Register (NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Rsc->Unregister (NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Rsc->Register (H (1)), EFI_SUCCESS);
  // A second slot for the same address would make the handler run twice for one report.
  EXPECT_EQ (Rsc->Register (H (1)), EFI_ALREADY_STARTED);
  EXPECT_EQ (Report (0x42), EFI_SUCCESS);
  EXPECT_EQ (gCalls, std::vector<int> ({1})) << "one call per report";
  EXPECT_EQ (gLastValue, 0x42u);
  EXPECT_EQ (Rsc->Unregister (H (2)), EFI_NOT_FOUND);
}

TEST_F (SignalhubTest, AnEmptiedSlotIsReusedOnlyOnceTheTableIsFull) {
  for (int I = 0; I < 10; I++) ASSERT_EQ (Rsc->Register (H (I)), EFI_SUCCESS);
  // Unregistering zeroes slot 3 and leaves the count at 10, so the slots behind it stay in reach
  // of the router's loops.
  ASSERT_EQ (Rsc->Unregister (H (3)), EFI_SUCCESS);
  EXPECT_EQ (Rsc->Unregister (H (3)), EFI_NOT_FOUND);
  auto T = Tables ();
  EXPECT_EQ (T[0]->NumberOfEntries, 10u) << "an emptied slot still counts";
  EXPECT_EQ (T[0]->Handler[3], 0u);
  // With 10 of 64 slots used the router offers slot 10, the first one past the count, and passes
  // over the hole at 3.
  ASSERT_EQ (Rsc->Register (H (10)), EFI_SUCCESS);
  EXPECT_EQ (T[0]->Handler[10], (UINT64) (UINTN) H (10));
  EXPECT_EQ (T[0]->Handler[3], 0u);
  for (int I = 11; I < 64; I++) ASSERT_EQ (Rsc->Register (H (I)), EFI_SUCCESS);
  EXPECT_EQ (T[0]->NumberOfEntries, 64u);
  // The table is now full, so its first zero slot, 3, is taken. As 3 is not equal to the count of
  // 64, the count does not grow.
  ASSERT_EQ (Rsc->Register (H (64)), EFI_SUCCESS);
  EXPECT_EQ (T[0]->Handler[3], (UINT64) (UINTN) H (64));
  EXPECT_EQ (Tables ().size (), 1u);
  EXPECT_EQ (Rsc->Register (H (64)), EFI_ALREADY_STARTED);
}

TEST_F (SignalhubTest, The65thHandlerOpensASecondTableReachedAfterTheFirst) {
  // Handlers 0 to 63 fill the first table. The 65th finds neither a hole nor an unused slot there,
  // so a new table is created and it gets slot 0.
  for (int I = 0; I < 65; I++) ASSERT_EQ (Rsc->Register (H (I)), EFI_SUCCESS);
  auto T = Tables ();
  ASSERT_EQ (T.size (), 2u);
  EXPECT_EQ (T[0]->NumberOfEntries, 64u);
  EXPECT_EQ (T[1]->NumberOfEntries, 1u);
  EXPECT_EQ (T[1]->Handler[0], (UINT64) (UINTN) H (64));
  EXPECT_EQ (Rsc->Register (H (64)), EFI_ALREADY_STARTED) << "duplicates are found in every table";
  EXPECT_EQ (Rsc->Register (H (5)), EFI_ALREADY_STARTED);
  // Dispatch goes table by table and by slot within each, which here is the order of registration.
  Report (1);
  std::vector<int> Expected;
  for (int I = 0; I < 65; I++) Expected.push_back (I);
  EXPECT_EQ (gCalls, Expected);
  // A full table offers its first hole before a later table's unused slot.
  ASSERT_EQ (Rsc->Unregister (H (64)), EFI_SUCCESS);
  // Slot 0 of the second table is already empty at this point and its count is still 1. The next
  // registration therefore has a choice between hole 7 in the full table and slot 1 in the second.
  ASSERT_EQ (Rsc->Unregister (H (7)), EFI_SUCCESS);
  ASSERT_EQ (Rsc->Register (H (65)), EFI_SUCCESS);
  EXPECT_EQ (T[0]->Handler[7], (UINT64) (UINTN) H (65)) << "the full first table offers its hole first";
  // The first table is full again and has no hole. The second counts 1 slot in use, so slot 1 is
  // offered and its empty slot 0 is left alone.
  ASSERT_EQ (Rsc->Register (H (66)), EFI_SUCCESS);
  EXPECT_EQ (T[1]->Handler[1], (UINT64) (UINTN) H (66)) << "the second table's next unused slot";
  EXPECT_EQ (T[1]->Handler[0], 0u);
}

TEST_F (SignalhubTest, RegistrationWithoutRoomForANewTableFailsCleanly) {
  for (int I = 0; I < 64; I++) ASSERT_EQ (Rsc->Register (H (I)), EFI_SUCCESS);
  VOID *Filler = NULL;
  // The large fillers use up most of the space quickly; the 8-byte ones, each no more than a bare
  // HOB header, then take what is left.
  while (!EFI_ERROR ((*P ())->CreateHob (P (), EFI_HOB_TYPE_UNUSED, 0x100, &Filler))) {
  }
  while (!EFI_ERROR ((*P ())->CreateHob (P (), EFI_HOB_TYPE_UNUSED, 8, &Filler))) {
  }
  EXPECT_EQ (Rsc->Register (H (64)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Tables ().size (), 1u);
  // The refused registration must not disturb the 64 handlers already in the table.
  Report (1);
  EXPECT_EQ (gCalls.size (), 64u);
}

}  // namespace
