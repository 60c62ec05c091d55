// The environment and alias store on the emulated variable service: the
// behaviour users see, failed writes at every step (injected failures, a
// full store, write protection) that must leave the old value, and the
// pairs of an Execute that must neither churn unchanged non-volatile values
// nor leave the cache behind the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/lists/lists.h"
#include "foundation/uefi/machine_test.h"
#include "shell/core/buffer_list.h"
#include "shell/core/env_store.h"
#include "shell/lib/command_lib.h"

namespace {

// The fixture starts the emulated machine, then the command library, then the environment cache,
// and takes them down in reverse. Its helpers give separate views of one value: Stored looks in
// the emulated store itself, Env asks the shell's lookup with its cache, and WritesOf counts
// logged writes. A cache that drifted from the store shows as Env and Stored disagreeing.
class EnvStore : public LibraryOnMachine {
 protected:
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    CommandLibConstructor ();
    ASSERT_EQ (EnvCacheLoad (), EFI_SUCCESS);
  }
  void TearDown () override {
    // The pending buffers and the cache hold pool memory of the emulated machine, so both are
    // released before the base TearDown takes that machine away.
    BufferToFreeListFree ();
    EnvCacheFree ();
    CommandLibDestructor ();
    LibraryOnMachine::TearDown ();
  }
  // The value as stored, or "<none>"; Attributes receives its attributes.
  std::string Stored (const std::u16string &Name, UINT32 *Attributes = nullptr) {
    dxe::Variable *V = Fw->Vars.Find (Name, ShellVariableNamespaceGuid);
    if (V == nullptr) {
      return "<none>";
    }
    // When the variable is missing the function has already returned and *Attributes is untouched.
    // Callers that start it at 0 can therefore compare "still absent" like any other state.
    if (Attributes != nullptr) {
      *Attributes = V->Attributes;
    }
    std::string Out;
    // Values are stored as two-byte characters without a terminator, and the low byte of each pair
    // is kept: the 6 bytes of "bar" are read at 0, 2 and 4. Testing Index + 1 avoids the unsigned
    // wrap that size () - 1 would give for empty data, and leaves out an odd last byte.
    for (size_t Index = 0; Index + 1 < V->Data.size (); Index += 2) {
      Out.push_back ((char) V->Data[Index]);
    }
    return Out;
  }
  std::string Env (const CHAR16 *Name) {
    const CHAR16 *Value = GetEnv (Name);
    return Value == nullptr ? "<none>" : Narrow (Value);
  }
  size_t WritesOf (const std::u16string &Name) {
    size_t Count = 0;
    for (const auto &W : Fw->Vars.WriteLog) {
      // The comparison adds 0 or 1. The namespace is told apart by the first GUID field alone.
      Count += W.Name == Name && W.Guid.Data1 == ShellVariableNamespaceGuid.Data1;
    }
    return Count;
  }
};

TEST_F (EnvStore, SetGetAndDeleteAsUsersSeeThem) {
  EXPECT_EQ (SetEnv (u"foo", u"bar", TRUE), EFI_SUCCESS);
  EXPECT_EQ (Env (u"foo"), "bar");
  UINT32 Attributes = 0;
  EXPECT_EQ (Stored (u"foo", &Attributes), "bar");
  EXPECT_EQ (Attributes, (UINT32) SHELL_ENV_VOLATILE_ATTRIBUTES);
  // An empty value deletes: the name must vanish from cache and store alike, not stay behind with
  // an empty text.
  EXPECT_EQ (SetEnv (u"foo", u"", TRUE), EFI_SUCCESS);
  EXPECT_EQ (Env (u"foo"), "<none>");
  EXPECT_EQ (Stored (u"foo"), "<none>");

  // Read-only names are refused, compared case-sensitively.
  EXPECT_EQ (SetEnv (u"cwd", u"x", TRUE), EFI_INVALID_PARAMETER);
  // "CWD" is a different name from the protected "cwd", so it is an ordinary variable.
  EXPECT_EQ (SetEnv (u"CWD", u"x", TRUE), EFI_SUCCESS);
  EXPECT_EQ (SetEnv (u"nonesting", u"x", TRUE), EFI_INVALID_PARAMETER);
  EnvNoNestingWritable (TRUE);
  EXPECT_EQ (SetEnv (u"nonesting", u"x", TRUE), EFI_SUCCESS);
  // The permission is withdrawn again, so that it covers just the one write above.
  EnvNoNestingWritable (FALSE);
  EXPECT_EQ (SetEnv (u"", u"x", TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SetEnv (nullptr, u"x", TRUE), EFI_INVALID_PARAMETER);
  // The shell's own path writes them.
  EXPECT_EQ (EnvSetVariable (u"lasterror", u"0x0", TRUE), EFI_SUCCESS);
  EXPECT_EQ (Env (u"lasterror"), "0x0");

  // Non-volatile, then volatile: the non-volatile copy is gone.
  EXPECT_EQ (SetEnv (u"path", u"fs0:\\", FALSE), EFI_SUCCESS);
  // The flag starts at the opposite of the expected answer, so a call that left it alone would
  // fail the check.
  BOOLEAN Volatile = TRUE;
  EXPECT_EQ (EnvIsVolatile (u"path", &Volatile), EFI_SUCCESS);
  EXPECT_FALSE (Volatile);
  EXPECT_EQ (SetEnv (u"path", u"fs1:\\", TRUE), EFI_SUCCESS);
  EXPECT_EQ (EnvIsVolatile (u"path", &Volatile), EFI_SUCCESS);
  EXPECT_TRUE (Volatile);
  EXPECT_EQ (Stored (u"path", &Attributes), "fs1:\\");
  EXPECT_EQ (Attributes, (UINT32) SHELL_ENV_VOLATILE_ATTRIBUTES);
  // A name that does not exist is reported as volatile with EFI_SUCCESS, not as EFI_NOT_FOUND.
  EXPECT_EQ (EnvIsVolatile (u"absent", &Volatile), EFI_SUCCESS);
  EXPECT_TRUE (Volatile);
}

TEST_F (EnvStore, AllNamesComeInCacheOrder) {
  ASSERT_EQ (SetEnv (u"a", u"1", TRUE), EFI_SUCCESS);
  ASSERT_EQ (SetEnv (u"b", u"2", FALSE), EFI_SUCCESS);
  const CHAR16 *Names = GetEnv (nullptr);
  ASSERT_NE (Names, nullptr);
  // The list is "a", 0, "b", 0, 0: each name has its terminator and one more ends the list. The
  // explicit length of 5 is needed because a plain string comparison would stop after "a".
  EXPECT_EQ (std::u16string (Names, 5), std::u16string (u"a\0b\0\0", 5));
  UINT32 Attributes = 0;
  EXPECT_EQ (Narrow (GetEnvEx (u"b", &Attributes)), "2");
  EXPECT_EQ (Attributes, (UINT32) SHELL_ENV_NONVOLATILE_ATTRIBUTES);
}

TEST_F (EnvStore, ACacheMissReadsWhatAnotherAgentStored) {
  const CHAR16 Value[] = u"elsewhere";
  // Writing through gRT goes around the shell, so the cache knows nothing of the name. The array
  // takes 20 bytes with its terminator; 18 are stored, in the unterminated form the shell uses
  // itself.
  ASSERT_EQ (gRT->SetVariable (u"other", &ShellVariableNamespaceGuid, SHELL_ENV_NONVOLATILE_ATTRIBUTES,
                               sizeof (Value) - 2, Value),
             EFI_SUCCESS);
  EXPECT_EQ (Env (u"other"), "elsewhere");
  // The cache was rebuilt: the name list now holds it.
  const CHAR16 *Names = GetEnv (nullptr);
  EXPECT_EQ (Narrow (Names), "other");
  // An odd-sized value from outside still reads as a terminated text.
  const UINT8 Odd[] = {'x', 0, 'y'};
  // Three bytes are one whole character and the low half of a second. The reader has to supply the
  // missing zero byte as well as the terminator to arrive at "xy".
  ASSERT_EQ (gRT->SetVariable (u"odd", &ShellVariableNamespaceGuid, SHELL_ENV_VOLATILE_ATTRIBUTES, 3, Odd),
             EFI_SUCCESS);
  EXPECT_EQ (Env (u"odd"), "xy");
}

// One case of the failure table. OldVolatile has no effect when OldExists is false, because no old
// value is then written.
struct FailureRow {
  const char *Note;
  bool OldExists;
  bool OldVolatile;
  bool NewVolatile;
};

// Every combination of old value and new kind; each write step in turn
// refused once, with store-full and with write-protect statuses.
TEST_F (EnvStore, AFailedSetLeavesTheOldValue) {
  const FailureRow Rows[] = {
    {"new volatile", false, true, true},
    {"new non-volatile", false, true, false},
    {"volatile over volatile", true, true, true},
    {"non-volatile over non-volatile", true, false, false},
    {"volatile over non-volatile", true, false, true},
    {"non-volatile over volatile", true, true, false},
  };
  for (const FailureRow &Row : Rows) {
    for (EFI_STATUS Injected : {EFI_OUT_OF_RESOURCES, EFI_WRITE_PROTECTED, EFI_DEVICE_ERROR}) {
      // UEFI does not let an existing variable change its attributes in place, so a change of kind
      // has to delete the old copy before writing the new one. A refusal at step 1 then comes when
      // the old value is already gone and must be put back. A plain overwrite may need fewer
      // writes, which is why success is also accepted below.
      for (uint64_t Step = 0; Step < 3; ++Step) {
        // Masking drops the error bit at the top of the status, so EFI_OUT_OF_RESOURCES shows as 9
        // in the trace.
        SCOPED_TRACE (std::string (Row.Note) + " step " + std::to_string (Step) + " status " +
                      std::to_string (Injected & 0xFF));
        if (Row.OldExists) {
          ASSERT_EQ (EnvSetVariable (u"v", u"old", Row.OldVolatile), EFI_SUCCESS);
        }
        UINT32 Before = 0;
        std::string OldStored = Stored (u"v", &Before);
        // Step writes to "v" are let through and the next one is refused, once. A write that puts
        // the old value back afterwards therefore succeeds.
        Fw->Vars.InjectWriteFailure[u"v"] = dxe::VariableFailure{Injected, Step, 1};
        EFI_STATUS Status = EnvSetVariable (u"v", u"new", Row.NewVolatile);
        Fw->Vars.InjectWriteFailure.clear ();
        UINT32 After = 0;
        if (Status == EFI_SUCCESS) {
          // The failure fell on a step the write did not take.
          EXPECT_EQ (Stored (u"v"), "new");
          EXPECT_EQ (Env (u"v"), "new");
        } else {
          // The caller must get the refused write's own status, not one from the recovery that
          // followed.
          EXPECT_EQ (Status, Injected);
          EXPECT_EQ (Stored (u"v", &After), OldStored);
          // Equal attributes show that the old value also kept its kind. With no old value both
          // sides are still 0.
          EXPECT_EQ (After, Before);
          EXPECT_EQ (Env (u"v"), Row.OldExists ? "old" : "<none>");
        }
        // Each round has to begin without "v"; a leftover of the other kind would change which
        // write a given step falls on.
        EnvSetVariable (u"v", nullptr, TRUE);
        BufferToFreeListFree ();
      }
    }
  }
}

TEST_F (EnvStore, AFullOrWriteProtectedStoreLeavesTheOldValue) {
  for (bool OldVolatile : {true, false}) {
    for (bool NewVolatile : {true, false}) {
      SCOPED_TRACE (std::to_string (OldVolatile) + std::to_string (NewVolatile));
      ASSERT_EQ (EnvSetVariable (u"v", u"old", OldVolatile), EFI_SUCCESS);
      // Fill the store so that only a value as small as the old one fits.
      UINT64 Max = 0, Remaining = 0, MaxSize = 0;
      ASSERT_EQ (gRT->QueryVariableInfo (3, &Max, &Remaining, &MaxSize), EFI_SUCCESS);
      // About 512 bytes stay free. The 400 characters of Big take 800 bytes and cannot fit, while
      // the 6 bytes of "old" still can if they must be rewritten. The test on Remaining keeps the
      // unsigned subtraction from wrapping.
      std::vector<uint8_t> Filler (Remaining > 512 ? Remaining - 512 : 0, 0x41);
      std::u16string FillerName = u"filler";
      for (int Part = 0; !Filler.empty () && Part < 16; ++Part) {
        // One variable cannot hold all the filler, so it is cut into pieces 256 bytes below the
        // store's limit for a single variable, named "fillera", "fillerb" and so on.
        size_t Size = std::min<size_t> (Filler.size (), dxe::VariableStore::kMaximumVariableSize - 256);
        std::u16string Name = FillerName + (char16_t) (u'a' + Part);
        // The filler goes under the global GUID, outside the shell's namespace, so it takes up
        // space without becoming an environment variable.
        ASSERT_EQ (gRT->SetVariable (Name.c_str (), &gEfiGlobalVariableGuid, 3, Size, Filler.data ()), EFI_SUCCESS);
        Filler.resize (Filler.size () - Size);
      }
      std::u16string Big (400, u'n');
      EXPECT_EQ (EnvSetVariable (u"v", Big.c_str (), NewVolatile), EFI_OUT_OF_RESOURCES);
      EXPECT_EQ (Stored (u"v"), "old");
      EXPECT_EQ (Env (u"v"), "old");
      BOOLEAN Volatile = FALSE;
      EnvIsVolatile (u"v", &Volatile);
      EXPECT_EQ ((bool) Volatile, OldVolatile);
      // All 16 possible names are deleted however many were written; deleting an absent one does
      // no harm here, and its status is ignored.
      for (int Part = 0; Part < 16; ++Part) {
        std::u16string Name = FillerName + (char16_t) (u'a' + Part);
        gRT->SetVariable (Name.c_str (), &gEfiGlobalVariableGuid, 0, 0, nullptr);
      }

      Fw->Vars.ReadOnly.insert (u"v");
      EXPECT_EQ (EnvSetVariable (u"v", u"new", NewVolatile), EFI_WRITE_PROTECTED);
      // Deleting through an empty value is a write too, and must be refused in the same way.
      EXPECT_EQ (EnvSetVariable (u"v", u"", NewVolatile), EFI_WRITE_PROTECTED);
      EXPECT_EQ (Stored (u"v"), "old");
      EXPECT_EQ (Env (u"v"), "old");
      // Protection has to go before the delete below, which would otherwise be refused and leave
      // "v" for the next round.
      Fw->Vars.ReadOnly.clear ();
      EnvSetVariable (u"v", nullptr, TRUE);
      BufferToFreeListFree ();
    }
  }
}

TEST_F (EnvStore, ExecutePairsKeepUnchangedValuesAndTheCacheTrue) {
  ASSERT_EQ (SetEnv (u"keep", u"1", FALSE), EFI_SUCCESS);
  ASSERT_EQ (SetEnv (u"drop", u"2", FALSE), EFI_SUCCESS);
  ASSERT_EQ (SetEnv (u"vol", u"3", TRUE), EFI_SUCCESS);
  // Clearing the log here, after the set-up writes, makes the later count for "keep" span both the
  // apply and the restore.
  Fw->Vars.WriteLog.clear ();

  LIST_NODE Saved;
  ListHeadInit (&Saved);
  ASSERT_EQ (EnvListLoad (&Saved), EFI_SUCCESS);
  // The pairs cover each case: "keep" is unchanged, "vol" gets a new value, "new" is created, and
  // "drop" is left out and so must disappear. Only the first '=' separates, so "new=4=x" gives the
  // value "4=x".
  const CHAR16 *Pairs[] = {u"keep=1", u"vol=changed", u"new=4=x", nullptr};
  ASSERT_EQ (EnvApplyPairs (Pairs), EFI_SUCCESS);
  // The command sees exactly the pairs, through the cache too.
  EXPECT_EQ (Env (u"keep"), "1");
  EXPECT_EQ (Env (u"vol"), "changed");
  EXPECT_EQ (Env (u"new"), "4=x");
  EXPECT_EQ (Env (u"drop"), "<none>");
  EXPECT_EQ (Stored (u"drop"), "<none>");
  UINT32 Attributes = 0;
  EXPECT_EQ (Stored (u"keep", &Attributes), "1");
  // A pair carries no attributes, yet the unchanged value must remain non-volatile.
  EXPECT_EQ (Attributes, (UINT32) SHELL_ENV_NONVOLATILE_ATTRIBUTES);

  // The command changes something of its own; then the set is restored.
  ASSERT_EQ (SetEnv (u"made", u"5", FALSE), EFI_SUCCESS);
  // Restoring works in both directions: "drop" and "vol" get their saved values back, while "new"
  // and "made", absent from the saved list, are removed.
  ASSERT_EQ (EnvListStore (&Saved), EFI_SUCCESS);
  EXPECT_EQ (Env (u"keep"), "1");
  EXPECT_EQ (Env (u"drop"), "2");
  EXPECT_EQ (Env (u"vol"), "3");
  EXPECT_EQ (Env (u"new"), "<none>");
  EXPECT_EQ (Env (u"made"), "<none>");
  EXPECT_EQ (Stored (u"drop", &Attributes), "2");
  EXPECT_EQ (Attributes, (UINT32) SHELL_ENV_NONVOLATILE_ATTRIBUTES);
  // The unchanged non-volatile value was never deleted or rewritten.
  EXPECT_EQ (WritesOf (u"keep"), 0u);

  // A text without '=' stores nothing.
  Fw->Vars.WriteLog.clear ();
  const CHAR16 *Bad[] = {u"a=1", u"b", nullptr};
  // The valid "a=1" stands before the faulty "b". An empty write log therefore shows that the
  // whole array is checked before the first write.
  EXPECT_EQ (EnvApplyPairs (Bad), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Fw->Vars.WriteLog.empty ());
  EXPECT_EQ (EnvApplyPairs (nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (EnvStore, RestoringPastAFailureWritesTheRestAndReports) {
  ASSERT_EQ (SetEnv (u"a", u"1", TRUE), EFI_SUCCESS);
  ASSERT_EQ (SetEnv (u"b", u"2", TRUE), EFI_SUCCESS);
  LIST_NODE Saved;
  ListHeadInit (&Saved);
  ASSERT_EQ (EnvListLoad (&Saved), EFI_SUCCESS);
  const CHAR16 *Pairs[] = {u"x=9", nullptr};
  // Applying "x=9" alone removes "a" and "b", so the restore has to write both again and delete
  // "x".
  ASSERT_EQ (EnvApplyPairs (Pairs), EFI_SUCCESS);
  Fw->Vars.ReadOnly.insert (u"a");
  // The refused write of "a" must not stop the restore: "b" still returns and "x" still goes, and
  // the error is reported at the end.
  EXPECT_EQ (EnvListStore (&Saved), EFI_WRITE_PROTECTED);
  Fw->Vars.ReadOnly.clear ();
  EXPECT_EQ (Env (u"a"), "<none>");
  EXPECT_EQ (Env (u"b"), "2");
  EXPECT_EQ (Env (u"x"), "<none>");
}

TEST_F (EnvStore, OutOfPoolWhileApplyingStoresNothing) {
  ASSERT_EQ (SetEnv (u"a", u"1", FALSE), EFI_SUCCESS);
  Fw->Vars.WriteLog.clear ();
  const CHAR16 *Pairs[] = {u"x=1", u"y=2", nullptr};
  // After is the number of allocations that succeed before one fails, so each round fails one
  // allocation later. Once the call needs no more than that it succeeds, and "a" is rightly gone
  // because the pairs do not name it.
  for (uint64_t After = 0; After < 6; ++After) {
    FailAllocations (1, After);
    EFI_STATUS Status = EnvApplyPairs (Pairs);
    Fw->Mem.InjectFailureAt = 0;
    if (Status == EFI_OUT_OF_RESOURCES) {
      EXPECT_EQ (Stored (u"a"), "1");
    }
  }
}

TEST_F (EnvStore, OutOfPoolWhileLoadingLeavesNothingBehind) {
  ASSERT_EQ (SetEnv (u"a", u"1", FALSE), EFI_SUCCESS);
  ASSERT_EQ (SetEnv (u"bb", u"22", TRUE), EFI_SUCCESS);
  ASSERT_EQ (SetEnv (u"ccc", u"333", TRUE), EFI_SUCCESS);
  BufferToFreeListFree ();
  // The baseline is taken after the pending buffers are freed, so a failed load that keeps even
  // one allocation changes the count.
  size_t Before = Fw->Mem.Pool.size ();
  for (uint64_t After = 0; After < 30; ++After) {
    SCOPED_TRACE (After);
    LIST_NODE List;
    ListHeadInit (&List);
    FailAllocations (1, After);
    EFI_STATUS Status = EnvListLoad (&List);
    Fw->Mem.InjectFailureAt = 0;
    // The first success means every allocation of the load has had its turn at failing, so the
    // loop ends there.
    if (Status == EFI_SUCCESS) {
      size_t Count = 0;
      for (LIST_NODE *Node = GetFirstNode (&List); !ListIsHead (&List, Node); Node = ListNextNode (&List, Node)) {
        Count++;
      }
      EXPECT_EQ (Count, 3u);
      EnvListFree (&List);
      break;
    }
    EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE (IsListEmpty (&List));
    EXPECT_EQ (Fw->Mem.Pool.size (), Before);
  }
  // A failed set in the cache's step still leaves store and cache agreeing.
  for (uint64_t After = 0; After < 8; ++After) {
    FailAllocations (1, After);
    EFI_STATUS Status = EnvSetVariable (u"bb", u"changed", TRUE);
    Fw->Mem.InjectFailureAt = 0;
    std::string Now = Stored (u"bb");
    EXPECT_EQ (Env (u"bb"), Now);
    EXPECT_TRUE (Status == EFI_SUCCESS ? Now == "changed" : Now == "22") << Status;
    ASSERT_EQ (EnvSetVariable (u"bb", u"22", TRUE), EFI_SUCCESS);
    BufferToFreeListFree ();
  }
}

TEST_F (EnvStore, AliasesAsUsersSeeThem) {
  // The pairs read alias first, but RegisterShellAlias takes the command first.
  for (auto [Alias, Command] : {std::pair{u"dir", u"ls"}, std::pair{u"copy", u"cp"}}) {
    ASSERT_EQ (RegisterShellAlias (Command, Alias), EFI_SUCCESS);
  }
  ASSERT_EQ (AliasBuiltinsStore (), EFI_SUCCESS);
  BOOLEAN Volatile = FALSE;
  // Alias lookup ignores case, unlike the variable names above: "DIR" finds "dir".
  EXPECT_EQ (Narrow (GetAlias (u"DIR", &Volatile)), "ls");
  EXPECT_TRUE (Volatile);
  EXPECT_EQ (GetAlias (u"nothing", nullptr), nullptr);
  // Each name in the list ends with ';', and "copy" comes before "dir" although it was registered
  // second.
  EXPECT_EQ (Narrow (GetAlias (nullptr, nullptr)), "copy;dir;");
  // Built-in names cannot be changed, as alias or as command.
  EXPECT_EQ (SetAlias (u"ls", u"dir", TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ (SetAlias (u"dir", nullptr, TRUE, TRUE), EFI_ACCESS_DENIED);
  EXPECT_EQ (SetAlias (u"", u"x", TRUE, TRUE), EFI_INVALID_PARAMETER);

  EXPECT_EQ (SetAlias (u"echo hi", u"Hi", FALSE, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Narrow (GetAlias (u"hi", &Volatile)), "echo hi");
  EXPECT_FALSE (Volatile);
  // An existing alias is replaced only when asked to.
  EXPECT_EQ (SetAlias (u"echo bye", u"hi", FALSE, FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ (Narrow (GetAlias (u"hi", nullptr)), "echo hi");
  EXPECT_EQ (SetAlias (u"echo bye", u"hi", TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ (Narrow (GetAlias (u"hi", &Volatile)), "echo bye");
  EXPECT_TRUE (Volatile);
  // A refused write keeps the old alias.
  Fw->Vars.InjectWriteFailure[u"hi"] = dxe::VariableFailure{EFI_OUT_OF_RESOURCES, 1, 1};
  // The alias is volatile and the call asks for non-volatile, so the old copy is deleted first.
  // That write is let through and the second is refused, which forces the old alias to be put
  // back.
  EXPECT_EQ (SetAlias (u"echo x", u"hi", TRUE, FALSE), EFI_OUT_OF_RESOURCES);
  Fw->Vars.InjectWriteFailure.clear ();
  EXPECT_EQ (Narrow (GetAlias (u"hi", &Volatile)), "echo bye");
  EXPECT_TRUE (Volatile);
  // Deleting names the alias through Command.
  EXPECT_EQ (SetAlias (u"HI", nullptr, FALSE, FALSE), EFI_SUCCESS);
  // The delete was given "HI" and FALSE for volatile, yet it removes the volatile "hi": neither
  // case nor kind limits it.
  EXPECT_EQ (GetAlias (u"hi", nullptr), nullptr);
}

}  // namespace
