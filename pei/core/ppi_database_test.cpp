// The PPI database: install, reinstall and locate, both notify kinds, lists
// ending with the last-of-list flag, and growth by the fixed steps.
#include <gtest/gtest.h>

#include <vector>

#include "pei/core/pei_core.h"
#include "platform/sec/pei_bench.h"

namespace {

// Drives the PPI database through the PEI services table, then reads its arrays directly to check
// counts, capacity and stored pointers. Installs and registrations make callback notifies run at
// once, while dispatch notifies run when a test calls ProcessDispatchNotifyList. The notify
// functions append to the shared gCalls, so its order is the order of the calls. The database
// keeps pointers to the descriptors, not copies, so each one has to outlive the calls that may
// still use it.
constexpr EFI_GUID kGuidA = {0xAAAA0001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0xBBBB0002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

constexpr UINTN kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
// Goes on the final descriptor of a list, and also on a lone descriptor, which is a list of one.
constexpr UINTN kLast = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr UINTN kDispatch = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;

// The tests compare the addresses of these objects, not their values, so what matters is that they
// are three distinct objects.
int gInterfaceA = 1, gInterfaceB = 2, gInterfaceA2 = 3;

struct NotifyCall {
  const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor;
  VOID *Ppi;
};
// Global because a notify function gets no context argument through which it could reach the
// fixture.
std::vector<NotifyCall> gCalls;

EFI_STATUS EFIAPI RecordNotify (EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  gCalls.push_back ({Descriptor, Ppi});
  return EFI_SUCCESS;
}

class PpiDatabaseTest : public testing::Test {
 protected:
  // gCalls outlives the fixture, so calls left by an earlier test would upset the size checks.
  void SetUp () override { gCalls.clear (); }
  // The table pointer is both the way to the service and its first argument, as PEI services
  // expect.
  EFI_STATUS Install (const EFI_PEI_PPI_DESCRIPTOR *List) { return (*Bench.Services ())->InstallPpi (Bench.Services (), List); }
  EFI_STATUS Notify (const EFI_PEI_NOTIFY_DESCRIPTOR *List) { return (*Bench.Services ())->NotifyPpi (Bench.Services (), List); }
  // Descriptor and Ppi are optional outputs: the tests pass NULL for those they don't need.
  EFI_STATUS Locate (const EFI_GUID &Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
    return (*Bench.Services ())->LocatePpi (Bench.Services (), &Guid, Instance, Descriptor, Ppi);
  }
  // Built anew for each test, so the database counts start at zero.
  PeiBench Bench{0x800000};
  PpiDatabase &Db () { return Bench.Private.Ppi; }
};

// --- lists and the last-of-list flag

TEST_F (PpiDatabaseTest, InstallsAListUpToTheDescriptorMarkedLast) {
  // The flag sits on the second of three entries. A walk that went by anything else would reach
  // the third and give a count of 3.
  EFI_PEI_PPI_DESCRIPTOR List[] = {
    {kPpi, &kGuidA, &gInterfaceA}, {kPpi | kLast, &kGuidB, &gInterfaceB}, {kPpi, &kGuidA, &gInterfaceA2}};
  ASSERT_EQ (Install (List), EFI_SUCCESS);
  EXPECT_EQ (Db ().Ppis.CurrentCount, 2u) << "the entry after the last one is not part of the list";
  VOID *Ppi = NULL;
  EXPECT_EQ (Locate (kGuidB, 0, NULL, &Ppi), EFI_SUCCESS);
  EXPECT_EQ (Ppi, &gInterfaceB);
}

TEST_F (PpiDatabaseTest, AListWithADescriptorThatIsNoPpiInstallsNothing) {
  // The valid entry comes first, so a count of 0 shows that the list is refused as a whole, not
  // cut off at the bad entry.
  EFI_PEI_PPI_DESCRIPTOR List[] = {{kPpi, &kGuidA, &gInterfaceA}, {kCallback | kLast, &kGuidB, &gInterfaceB}};
  EXPECT_EQ (Install (List), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Db ().Ppis.CurrentCount, 0u);
  EXPECT_EQ (Locate (kGuidA, 0, NULL, NULL), EFI_NOT_FOUND);
  EXPECT_NE (Bench.TakeOutput ().find ("ERROR -> InstallPpi: BBBB0002-0000-0000-0102-030405060708"), std::string::npos);
  EXPECT_EQ (Install (NULL), EFI_INVALID_PARAMETER);
}

TEST_F (PpiDatabaseTest, LocateCountsInstancesOfOneGuidInInstallOrder) {
  // The install order is A, B, A. Instance 1 of kGuidA is therefore the third entry overall, as
  // the B between them isn't counted, and instance 2 doesn't exist.
  EFI_PEI_PPI_DESCRIPTOR First = {kPpi | kLast, &kGuidA, &gInterfaceA};
  EFI_PEI_PPI_DESCRIPTOR Other = {kPpi | kLast, &kGuidB, &gInterfaceB};
  EFI_PEI_PPI_DESCRIPTOR Second = {kPpi | kLast, &kGuidA, &gInterfaceA2};
  ASSERT_EQ (Install (&First), EFI_SUCCESS);
  ASSERT_EQ (Install (&Other), EFI_SUCCESS);
  ASSERT_EQ (Install (&Second), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
  VOID *Ppi = NULL;
  ASSERT_EQ (Locate (kGuidA, 1, &Descriptor, &Ppi), EFI_SUCCESS);
  EXPECT_EQ (Descriptor, &Second);
  EXPECT_EQ (Ppi, &gInterfaceA2);
  EXPECT_EQ (Locate (kGuidA, 2, &Descriptor, &Ppi), EFI_NOT_FOUND);
  // GUIDs compare by value, not by address.
  EFI_GUID Copy = kGuidB;
  EXPECT_EQ (Locate (Copy, 0, NULL, &Ppi), EFI_SUCCESS);
  EXPECT_EQ (Ppi, &gInterfaceB);
}

// --- notifies

TEST_F (PpiDatabaseTest, CallbackNotifiesRunAtInstallOrAtRegistration) {
  EFI_PEI_NOTIFY_DESCRIPTOR Early = {kCallback | kLast, &kGuidA, RecordNotify};
  ASSERT_EQ (Notify (&Early), EFI_SUCCESS);
  EXPECT_TRUE (gCalls.empty ());
  EFI_PEI_PPI_DESCRIPTOR Ppi = {kPpi | kLast, &kGuidA, &gInterfaceA};
  ASSERT_EQ (Install (&Ppi), EFI_SUCCESS);
  ASSERT_EQ (gCalls.size (), 1u) << "runs when the PPI is installed";
  EXPECT_EQ (gCalls[0].Descriptor, &Early);
  EXPECT_EQ (gCalls[0].Ppi, &gInterfaceA);

  // The PPI is already there, so registration itself makes the call. Early must not run again,
  // which would make the size 3.
  EFI_PEI_NOTIFY_DESCRIPTOR Late = {kCallback | kLast, &kGuidA, RecordNotify};
  ASSERT_EQ (Notify (&Late), EFI_SUCCESS);
  ASSERT_EQ (gCalls.size (), 2u) << "registered after the PPI: runs at registration";
  EXPECT_EQ (gCalls[1].Descriptor, &Late);
}

TEST_F (PpiDatabaseTest, DispatchNotifiesWaitForTheDispatchNotifyPass) {
  EFI_PEI_PPI_DESCRIPTOR Ppi = {kPpi | kLast, &kGuidA, &gInterfaceA};
  ASSERT_EQ (Install (&Ppi), EFI_SUCCESS);
  // Unlike a callback, this notify stays queued even though its PPI is already installed.
  EFI_PEI_NOTIFY_DESCRIPTOR Late = {kDispatch | kLast, &kGuidA, RecordNotify};
  ASSERT_EQ (Notify (&Late), EFI_SUCCESS);
  EXPECT_TRUE (gCalls.empty ());
  ProcessDispatchNotifyList (&Bench.Private);
  ASSERT_EQ (gCalls.size (), 1u);
  ProcessDispatchNotifyList (&Bench.Private);
  EXPECT_EQ (gCalls.size (), 1u) << "each pair matches once";

  // The next pass must match only the new PPI with the old notify. Repeating the first pair as
  // well would give 3 calls.
  EFI_PEI_PPI_DESCRIPTOR Again = {kPpi | kLast, &kGuidA, &gInterfaceA2};
  ASSERT_EQ (Install (&Again), EFI_SUCCESS);
  EXPECT_EQ (gCalls.size (), 1u);
  ProcessDispatchNotifyList (&Bench.Private);
  ASSERT_EQ (gCalls.size (), 2u) << "a later PPI meets the earlier dispatch notify";
  EXPECT_EQ (gCalls[1].Ppi, &gInterfaceA2);
}

TEST_F (PpiDatabaseTest, ANotifyOfBothKindsIsACallbackOnly) {
  // With both bits set the callback bit wins, so the descriptor is stored in one array only.
  EFI_PEI_NOTIFY_DESCRIPTOR Both = {kCallback | kDispatch | kLast, &kGuidA, RecordNotify};
  ASSERT_EQ (Notify (&Both), EFI_SUCCESS);
  EXPECT_EQ (Db ().CallbackNotifies.CurrentCount, 1u);
  EXPECT_EQ (Db ().DispatchNotifies.CurrentCount, 0u);
  // The first entry is valid and the second has no notify bit, so the refusal must also undo or
  // hold back the first.
  EFI_PEI_NOTIFY_DESCRIPTOR Neither[] = {{kDispatch, &kGuidB, RecordNotify}, {kLast, &kGuidB, RecordNotify}};
  EXPECT_EQ (Notify (Neither), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Db ().DispatchNotifies.CurrentCount, 0u) << "the refused list leaves nothing behind";
  EXPECT_EQ (Db ().CallbackNotifies.CurrentCount, 1u);
}

TEST_F (PpiDatabaseTest, ReinstallRunsCallbackNotifiesOnlyForTheReplacedEntry) {
  EFI_PEI_NOTIFY_DESCRIPTOR Callback = {kCallback | kLast, &kGuidA, RecordNotify};
  EFI_PEI_NOTIFY_DESCRIPTOR Dispatch = {kDispatch | kLast, &kGuidA, RecordNotify};
  ASSERT_EQ (Notify (&Callback), EFI_SUCCESS);
  ASSERT_EQ (Notify (&Dispatch), EFI_SUCCESS);
  // Two calls come before the reinstall: the callback at this install, then the dispatch notify in
  // the pass.
  EFI_PEI_PPI_DESCRIPTOR Old = {kPpi | kLast, &kGuidA, &gInterfaceA};
  ASSERT_EQ (Install (&Old), EFI_SUCCESS);
  ProcessDispatchNotifyList (&Bench.Private);
  ASSERT_EQ (gCalls.size (), 2u);

  EFI_PEI_PPI_DESCRIPTOR New = {kPpi | kLast, &kGuidA, &gInterfaceA2};
  ASSERT_EQ ((*Bench.Services ())->ReInstallPpi (Bench.Services (), &Old, &New), EFI_SUCCESS);
  ASSERT_EQ (gCalls.size (), 3u);
  EXPECT_EQ (gCalls[2].Descriptor, &Callback);
  EXPECT_EQ (gCalls[2].Ppi, &gInterfaceA2);
  ProcessDispatchNotifyList (&Bench.Private);
  EXPECT_EQ (gCalls.size (), 3u) << "no dispatch notify for a re-installed entry";

  // Old has left the database. New has the same GUID but doesn't match, so the entry to replace is
  // found by its descriptor, not by GUID.
  EXPECT_EQ ((*Bench.Services ())->ReInstallPpi (Bench.Services (), &Old, &New), EFI_NOT_FOUND);
  // New is the installed entry here, so the refusal comes from the replacement's kind and not from
  // a failed search.
  EFI_PEI_PPI_DESCRIPTOR NotAPpi = {kCallback | kLast, &kGuidA, &gInterfaceA};
  EXPECT_EQ ((*Bench.Services ())->ReInstallPpi (Bench.Services (), &New, &NotAPpi), EFI_INVALID_PARAMETER);
  EXPECT_EQ ((*Bench.Services ())->ReInstallPpi (Bench.Services (), NULL, &New), EFI_INVALID_PARAMETER);
}

// A notify that installs a PPI from inside the pass is matched later.
EFI_PEI_PPI_DESCRIPTOR gChained = {kPpi | kLast, &kGuidB, &gInterfaceB};
// Adds to the database while a pass is walking it. gChained is global because its pointer stays in
// the database after this function returns.
EFI_STATUS EFIAPI InstallingNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  gCalls.push_back ({Descriptor, Ppi});
  auto **Services = (const EFI_PEI_SERVICES **) PeiServices;
  return (*Services)->InstallPpi (Services, &gChained);
}

TEST_F (PpiDatabaseTest, DispatchNotifiesInstalledFromANotifyAreMatchedInTheSamePass) {
  // Only kGuidA is installed by the test. Its notify installs kGuidB, and the same pass must then
  // reach List[1], giving two calls from one pass.
  EFI_PEI_NOTIFY_DESCRIPTOR List[] = {{kDispatch, &kGuidA, InstallingNotify}, {kDispatch | kLast, &kGuidB, RecordNotify}};
  ASSERT_EQ (Notify (List), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR Ppi = {kPpi | kLast, &kGuidA, &gInterfaceA};
  ASSERT_EQ (Install (&Ppi), EFI_SUCCESS);
  ProcessDispatchNotifyList (&Bench.Private);
  ASSERT_EQ (gCalls.size (), 2u);
  EXPECT_EQ (gCalls[1].Descriptor, &List[1]);
  EXPECT_EQ (gCalls[1].Ppi, &gInterfaceB);
}

// --- growth

struct GrowthRow {
  const char *Note;
  UINTN Entries;
  UINTN ExpectedMax;
};

TEST_F (PpiDatabaseTest, ArraysGrowByTheirStepsIntoNewPoolBlocks) {
  // The vector gets its full size at once, since growing it later would move descriptors the
  // database points to.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis (65, {kPpi | kLast, &kGuidA, &gInterfaceA});
  for (UINTN Index = 0; Index < 64; Index++) {
    ASSERT_EQ (Install (&Ppis[Index]), EFI_SUCCESS);
  }
  EXPECT_EQ (Db ().Ppis.MaxCount, 64u);
  EFI_PEI_PPI_DESCRIPTOR **Before = Db ().Ppis.Entries;
  ASSERT_EQ (Install (&Ppis[64]), EFI_SUCCESS);
  EXPECT_EQ (Db ().Ppis.MaxCount, 128u) << "the 65th PPI";
  EXPECT_NE (Db ().Ppis.Entries, Before) << "a new block; the old one is abandoned";
  // The last entry of the old block must have been copied to the new one.
  EXPECT_EQ (Db ().Ppis.Entries[63], &Ppis[63]);

  // One more than a full step in each case: 33 is 32 + 1 and grows to 64, 9 is 8 + 1 and grows to
  // 16.
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> Callbacks (33, {kCallback | kLast, &kGuidB, RecordNotify});
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> Dispatches (9, {kDispatch | kLast, &kGuidB, RecordNotify});
  for (auto &Descriptor : Callbacks) {
    ASSERT_EQ (Notify (&Descriptor), EFI_SUCCESS);
  }
  for (auto &Descriptor : Dispatches) {
    ASSERT_EQ (Notify (&Descriptor), EFI_SUCCESS);
  }
  EXPECT_EQ (Db ().CallbackNotifies.MaxCount, 64u) << "the 33rd callback notify";
  EXPECT_EQ (Db ().DispatchNotifies.MaxCount, 16u) << "the 9th dispatch notify";
}

TEST_F (PpiDatabaseTest, InstallPastOnePoolBlockIsRefusedAndLeavesTheDatabaseAsItWas) {
  // 8128 entries fill the largest array that one pool block holds.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis (8129, {kPpi | kLast, &kGuidA, &gInterfaceA});
  // 8128 is 127 steps of 64. One more step would need 8192 pointers, or 65536 bytes at eight bytes
  // each.
  for (UINTN Index = 0; Index < 8128; Index++) {
    ASSERT_EQ (Install (&Ppis[Index]), EFI_SUCCESS) << Index;
  }
  EXPECT_EQ (Db ().Ppis.MaxCount, 8128u);
  EXPECT_EQ (Install (&Ppis[8128]), EFI_OUT_OF_RESOURCES);
  // A failed growth must change neither the count nor the capacity.
  EXPECT_EQ (Db ().Ppis.CurrentCount, 8128u);
  EXPECT_EQ (Db ().Ppis.MaxCount, 8128u);
}

}  // namespace
