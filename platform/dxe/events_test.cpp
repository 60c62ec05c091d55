// Events, TPL and timers: notify order across TPL changes, event groups,
// wait-type notifies, timers on the virtual clock, and stuck waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dxe/firmware.h"

namespace {

// Checks events, TPLs and timers by calling the boot services table and comparing the order in
// which notifies ran. SetUp resets the firmware and empties gOrder before each test. Events built
// by Make share the notify Record, which appends the name passed as its context, so gOrder reads
// as a timeline. Time is virtual and moves when a test advances it, stalls or waits, which lets
// clock values be compared exactly.
std::vector<std::string> gOrder;

VOID EFIAPI Record (EFI_EVENT, VOID *Context) {
  // The context is kept as a bare pointer, so a name has to outlive its event; string literals do.
  gOrder.push_back (static_cast<const char *> (Context));
}

class Events : public testing::Test {
 protected:
  EFI_BOOT_SERVICES *Bs;
  void SetUp () override {
    dxe::Reset ();
    Bs = dxe::Current ().SystemTable.BootServices;
    gOrder.clear ();
  }
  EFI_EVENT Make (UINT32 Type, EFI_TPL Tpl, const char *Name, const EFI_GUID *Group = nullptr) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ (Bs->CreateEventEx (Type, Tpl, Record, Name, Group, &Event), EFI_SUCCESS);
    return Event;
  }
};

TEST_F (Events, NotifiesWaitForTheTplToDropAndRunHighestFirst) {
  EFI_EVENT Callback = Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "callback");
  EFI_EVENT Notify = Make (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "notify");

  // At the high level signals are only queued. RestoreTPL then empties the levels from the top, so
  // 16 runs before 8 although 8 was signalled first.
  EFI_TPL Old = Bs->RaiseTPL (TPL_HIGH_LEVEL);
  Bs->SignalEvent (Callback);
  Bs->SignalEvent (Notify);
  EXPECT_TRUE (gOrder.empty ());
  Bs->RestoreTPL (Old);
  EXPECT_EQ (gOrder, (std::vector<std::string>{"notify", "callback"}));

  // At the callback level a notify-level event runs at once, a callback one
  // only when the level drops.
  gOrder.clear ();
  Old = Bs->RaiseTPL (TPL_CALLBACK);
  // Dispatching covers levels strictly above the current one, so this stays queued at 8 while 16
  // gets through.
  Bs->SignalEvent (Callback);
  Bs->SignalEvent (Notify);
  EXPECT_EQ (gOrder, (std::vector<std::string>{"notify"}));
  Bs->RestoreTPL (Old);
  EXPECT_EQ (gOrder, (std::vector<std::string>{"notify", "callback"}));
}

TEST_F (Events, SignallingAQueuedEventAgainRunsItsNotifyOnce) {
  EFI_EVENT Callback = Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "callback");
  EFI_TPL Old = Bs->RaiseTPL (TPL_NOTIFY);
  Bs->SignalEvent (Callback);
  // The first signal is still pending, so Signal returns early and queues nothing more.
  Bs->SignalEvent (Callback);
  Bs->RestoreTPL (Old);
  EXPECT_EQ (gOrder.size (), 1u);
}

TEST_F (Events, RaisingBelowTheCurrentLevelIsMisuse) {
  dxe::Current ().Misuse = dxe::MisuseMode::Record;
  EFI_TPL Old = Bs->RaiseTPL (TPL_NOTIFY);
  // The refused raise leaves the level at 16, so the restore below is valid and adds no second
  // entry.
  Bs->RaiseTPL (TPL_CALLBACK);
  Bs->RestoreTPL (Old);
  ASSERT_EQ (dxe::Current ().Misuses.size (), 1u);
  EXPECT_EQ (dxe::Current ().Misuses[0], "RaiseTPL to 8 from 16");
}

TEST_F (Events, SignallingOneMemberSignalsTheWholeGroup) {
  constexpr EFI_GUID Group = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "first", &Group);
  EFI_EVENT Second = Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "second", &Group);
  Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "outsider");
  // Signalling the later member still runs "first" first: the group is walked in creation order at
  // the high level, and notifies of equal level run first in, first out.
  Bs->SignalEvent (Second);
  EXPECT_EQ (gOrder, (std::vector<std::string>{"first", "second"}));
}

TEST_F (Events, ExitBootServicesSignalsItsGroupAndTheEventType) {
  // This type joins the exit-boot-services group by itself, so no GUID is given. Its higher TPL
  // puts it ahead of "by group".
  Make (EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, "by type");
  Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "by group", &gEfiEventExitBootServicesGuid);
  Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "ready to boot", &gEfiEventReadyToBootGuid);
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ (Bs->GetMemoryMap (&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Map (Size);
  ASSERT_EQ (Bs->GetMemoryMap (&Size, (EFI_MEMORY_DESCRIPTOR *) Map.data (), &Key, &DescriptorSize, &Version),
             EFI_SUCCESS);
  // The wrong key must fail without signalling: had it run the notifies, gOrder would hold them
  // twice.
  EXPECT_EQ (Bs->ExitBootServices (dxe::Current ().HostImage, Key + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->ExitBootServices (dxe::Current ().HostImage, Key), EFI_SUCCESS);
  EXPECT_EQ (gOrder, (std::vector<std::string>{"by type", "by group"}));
}

TEST_F (Events, CreateEventRejectsBadCombinations) {
  // Tpl is 0 in the rows without a notify type, where CreateEventEx ignores it.
  struct Row {
    const char *Note;
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithNotify;
    EFI_STATUS Expected;
  };
  constexpr Row Rows[] = {
    {"plain event", 0, 0, false, EFI_SUCCESS},
    {"timer with signal notify", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
    {"wait and signal both", EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
    {"notify without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
    {"notify at application level", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, EFI_INVALID_PARAMETER},
    {"notify at high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
    {"unknown type bit", 0x00000001, 0, false, EFI_INVALID_PARAMETER},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    EFI_EVENT Event;
    EXPECT_EQ (Bs->CreateEvent (R.Type, R.Tpl, R.WithNotify ? Record : nullptr, (VOID *) "x", &Event), R.Expected);
  }
}

// A wait-type notify that signals its event on its third call.
int gWaitCalls;
VOID EFIAPI SignalOnThird (EFI_EVENT Event, VOID *) {
  // Tests for equality, so the fourth call does not signal; otherwise the test could not see that
  // the signal was consumed.
  if (++gWaitCalls == 3) {
    dxe::Current ().SystemTable.BootServices->SignalEvent (Event);
  }
}

TEST_F (Events, WaitNotifyRunsFromCheckEventUntilSignalled) {
  gWaitCalls = 0;
  EFI_EVENT Event;
  ASSERT_EQ (Bs->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalOnThird, nullptr, &Event), EFI_SUCCESS);
  EXPECT_EQ (Bs->CheckEvent (Event), EFI_NOT_READY);
  EXPECT_EQ (Bs->CheckEvent (Event), EFI_NOT_READY);
  // This check runs the notify for the third time, finds the event signalled and clears it. The
  // next check therefore runs the notify again, which makes 4 calls.
  EXPECT_EQ (Bs->CheckEvent (Event), EFI_SUCCESS);
  EXPECT_EQ (Bs->CheckEvent (Event), EFI_NOT_READY);  // checking consumed the signal
  EXPECT_EQ (gWaitCalls, 4);
  EFI_EVENT Signal = Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "s");
  EXPECT_EQ (Bs->CheckEvent (Signal), EFI_INVALID_PARAMETER);
}

TEST_F (Events, TimersFireOnTheVirtualClock) {
  dxe::Firmware &Fw = dxe::Current ();
  EFI_EVENT Periodic = Make (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "periodic");
  EFI_EVENT Once = Make (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "once");
  ASSERT_EQ (Bs->SetTimer (Periodic, TimerPeriodic, 100000), EFI_SUCCESS);  // 10 ms
  ASSERT_EQ (Bs->SetTimer (Once, TimerRelative, 250000), EFI_SUCCESS);      // 25 ms
  // Periodic falls due at 10, 20 and 30 ms and the single shot at 25 ms, so 35 ms gives four
  // notifies; the next period, at 40 ms, is out of reach.
  Fw.Advance (35000000);
  EXPECT_EQ (gOrder, (std::vector<std::string>{"periodic", "periodic", "once", "periodic"}));
  ASSERT_EQ (Bs->SetTimer (Periodic, TimerCancel, 0), EFI_SUCCESS);
  Fw.Advance (100000000);
  EXPECT_EQ (gOrder.size (), 4u);
  // A stall lets timers fall due too.
  ASSERT_EQ (Bs->SetTimer (Once, TimerRelative, 10), EFI_SUCCESS);
  // The timer is due after 10 * 100 ns = 1 us, inside the 2 us stall. The clock then reads 35 ms +
  // 100 ms + 2 us = 135002000 ns.
  Bs->Stall (2);
  EXPECT_EQ (gOrder.back (), "once");
  EXPECT_EQ (Fw.NowNs, 135002000u);
}

TEST_F (Events, WaitForEventMovesTimeToTheNextTimer) {
  dxe::Firmware &Fw = dxe::Current ();
  EFI_EVENT Timer;
  ASSERT_EQ (Bs->CreateEvent (EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  EFI_EVENT Never;
  ASSERT_EQ (Bs->CreateEvent (0, 0, nullptr, nullptr, &Never), EFI_SUCCESS);
  ASSERT_EQ (Bs->SetTimer (Timer, TimerRelative, 50000000), EFI_SUCCESS);  // 5 s
  EFI_EVENT List[] = {Never, Timer};
  UINTN Index = 9;
  // Neither event is signalled at first, so the wait advances the clock to 5 s and checks again.
  // Timer has no notify to consume its signal, so that check finds it.
  ASSERT_EQ (Bs->WaitForEvent (2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ (Index, 1u);
  EXPECT_EQ (Fw.NowNs, 5000000000u);
  // Waiting above the application level is refused.
  EFI_TPL Old = Bs->RaiseTPL (TPL_CALLBACK);
  EXPECT_EQ (Bs->WaitForEvent (1, List, &Index), EFI_UNSUPPORTED);
  Bs->RestoreTPL (Old);
}

TEST_F (Events, AWaitNothingCanEndIsReported) {
  std::string Why;
  // Without a handler Stuck ends the process; with one it returns, and WaitForEvent gives
  // EFI_NOT_READY.
  dxe::Current ().OnStuck = [&] (const std::string &Text) { Why = Text; };
  EFI_EVENT Never;
  ASSERT_EQ (Bs->CreateEvent (0, 0, nullptr, nullptr, &Never), EFI_SUCCESS);
  UINTN Index;
  EXPECT_EQ (Bs->WaitForEvent (1, &Never, &Index), EFI_NOT_READY);
  EXPECT_NE (Why.find ("no timer armed"), std::string::npos);
}

TEST_F (Events, ClosedEventsAreNoLongerValid) {
  EFI_EVENT Event = Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "closed");
  ASSERT_EQ (Bs->CloseEvent (Event), EFI_SUCCESS);
  // Closing takes the event out of LiveEvents but keeps its record, so the address is not reused
  // and the old handle is recognised as closed.
  EXPECT_EQ (Bs->SignalEvent (Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->CloseEvent (Event), EFI_INVALID_PARAMETER);
}

// A long run changes the TPL millions of times: the log counts every
// change but keeps only the latest.
TEST_F (Events, TheTplLogCountsEveryChangeAndKeepsTheLatest) {
  dxe::Firmware &Fw = dxe::Current ();
  size_t Before = Fw.TplLog.size ();
  // A raise and restore pair adds two entries, so this fills the ring six times over.
  constexpr size_t kPairs = dxe::TplHistory::kKept * 3;
  for (size_t Index = 0; Index < kPairs; ++Index) {
    EFI_TPL Old = Bs->RaiseTPL (TPL_CALLBACK);
    Bs->RestoreTPL (Old);
  }
  EXPECT_EQ (Fw.TplLog.size (), Before + 2 * kPairs);
  // One more, different change marks the newest end: Recent lists oldest first, so 4 to 16 comes
  // last, right after the loop's final 8 to 4.
  EFI_TPL Old = Bs->RaiseTPL (TPL_NOTIFY);
  auto Recent = Fw.TplLog.Recent ();
  ASSERT_EQ (Recent.size (), dxe::TplHistory::kKept);
  EXPECT_EQ (Recent.back (), (std::pair<EFI_TPL, EFI_TPL> {TPL_APPLICATION, TPL_NOTIFY}));
  EXPECT_EQ (Recent[Recent.size () - 2], (std::pair<EFI_TPL, EFI_TPL> {TPL_CALLBACK, TPL_APPLICATION}));
  Bs->RestoreTPL (Old);
}

// Timers and group members closed by the thousand leave the ones still
// open firing in creation order.
TEST_F (Events, ClosedTimersAndGroupMembersLeaveTheOthersInOrder) {
  dxe::Firmware &Fw = dxe::Current ();
  static constexpr EFI_GUID kGroup = {0x1C0FFEE0, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_EVENT First = Make (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "first");
  EFI_EVENT Member = Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "member", &kGroup);
  // Creating an event prunes its list once more than half is closed. With one event still open,
  // each list swings between two and three entries instead of growing to thousands.
  for (int Index = 0; Index < 5000; ++Index) {
    EFI_EVENT Gone = Make (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "gone");
    ASSERT_EQ (Bs->SetTimer (Gone, TimerRelative, 10), EFI_SUCCESS);
    ASSERT_EQ (Bs->CloseEvent (Gone), EFI_SUCCESS);
    EFI_EVENT Left = Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "left", &kGroup);
    ASSERT_EQ (Bs->CloseEvent (Left), EFI_SUCCESS);
  }
  EFI_EVENT Last = Make (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "last");
  EFI_EVENT Other = Make (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "other", &kGroup);
  // Armed in reverse of creation and both due at 10 us, so the order checked below comes from the
  // timer list and not from the SetTimer calls.
  ASSERT_EQ (Bs->SetTimer (Last, TimerRelative, 100), EFI_SUCCESS);
  ASSERT_EQ (Bs->SetTimer (First, TimerRelative, 100), EFI_SUCCESS);
  Fw.Advance (20000);
  EXPECT_EQ (gOrder, (std::vector<std::string>{"first", "last"}));
  EXPECT_LE (Fw.TimerEvents.size (), 6u) << "closed timers are dropped from the walk";
  gOrder.clear ();
  ASSERT_EQ (Bs->SignalEvent (Other), EFI_SUCCESS);
  EXPECT_EQ (gOrder, (std::vector<std::string>{"member", "other"}));
  EXPECT_LE (Fw.GroupEvents.size (), 6u);
  (VOID) Member;
}

}  // namespace
