// Deferred calls: the order and level of every call, calls queued while
// dispatching, and calls below the caller's level left for later.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/deferred_call.h"

namespace {

// Boot services with just the task priority, checked as firmware checks it.
EFI_TPL gTpl = TPL_APPLICATION;
bool gBadTransition = false;

EFI_TPL EFIAPI FakeRaiseTpl (EFI_TPL New) {
  if (New < gTpl) gBadTransition = true;
  EFI_TPL Old = gTpl;
  gTpl = New;
  return Old;
}

VOID EFIAPI FakeRestoreTpl (EFI_TPL Old) {
  if (Old > gTpl) gBadTransition = true;
  gTpl = Old;
}

struct Seen {
  std::string Name;
  EFI_TPL Tpl;
};

struct Fixture;
struct Step {
  Fixture *F;
  std::string Name;
  // What the procedure queues when it runs.
  std::vector<std::pair<EFI_TPL, Step *>> Queues;
  bool Dispatches = false;
};

struct Fixture {
  EFI_BOOT_SERVICES Bs{};
  platform::DeferredCalls *Calls = nullptr;
  DEFERRED_CALL_PROTOCOL *Protocol = nullptr;
  std::vector<Seen> Log;
};

VOID EFIAPI Record (VOID *Context) {
  Step *S = (Step *) Context;
  S->F->Log.push_back ({S->Name, gTpl});
  for (auto &[Tpl, Next] : S->Queues) {
    EXPECT_EQ (S->F->Protocol->QueueCall (S->F->Protocol, Tpl, Record, Next), EFI_SUCCESS);
  }
  if (S->Dispatches) {
    S->F->Protocol->DispatchCalls (S->F->Protocol);
  }
}

class DeferredCall : public testing::Test {
 protected:
  void SetUp () override {
    gTpl = TPL_APPLICATION;
    gBadTransition = false;
    F.Bs.RaiseTPL = FakeRaiseTpl;
    F.Bs.RestoreTPL = FakeRestoreTpl;
    F.Calls = new platform::DeferredCalls (&F.Bs);
    F.Protocol = F.Calls->Protocol ();
  }
  void TearDown () override {
    EXPECT_FALSE (gBadTransition) << "a level was lowered by a raise or raised by a restore";
    delete F.Calls;
  }
  Step *Make (const char *Name) {
    Steps.push_back (new Step{&F, Name, {}, false});
    return Steps.back ();
  }
  void Queue (EFI_TPL Tpl, Step *S) { ASSERT_EQ (F.Protocol->QueueCall (F.Protocol, Tpl, Record, S), EFI_SUCCESS); }
  std::vector<std::string> Names () {
    std::vector<std::string> Out;
    for (auto &Entry : F.Log) Out.push_back (Entry.Name + "@" + std::to_string (Entry.Tpl));
    return Out;
  }
  Fixture F;
  std::vector<Step *> Steps;
  ~DeferredCall () override {
    for (Step *S : Steps) delete S;
  }
};

TEST_F (DeferredCall, RunsHighestLevelFirstEachAtItsOwnLevel) {
  Queue (TPL_CALLBACK, Make ("a"));
  Queue (TPL_NOTIFY, Make ("b"));
  Queue (TPL_CALLBACK, Make ("c"));
  Queue (TPL_NOTIFY, Make ("d"));
  Queue (TPL_APPLICATION, Make ("e"));
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"b@16", "d@16", "a@8", "c@8", "e@4"}));
  EXPECT_EQ (gTpl, (EFI_TPL) TPL_APPLICATION);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_NOT_FOUND);
}

TEST_F (DeferredCall, CallsQueuedDuringDispatchRunInTheSameDispatch) {
  Step *A = Make ("a");
  A->Queues = {{TPL_NOTIFY, Make ("x")}, {TPL_CALLBACK, Make ("y")}};
  Queue (TPL_CALLBACK, A);
  Queue (TPL_CALLBACK, Make ("c"));
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"a@8", "x@16", "c@8", "y@8"}));
  EXPECT_EQ (F.Calls->Pending (TPL_CALLBACK), 0u);
}

TEST_F (DeferredCall, CallsBelowTheCallersLevelWaitForALowerDispatch) {
  Queue (TPL_CALLBACK, Make ("low"));
  Queue (TPL_NOTIFY, Make ("high"));
  EFI_TPL Old = F.Bs.RaiseTPL (TPL_NOTIFY);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"high@16"}));
  EXPECT_EQ (F.Calls->Pending (TPL_CALLBACK), 1u);
  F.Bs.RestoreTPL (Old);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"high@16", "low@8"}));
}

TEST_F (DeferredCall, NestedDispatchRunsOnlyCallsAtOrAboveTheRunningLevel) {
  Step *Outer = Make ("outer");
  Outer->Queues = {{TPL_APPLICATION, Make ("later")}, {TPL_CALLBACK, Make ("inner")}};
  Outer->Dispatches = true;
  Queue (TPL_CALLBACK, Outer);
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_SUCCESS);
  EXPECT_EQ (Names (), (std::vector<std::string>{"outer@8", "inner@8", "later@4"}));
}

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
  EXPECT_EQ (F.Protocol->DispatchCalls (F.Protocol), EFI_NOT_FOUND);
}

}  // namespace
