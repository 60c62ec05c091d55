// Deferred-call wrappers on the emulated machine: the image finds the
// platform's service at entry, and queued work runs at its own level on the
// machine's real task priority when the driver dispatches.
#include <gtest/gtest.h>

#include <vector>

#include "net/ip/netlib/dpc_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "platform/machine/machine.h"
#include "platform/net/deferred_call.h"

namespace {

// Checks the deferred-call wrappers against the emulated platform's real service. Work notes the
// task priority it runs at in gRanAt and counts its runs through Context, so a test can tell both
// whether and at what level queued work ran. The tests queue work directly and from an event
// notify, dispatch it, and compare the recorded order. gRanAt is shared by the tests, so those
// that compare it clear it first.
std::vector<EFI_TPL> gRanAt;

// Context must point to an int that outlives the dispatch, because the call is queued with the
// bare pointer.
VOID EFIAPI Work (VOID *Context) {
  gRanAt.push_back (netlib_test::Machine ().Tpl);
  (*(int *) Context)++;
}

// A receive completion: a notify at TPL_NOTIFY that leaves its real work
// for the dispatch.
VOID EFIAPI ReceiveDone (EFI_EVENT, VOID *Context) {
  // SignalEvent runs this notify at once, but Count stays 0 because only the queueing happens
  // here.
  EXPECT_EQ (QueueDeferredCall (TPL_CALLBACK, Work, Context), EFI_SUCCESS);
}

TEST (DeferredCallLib, QueuedWorkRunsAtItsLevelWhenTheDriverDispatches) {
  dxe::Firmware &Fw = netlib_test::Machine ();
  // Records misuse of the boot services instead of acting on it at once; the check of Misuses near
  // the end relies on this.
  Fw.Misuse = dxe::MisuseMode::Record;
  gRanAt.clear ();
  ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);

  int Count = 0;
  EXPECT_EQ (QueueDeferredCall (TPL_CALLBACK, Work, &Count), EFI_SUCCESS);
  EXPECT_EQ (QueueDeferredCall (TPL_NOTIFY, Work, &Count), EFI_SUCCESS);
  EFI_EVENT Done = nullptr;
  ASSERT_EQ (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ReceiveDone, &Count, &Done), EFI_SUCCESS);
  ASSERT_EQ (gBS->SignalEvent (Done), EFI_SUCCESS);
  EXPECT_EQ (Count, 0) << "nothing runs before the dispatch";

  EXPECT_EQ (DispatchDeferredCalls (), EFI_SUCCESS);
  EXPECT_EQ (Count, 3);
  // Higher levels run first: the one TPL_NOTIFY entry was queued second yet leads, and the direct
  // and the notify's TPL_CALLBACK entries follow.
  EXPECT_EQ (gRanAt, (std::vector<EFI_TPL>{TPL_NOTIFY, TPL_CALLBACK, TPL_CALLBACK}));
  EXPECT_EQ (Fw.Tpl, (EFI_TPL) TPL_APPLICATION);
  // The queue is drained by now, and an empty dispatch answers EFI_NOT_FOUND rather than success.
  EXPECT_EQ (DispatchDeferredCalls (), EFI_NOT_FOUND);
  EXPECT_TRUE (Fw.Misuses.empty ());
  gBS->CloseEvent (Done);
}

TEST (DeferredCallLib, DispatchFromACallbackLeavesLowerWorkForLater) {
  dxe::Firmware &Fw = netlib_test::Machine ();
  gRanAt.clear ();
  ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
  int Count = 0;
  EXPECT_EQ (QueueDeferredCall (TPL_APPLICATION, Work, &Count), EFI_SUCCESS);
  EXPECT_EQ (QueueDeferredCall (TPL_CALLBACK, Work, &Count), EFI_SUCCESS);
  // At TPL_CALLBACK the dispatch can run only the entry of that level; running the TPL_APPLICATION
  // one would mean lowering the priority below the caller's.
  EFI_TPL Old = gBS->RaiseTPL (TPL_CALLBACK);
  EXPECT_EQ (DispatchDeferredCalls (), EFI_SUCCESS);
  gBS->RestoreTPL (Old);
  EXPECT_EQ (gRanAt, (std::vector<EFI_TPL>{TPL_CALLBACK}));
  EXPECT_EQ (DispatchDeferredCalls (), EFI_SUCCESS);
  EXPECT_EQ (gRanAt, (std::vector<EFI_TPL>{TPL_CALLBACK, TPL_APPLICATION}));
  DEFERRED_CALL_PROTOCOL *Service = nullptr;
  ASSERT_EQ (gBS->LocateProtocol (&gDeferredCallProtocolGuid, nullptr, (VOID **) &Service), EFI_SUCCESS);
  // Both calls, one from each dispatch, are in the service's own history.
  EXPECT_EQ (platform::DeferredCalls::From (Service)->History.size (), 2u);
  EXPECT_EQ (Fw.Tpl, (EFI_TPL) TPL_APPLICATION);
}

TEST (DeferredCallLib, AMissingServiceIsAnAssertionAndLeavesTheWrappersRefusing) {
  dxe::Firmware &Fw = netlib_test::Machine ();
  // This first start succeeds on purpose, so that a pointer exists which the failing start below
  // has to drop.
  ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
  DEFERRED_CALL_PROTOCOL *Service = nullptr;
  ASSERT_EQ (gBS->LocateProtocol (&gDeferredCallProtocolGuid, nullptr, (VOID **) &Service), EFI_SUCCESS);
  ASSERT_EQ (gBS->UninstallProtocolInterface (Fw.HostImage, &gDeferredCallProtocolGuid, Service), EFI_SUCCESS);

  // Lets the test go on after an assertion, so the returned status and the number of assertions
  // can be checked.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (DeferredCallLibStart (), EFI_NOT_FOUND);
  EXPECT_EQ (machine::Current ().Assertions.size (), 1u);
  int Count = 0;
  // Each refused wrapper call adds one assertion to the one from the start, which gives the 3
  // below.
  EXPECT_EQ (QueueDeferredCall (TPL_CALLBACK, Work, &Count), EFI_NOT_READY);
  EXPECT_EQ (DispatchDeferredCalls (), EFI_NOT_READY);
  // Using the wrappers without the service breaks the caller's promise too.
  EXPECT_EQ (machine::Current ().Assertions.size (), 3u);
}

}  // namespace
