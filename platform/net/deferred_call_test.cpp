// The emulated deferred-call service on the machine's task priority: the order
// and level of every call, calls queued while dispatching or by a timer
// notify, and calls below the caller's level left for later.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "platform/net/deferred_call.h"

namespace {

// One procedure run. Tpl is the level read from the machine while the procedure ran, not the level
// it was queued for, so a call run at the wrong level shows up in the log.
struct Seen {
  std::string Name;
  EFI_TPL Tpl;
};

struct Fixture;
struct Step {
  // A procedure receives nothing but its Context pointer, so each step carries the way back to the
  // log and the protocol.
  Fixture *F;
  std::string Name;
  // What the procedure queues when it runs.
  std::vector<std::pair<EFI_TPL, Step *>> Queues;
  bool Dispatches = false;
};

struct Fixture {
  EFI_BOOT_SERVICES *Bs = nullptr;
  platform::DeferredCalls *Calls = nullptr;
  DEFERRED_CALL_PROTOCOL *Protocol = nullptr;
  std::vector<Seen> Log;
};

// The procedure behind every queued step. It logs itself before queueing or dispatching anything,
// so the log keeps the order in which calls started, even when dispatches nest.
VOID EFIAPI Record (VOID *Context) {
  Step *S = (Step *) Context;
  S->F->Log.push_back ({S->Name, dxe::Current ().Tpl});
  for (auto &[Tpl, Next] : S->Queues) {
    EXPECT_EQ (S->F->Protocol->QueueCall (S->F->Protocol, Tpl, Record, Next), EFI_SUCCESS);
  }
  // Comes after the queueing loop so that the nested dispatch can already find the calls this step
  // added.
  if (S->Dispatches) {
    S->F->Protocol->DispatchCalls (S->F->Protocol);
  }
}

// The service the emulated machine installs, on its real task priority:
// a raise below the current level or a restore above it is a misuse the
// machine records.
class DeferredCall : public testing::Test {
 protected:
  void SetUp () override {
    dxe::Reset ();
    dxe::Current ().Misuse = dxe::MisuseMode::Record;
    F.Bs = &dxe::Current ().BootServices;
    // A failed assertion leaves SetUp here, before From reads the owner through the located
    // pointer.
    ASSERT_EQ (F.Bs->LocateProtocol (&gDeferredCallProtocolGuid, nullptr, (VOID **) &F.Protocol), EFI_SUCCESS);
    F.Calls = platform::DeferredCalls::From (F.Protocol);
  }
  void TearDown () override {
    // The streamed front () is evaluated only when the expectation fails, that is, when the list
    // has an entry.
    EXPECT_TRUE (dxe::Current ().Misuses.empty ()) << dxe::Current ().Misuses.front ();
    EXPECT_EQ (dxe::Current ().Tpl, (EFI_TPL) TPL_APPLICATION);
  }
  // The queues hold raw Step pointers as contexts. Allocating each step separately keeps its
  // address fixed while Steps grows.
  Step *Make (const char *Name) {
    Steps.push_back (std::make_unique<Step> (Step{&F, Name, {}, false}));
    return Steps.back ().get ();
  }
  void Queue (EFI_TPL Tpl, Step *S) { ASSERT_EQ (F.Protocol->QueueCall (F.Protocol, Tpl, Record, S), EFI_SUCCESS); }
  std::vector<std::string> Names () {
    std::vector<std::string> Out;
    for (auto &Entry : F.Log) Out.push_back (Entry.Name + "@" + std::to_string (Entry.Tpl));
    return Out;
  }
  Fixture F;
  std::vector<std::unique_ptr<Step>> Steps;
};

TEST_F (DeferredCall, RunsHighestLevelFirstEachAtItsOwnLevel) {
  Queue (TPL_CALLBACK, Make ("a"));
  Queue (TPL_NOTIFY, Make ("b"));
  Queue (TPL_CALLBACK, Make ("c"));
  Queue (TPL_NOTIFY, Make ("d"));
  Queue (TPL_APPLICATION, Make ("e"));
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  // Level 16 empties before 8, and 8 before 4. Within a level the queueing order holds, so b
  // precedes d although a was queued before both.
  EXPECT_EQ (Names (), (std::vector<std::string>{"b@16", "d@16", "a@8", "c@8", "e@4"}));
  EXPECT_EQ (dxe::Current ().Tpl, (EFI_TPL) TPL_APPLICATION);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_NOT_FOUND);
}

TEST_F (DeferredCall, CallsQueuedDuringDispatchRunInTheSameDispatch) {
  Step *A = Make ("a");
  A->Queues = {{TPL_NOTIFY, Make ("x")}, {TPL_CALLBACK, Make ("y")}};
  Queue (TPL_CALLBACK, A);
  Queue (TPL_CALLBACK, Make ("c"));
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  // While a runs, level 8 holds c and then gains y behind it, and x lands at 16. The next search
  // starts from the top, so x overtakes c, while y waits its turn.
  EXPECT_EQ (Names (), (std::vector<std::string>{"a@8", "x@16", "c@8", "y@8"}));
  EXPECT_EQ (F.Calls->Pending (TPL_CALLBACK), 0u);
}

TEST_F (DeferredCall, CallsBelowTheCallersLevelWaitForALowerDispatch) {
  Queue (TPL_CALLBACK, Make ("low"));
  Queue (TPL_NOTIFY, Make ("high"));
  // DispatchCalls takes the caller's level as its floor: at 16 it runs "high" and leaves "low" at
  // 8 queued.
  EFI_TPL Old = F.Bs->RaiseTPL (TPL_NOTIFY);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"high@16"}));
  EXPECT_EQ (F.Calls->Pending (TPL_CALLBACK), 1u);
  F.Bs->RestoreTPL (Old);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"high@16", "low@8"}));
}

// The nested dispatch starts at level 8, so it takes "inner" and leaves "later" at 4. The outer
// dispatch, whose floor is 4, picks that up once "outer" returns.
TEST_F (DeferredCall, NestedDispatchRunsOnlyCallsAtOrAboveTheRunningLevel) {
  Step *Outer = Make ("outer");
  Outer->Queues = {{TPL_APPLICATION, Make ("later")}, {TPL_CALLBACK, Make ("inner")}};
  Outer->Dispatches = true;
  Queue (TPL_CALLBACK, Outer);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"outer@8", "inner@8", "later@4"}));
}

// A link-layer completion: a timer notify that queues its real work.
struct TimerWork {
  DEFERRED_CALL_PROTOCOL *Protocol;
  Step *Work;
  EFI_TPL NotifyRanAt;
};

VOID EFIAPI QueueFromNotify (EFI_EVENT, VOID *Context) {
  auto *T = (TimerWork *) Context;
  T->NotifyRanAt = dxe::Current ().Tpl;
  EXPECT_EQ (T->Protocol->QueueCall (T->Protocol, TPL_CALLBACK, Record, T->Work), EFI_SUCCESS);
}

TEST_F (DeferredCall, WorkQueuedByATimerNotifyRunsWhenTheDriverDispatches) {
  TimerWork T{F.Protocol, Make ("completion"), 0};
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ (F.Bs->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, QueueFromNotify, &T, &Timer), EFI_SUCCESS);
  // SetTimer counts in units of 100 ns, so 100000 units equal the 10000000 ns that the clock
  // advances below.
  ASSERT_EQ (F.Bs->SetTimer (Timer, TimerRelative, 100000), EFI_SUCCESS);  // 10 ms
  dxe::Current ().Advance (10000000);
  EXPECT_EQ (T.NotifyRanAt, (EFI_TPL) TPL_NOTIFY);
  EXPECT_TRUE (F.Log.empty ()) << "queued work runs only on dispatch";
  EXPECT_EQ (F.Calls->Pending (TPL_CALLBACK), 1u);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"completion@8"}));
  EXPECT_EQ (F.Bs->CloseEvent (Timer), EFI_SUCCESS);
}

// The valid levels run from 4 to 31, so 3 and 32 are the nearest values outside each end.
TEST_F (DeferredCall, RejectsMissingProceduresAndLevelsOutsideTheRange) {
  struct Row {
    const char *Note;
    EFI_TPL Tpl;
    bool WithProcedure;
  };
  constexpr Row kRows[] = {
    {"no procedure", TPL_CALLBACK, false},
    {"below the application level", 3, true},
    {"above the high level", 32, true},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EXPECT_EQ (F.Protocol->QueueCall (F.Protocol, R.Tpl, R.WithProcedure ? Record : nullptr, nullptr), EFI_INVALID_PARAMETER);
  }
  // Finding nothing to run shows that no rejected row left an entry in a queue.
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_NOT_FOUND);
}

}  // namespace
