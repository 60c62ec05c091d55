// Protocol-notify events and the empty notify on the emulated machine's
// handle database and event queue.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/uefi/machine_test.h"

namespace {

// Installs interfaces under one watched GUID and checks when the notify routine runs and which
// handles it can then fetch. A Watcher travels as the event context: it carries the registration
// into CollectNewHandles and brings the run count and handles back to the test. Failed creations
// must give a null event, one assertion and an unchanged count of live events. The group test
// counts runs in a global instead, because its events have no context.
constexpr EFI_GUID kWatched = {0x5A5A0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Watcher {
  VOID *Registration = nullptr;
  int Runs = 0;
  EFI_TPL Tpl = 0;
  std::vector<EFI_HANDLE> Found;  // handles the registration reported
};

// Drains the registration: each successful LocateHandle call yields one handle not reported
// before, and the first error ends the loop. Size is set anew on each pass because the service
// takes it as input and writes it as output.
VOID EFIAPI CollectNewHandles (EFI_EVENT Event, VOID *Context) {
  Watcher *W = (Watcher *) Context;
  W->Runs++;
  W->Tpl = dxe::Current ().Tpl;
  for (;;) {
    EFI_HANDLE Handle;
    UINTN Size = sizeof (Handle);
    if (EFI_ERROR (gBS->LocateHandle (ByRegisterNotify, nullptr, W->Registration, &Size, &Handle))) {
      break;
    }
    W->Found.push_back (Handle);
  }
}

class ProtocolNotify : public LibraryOnMachine {
 protected:
  int Interface = 7;
  EFI_HANDLE Install (const EFI_GUID &Guid) {
    // A null handle makes the service create a new one, so two calls give two distinct handles
    // even though they share the same interface pointer.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ (gBS->InstallProtocolInterface (&Handle, &Guid, EFI_NATIVE_INTERFACE, &Interface), EFI_SUCCESS);
    return Handle;
  }
};

TEST_F (ProtocolNotify, InstallationsAtARaisedLevelAreSeenWhenItDrops) {
  Watcher W;
  EFI_EVENT Event = ProtocolNotifyEventCreate (&kWatched, TPL_CALLBACK, CollectNewHandles, &W, &W.Registration);
  // TPL_NOTIFY holds back the TPL_CALLBACK notify. Creation has already accounted for run 1; both
  // installs then wait and are collected together in run 2.
  EFI_TPL Old = gBS->RaiseTPL (TPL_NOTIFY);
  EFI_HANDLE First = Install (kWatched), Second = Install (kWatched);
  EXPECT_EQ (W.Runs, 1);
  gBS->RestoreTPL (Old);
  EXPECT_EQ (W.Runs, 2) << "one run for both, once the level drops";
  EXPECT_EQ (W.Found, (std::vector<EFI_HANDLE>{First, Second}));
  gBS->CloseEvent (Event);
}

struct FailureRow {
  const char *Note;
  bool GuidGiven, NotifyGiven, RegistrationGiven;
  const char *Assertion;
};

TEST_F (ProtocolNotify, ServiceFailuresAreAssertionsAndLeaveNoEvent) {
  constexpr FailureRow Rows[] = {
    {"no registration pointer", true, true, false, "Registration != ((void *) 0)"},
    {"event refused (no notify routine)", true, false, true, "!(((INTN)(RETURN_STATUS)(Status)) < 0)"},
    {"registration refused (no protocol)", false, true, true, "!(((INTN)(RETURN_STATUS)(Status)) < 0)"},
  };
  // Lets the routine carry on past its assertion, so the returned event and the clean-up can be
  // checked too.
  ContinueAfterAssertions ();
  for (const FailureRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    machine::Current ().Assertions.clear ();
    size_t EventsBefore = Fw->LiveEvents.size ();
    Watcher W;
    EFI_EVENT Event = ProtocolNotifyEventCreate (Row.GuidGiven ? &kWatched : nullptr, TPL_CALLBACK,
                                                 Row.NotifyGiven ? CollectNewHandles : nullptr, &W,
                                                 Row.RegistrationGiven ? &W.Registration : nullptr);
    EXPECT_EQ (Event, nullptr);
    EXPECT_EQ (AssertionTexts (), std::vector<std::string>{Row.Assertion});
    // When registration is refused the event already exists, so an equal count shows that it was
    // closed again.
    EXPECT_EQ (Fw->LiveEvents.size (), EventsBefore);
    EXPECT_EQ (W.Runs, 0);
  }
}

int GroupRuns = 0;
VOID EFIAPI CountGroupRun (EFI_EVENT Event, VOID *Context) { GroupRuns++; }

TEST_F (ProtocolNotify, EventNotifyNoopSignalsAGroupWithoutDoingAnything) {
  GroupRuns = 0;
  EFI_EVENT Member, Signaller;
  ASSERT_EQ (gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountGroupRun, nullptr, &gEfiEventReadyToBootGuid,
                                 &Member),
             EFI_SUCCESS);
  ASSERT_EQ (gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EventNotifyNoop, nullptr,
                                 &gEfiEventReadyToBootGuid, &Signaller),
             EFI_SUCCESS);
  // Signalling one event of a group queues the notify routines of the other members as well, so
  // CountGroupRun runs although Member itself was not signalled.
  EXPECT_EQ (gBS->SignalEvent (Signaller), EFI_SUCCESS);
  EXPECT_EQ (GroupRuns, 1);
  gBS->CloseEvent (Member);
  gBS->CloseEvent (Signaller);
}

}  // namespace
