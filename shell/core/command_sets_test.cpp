// The registration frame: the shell's own sets (packages, help pages, the
// built-in aliases, bcfg's package under Debug1) and sets made here with
// stub handlers (order, profiles, "lasterror" flags, a set whose strings
// cannot be added, bcfg falling to Install1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "foundation/lists/lists.h"
#include "foundation/hii/hii_lib_test.h"
#include "shell/core/buffer_list.h"
#include "shell/core/command_sets.h"
#include "shell/core/env_store.h"
#include "shell/lib/command_lib_test.h"

namespace {

SHELL_STATUS EFIAPI Stub (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

class CommandSets : public HiiLibTest {
 protected:
  void SetUp () override {
    HiiLibTest::SetUp ();
    CommandLibConstructor ();
  }
  void TearDown () override {
    BufferToFreeListFree ();
    EnvCacheFree ();
    CommandLibDestructor ();
    HiiLibTest::TearDown ();
  }
  static std::vector<std::string> Commands () { return commandlib_test::Commands (); }
  static std::vector<std::string> Aliases () {
    std::vector<std::string> Out;
    for (LIST_NODE *Node = GetFirstNode (&gAliasList); !ListIsHead (&gAliasList, Node);
         Node = ListNextNode (&gAliasList, Node)) {
      const AliasEntry *Entry = BASE_CR (Node, AliasEntry, Link);
      Out.push_back (Narrow (Entry->Alias) + "=" + Narrow (Entry->CommandString));
    }
    return Out;
  }
  std::string Help (EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
    CHAR16 *Text = HiiStringFetch (Handle, Id, "en-US");
    std::string Out = Narrow (Text);
    if (Text != nullptr) {
      PoolFree (Text);
    }
    return Out;
  }
};

TEST_F (CommandSets, TheShellsSetsAddTheirPackagesAndAliases) {
  ShellCommandSetsRegister (gShellCommandSets, gShellCommandSetCount, Fw->HostImage);
  for (EFI_HII_HANDLE Handle : {Level2HiiHandle, Level1HiiHandle, Level3HiiHandle, Driver1HiiHandle, Debug1HiiHandle,
                                BcfgHiiHandle, Network1HiiHandle, Network2HiiHandle}) {
    EXPECT_NE (Handle, nullptr);
  }
  EXPECT_EQ (hii::Current ().Lists.size (), 8u);
  EXPECT_EQ (Help (Level2HiiHandle, 148).substr (0, 7), ".TH ls ");
  EXPECT_EQ (Help (Debug1HiiHandle, 798).substr (0, 12), ".TH hexedit ");
  EXPECT_EQ (Help (BcfgHiiHandle, 27).substr (0, 9), ".TH bcfg ");
  EXPECT_EQ (Help (Level2HiiHandle, 1), "");  // a message of a command yet to come
  EXPECT_EQ (Narrow (Debug1ManFileName ()), "Debug1Commands");
  EXPECT_EQ (Narrow (Driver1ManFileName ()), "Driver1Commands");
  EXPECT_EQ (Narrow (ShellCommandsManFileName ()), "ShellCommands");

  // The eleven built-in aliases, in the collation's order.
  EXPECT_EQ (Aliases (), (std::vector<std::string>{"cat=type", "cd..=cd ..", "cd\\=cd \\", "copy=cp", "del=rm",
                                                  "dir=ls", "md=mkdir", "mem=dmem", "mount=map", "move=mv",
                                                  "ren=mv"}));
  // At start they become volatile alias variables.
  ASSERT_EQ (AliasBuiltinsStore (), EFI_SUCCESS);
  BOOLEAN Volatile = FALSE;
  EXPECT_EQ (Narrow (GetAlias (u"DIR", &Volatile)), "ls");
  EXPECT_TRUE (Volatile);
  EXPECT_EQ (Narrow (GetAlias (u"cd\\", nullptr)), "cd \\");

  ShellCommandSetsUnregister (gShellCommandSets, gShellCommandSetCount);
  for (EFI_HII_HANDLE Handle : {Level2HiiHandle, Level1HiiHandle, Level3HiiHandle, Driver1HiiHandle, Debug1HiiHandle,
                                BcfgHiiHandle, Network1HiiHandle, Network2HiiHandle}) {
    EXPECT_EQ (Handle, nullptr);
  }
  EXPECT_TRUE (hii::Current ().Lists.empty ());
}

// Sets of the shell's shape with a few stub commands each.
const ShellStringRow kStrings[] = {{1, u"one"}, {7, u".TH x 0 \"x\"\r\n"}, {0, nullptr}};
const ShellStringRow kBroken[] = {{5, u"five"}, {2, u"two"}, {0, nullptr}};  // out of order
#define ROW_END {nullptr, nullptr, 0, FALSE, 0}
#define ALIAS_END {nullptr, nullptr}
const ShellCommandRow kLevel2[] = {{u"ls", Stub, 2, TRUE, 7}, {u"set", Stub, 2, FALSE, 7}, ROW_END};
const ShellCommandRow kLevel2Late[] = {{u"date", Stub, 3, TRUE, 7}, ROW_END};
const ShellAliasRow kLevel2Aliases[] = {{u"dir", u"ls"}, ALIAS_END};
const ShellCommandRow kDriver1[] = {{u"dh", Stub, 0, TRUE, 7}, {u"Connect", Stub, 0, TRUE, 7}, ROW_END};
const ShellCommandRow kDebug1[] = {{u"dmem", Stub, 0, TRUE, 7}, ROW_END};
const ShellCommandRow kNetwork1[] = {{u"ping", Stub, 0, TRUE, 7}, ROW_END};
const ShellCommandRow kNetwork2[] = {{u"ping6", Stub, 0, TRUE, 7}, ROW_END};
const ShellCommandRow kNone[] = {ROW_END};
const ShellAliasRow kNoAliases[] = {ALIAS_END};
EFI_HII_HANDLE mHandles[6];

std::vector<ShellCommandSet> StubSets (bool BreakDebug1, bool BreakDriver1) {
  return {
    {u"Level2", ShellSetKind::Plain, &Level2PackageListGuid, kStrings, &mHandles[0], u"", ShellCommandsManFileName,
     kLevel2, kLevel2Aliases, kLevel2Late},
    {u"Driver1", ShellSetKind::Plain, &Driver1PackageListGuid, BreakDriver1 ? kBroken : kStrings, &mHandles[1],
     u"Driver1", Driver1ManFileName, kDriver1, kNoAliases, kNone},
    {u"Debug1", ShellSetKind::Debug1, &Debug1PackageListGuid, BreakDebug1 ? kBroken : kStrings, &mHandles[2],
     u"Debug1", Debug1ManFileName, kDebug1, kNoAliases, kNone},
    {u"Install1", ShellSetKind::Install1, nullptr, nullptr, nullptr, u"Install1", ShellCommandsManFileName, kNone,
     kNoAliases, kNone},
    {u"network1", ShellSetKind::Plain, &Network1PackageListGuid, kStrings, &mHandles[3], u"network1",
     ShellCommandsManFileName, kNetwork1, kNoAliases, kNone},
    {u"network2", ShellSetKind::Plain, &Network2PackageListGuid, kStrings, &mHandles[4], u"network2",
     ShellCommandsManFileName, kNetwork2, kNoAliases, kNone},
  };
}

TEST_F (CommandSets, RowsRegisterInOrderWithTheirSetsProfiles) {
  auto Sets = StubSets (false, false);
  ShellCommandSetsRegister (Sets.data (), Sets.size (), Fw->HostImage);
  EXPECT_EQ (Commands (), (std::vector<std::string>{"Connect", "date", "dh", "dmem", "ls", "ping", "ping6", "set"}));
  EXPECT_EQ (Narrow (mProfileList), ";Driver1;Debug1;network1;network2;");
  const CommandEntry *Ls = CommandFind (u"ls");
  ASSERT_NE (Ls, nullptr);
  EXPECT_TRUE (Ls->CanSetLastError);
  EXPECT_EQ (Ls->HiiHandle, mHandles[0]);
  EXPECT_EQ (Ls->HelpStringId, 7);
  EXPECT_FALSE (CommandFind (u"set")->CanSetLastError);
  EXPECT_EQ (Narrow (CommandFind (u"dmem")->ManFileNameGetter ()), "Debug1Commands");
  // bcfg's package came with Debug1.
  EXPECT_NE (BcfgHiiHandle, nullptr);
  EXPECT_EQ (hii::Current ().Lists.size (), 6u);
  ASSERT_EQ (ShellProfilesVariableSet (), EFI_SUCCESS);
  EXPECT_EQ (Narrow (GetEnv (u"profiles")), ";Driver1;Debug1;network1;network2;");

  ShellCommandSetsUnregister (Sets.data (), Sets.size ());
  EXPECT_EQ (BcfgHiiHandle, nullptr);
  EXPECT_TRUE (hii::Current ().Lists.empty ());
}

TEST_F (CommandSets, ASetWithoutItsStringsStaysOut) {
  ContinueAfterAssertions ();
  auto Sets = StubSets (true, true);
  ShellCommandSetsRegister (Sets.data (), Sets.size (), Fw->HostImage);
  // Driver1 and Debug1 failed and stayed out without stopping the shell,
  // the others registered, and bcfg fell to Install1.
  EXPECT_TRUE (AssertionTexts ().empty ());
  EXPECT_EQ (Commands (), (std::vector<std::string>{"date", "ls", "ping", "ping6", "set"}));
  EXPECT_EQ (mHandles[1], nullptr);
  EXPECT_EQ (mHandles[2], nullptr);
  EXPECT_NE (BcfgHiiHandle, nullptr);
  EXPECT_EQ (Narrow (mProfileList), ";network1;network2;");
  ShellCommandSetsUnregister (Sets.data (), Sets.size ());
  EXPECT_TRUE (hii::Current ().Lists.empty ());
}

TEST_F (CommandSets, StringPackagesSkipTheIdsWithoutRows) {
  UINT8 *Array = StringPackageArrayBuild (kStrings, "en-US");
  ASSERT_NE (Array, nullptr);
  EFI_HII_HANDLE Handle = HiiPackagesRegister (&Level1PackageListGuid, Fw->HostImage, Array, nullptr);
  PoolFree (Array);
  ASSERT_NE (Handle, nullptr);
  EXPECT_EQ (Help (Handle, 1), "one");
  EXPECT_EQ (Help (Handle, 2), "");
  EXPECT_EQ (Help (Handle, 7), ".TH x 0 \"x\"\r\n");
  EXPECT_EQ (Help (Handle, 8), "");
  HiiPackagesRemove (Handle);
  EXPECT_EQ (StringPackageArrayBuild (kBroken, "en-US"), nullptr);
  FailAllocations (1);
  EXPECT_EQ (StringPackageArrayBuild (kStrings, "en-US"), nullptr);
}

}  // namespace
