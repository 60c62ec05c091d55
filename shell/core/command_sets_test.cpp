// The registration frame: the shell's own sets (packages, help pages, the
// built-in aliases, bcfg's package under Debug1) and sets made here with
// stub handlers (order, profiles, "lasterror" flags, a set whose strings
// cannot be added, bcfg falling to Install1); string packages in both forms,
// and a database that refuses skip blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Runs the registration code against the test HII database and a fresh command library, then reads
// the results back as plain strings: command, alias and profile lists, help texts and package
// handles. The CommandSets fixture brings the library up and down around each test. StringPackages
// extends it by putting OfferedPackageList in front of the database's own NewPackageList, to
// record what is offered and, on request, refuse skip blocks. Handles live in globals that outlast
// a test, so a test that registers sets also unregisters them before it ends.
SHELL_STATUS EFIAPI Stub (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

class CommandSets : public HiiLibTest {
 protected:
  // The base's environment goes up first and comes down last, so the command library's constructor
  // and destructor both run inside it.
  void SetUp () override {
    HiiLibTest::SetUp ();
    CommandLibConstructor ();
  }
  // The tests do not free the texts they get from GetAlias and GetEnv; the free list and the
  // environment cache are emptied here, before the library and the base go down.
  void TearDown () override {
    BufferToFreeListFree ();
    EnvCacheFree ();
    CommandLibDestructor ();
    HiiLibTest::TearDown ();
  }
  static std::vector<std::string> Commands () { return commandlib_test::Commands (); }
  // Gives "alias=command" in list order, so one comparison checks the pairs and their sorting
  // together.
  static std::vector<std::string> Aliases () {
    std::vector<std::string> Out;
    // gAliasList is the list's head and holds no entry itself; reaching it again ends the walk,
    // and an empty list gives an empty vector.
    for (LIST_NODE *Node = GetFirstNode (&gAliasList); !ListIsHead (&gAliasList, Node);
         Node = ListNextNode (&gAliasList, Node)) {
      const AliasEntry *Entry = BASE_CR (Node, AliasEntry, Link);
      Out.push_back (Narrow (Entry->Alias) + "=" + Narrow (Entry->CommandString));
    }
    return Out;
  }
  // Gives "" both for an id without a string and for an empty string; Present in StringPackages
  // tells the two apart. Narrow runs before the null check, so it has to accept null.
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
  // One list for each of the eight handles; a larger count would mean that a package, bcfg's for
  // instance, had been added twice.
  EXPECT_EQ (hii::Current ().Lists.size (), 8u);
  // The seven characters include the space after the name, so a page for a longer name beginning
  // with "ls" fails. A missing page gives "", which substr (0, 7) leaves as "" and the comparison
  // rejects.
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
  // Starts as FALSE so that the check below proves GetAlias wrote it.
  BOOLEAN Volatile = FALSE;
  // The alias was registered as "dir"; finding it as "DIR" shows that the lookup ignores case.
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
const SHELL_STRING_ROW kStrings[] = {{1, u"one"}, {7, u".TH x 0 \"x\"\r\n"}, {0, nullptr}};
// The builder gives NULL for id 2 after id 5, which makes a set fail on its strings alone, with
// the database working normally.
const SHELL_STRING_ROW kBroken[] = {{5, u"five"}, {2, u"two"}, {0, nullptr}};  // out of order
#define ROW_END {nullptr, nullptr, 0, FALSE, 0}
#define ALIAS_END {nullptr, nullptr}
// The two rows differ in their "lasterror" flag, so the test can see that the flag is taken per
// row and not per set.
const SHELL_COMMAND_ROW kLevel2[] = {{u"ls", Stub, 2, TRUE, 7}, {u"set", Stub, 2, FALSE, 7}, ROW_END};
const SHELL_COMMAND_ROW kLevel2Late[] = {{u"date", Stub, 3, TRUE, 7}, ROW_END};
const SHELL_ALIAS_ROW kLevel2Aliases[] = {{u"dir", u"ls"}, ALIAS_END};
// The capital in "Connect" tests the sorting: by plain character codes it would come before
// "bcfg", but the expected list has it after.
const SHELL_COMMAND_ROW kDriver1[] = {{u"dh", Stub, 0, TRUE, 7}, {u"Connect", Stub, 0, TRUE, 7}, ROW_END};
const SHELL_COMMAND_ROW kDebug1[] = {{u"dmem", Stub, 0, TRUE, 7}, ROW_END};
const SHELL_COMMAND_ROW kNetwork1[] = {{u"ping", Stub, 0, TRUE, 7}, ROW_END};
const SHELL_COMMAND_ROW kNetwork2[] = {{u"ping6", Stub, 0, TRUE, 7}, ROW_END};
// A set without commands still points to a table, one that holds just the end row.
const SHELL_COMMAND_ROW kNone[] = {ROW_END};
const SHELL_ALIAS_ROW kNoAliases[] = {ALIAS_END};
// The sets keep pointers to these elements, so the array has to outlive the vectors StubSets
// returns. Install1 uses none, since bcfg's handle is kept in BcfgHiiHandle.
EFI_HII_HANDLE mHandles[6];

// A break flag swaps only the string table, leaving commands and profile as they are, so whatever
// is then missing is due to the strings. Install1 stands after Debug1, which lets a test see
// whether bcfg was already registered when its turn comes.
std::vector<SHELL_COMMAND_SET> StubSets (bool BreakDebug1, bool BreakDriver1) {
  return {
    {u"Level2", SHELL_SET_KIND::Plain, &Level2PackageListGuid, kStrings, &mHandles[0], u"", ShellCommandsManFileName,
     kLevel2, kLevel2Aliases, kLevel2Late},
    {u"Driver1", SHELL_SET_KIND::Plain, &Driver1PackageListGuid, BreakDriver1 ? kBroken : kStrings, &mHandles[1],
     u"Driver1", Driver1ManFileName, kDriver1, kNoAliases, kNone},
    {u"Debug1", SHELL_SET_KIND::Debug1, &Debug1PackageListGuid, BreakDebug1 ? kBroken : kStrings, &mHandles[2],
     u"Debug1", Debug1ManFileName, kDebug1, kNoAliases, kNone},
    {u"Install1", SHELL_SET_KIND::Install1, nullptr, nullptr, nullptr, u"Install1", ShellCommandsManFileName, kNone,
     kNoAliases, kNone},
    {u"network1", SHELL_SET_KIND::Plain, &Network1PackageListGuid, kStrings, &mHandles[3], u"network1",
     ShellCommandsManFileName, kNetwork1, kNoAliases, kNone},
    {u"network2", SHELL_SET_KIND::Plain, &Network2PackageListGuid, kStrings, &mHandles[4], u"network2",
     ShellCommandsManFileName, kNetwork2, kNoAliases, kNone},
  };
}

TEST_F (CommandSets, RowsRegisterInOrderWithTheirSetsProfiles) {
  auto Sets = StubSets (false, false);
  ShellCommandSetsRegister (Sets.data (), Sets.size (), Fw->HostImage);
  EXPECT_EQ (Commands (),
            (std::vector<std::string>{"bcfg", "Connect", "date", "dh", "dmem", "ls", "ping", "ping6", "set"}));
  // A profile is listed once however many commands carry it: Driver1 has two. Level2's empty
  // profile adds nothing, and Install1 is absent because bcfg came in under Debug1.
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
  // Five stub sets with strings plus bcfg's package; Install1 adds none of its own here.
  EXPECT_EQ (hii::Current ().Lists.size (), 6u);
  ASSERT_EQ (ShellProfilesVariableSet (), EFI_SUCCESS);
  EXPECT_EQ (Narrow (GetEnv (u"profiles")), ";Driver1;Debug1;network1;network2;");

  // Sets has no row for bcfg's package, yet unregistering has to remove it too.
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
  // "Connect", "dh" and "dmem" are gone with their sets.
  EXPECT_EQ (Commands (), (std::vector<std::string>{"bcfg", "date", "ls", "ping", "ping6", "set"}));
  EXPECT_EQ (mHandles[1], nullptr);
  EXPECT_EQ (mHandles[2], nullptr);
  EXPECT_NE (BcfgHiiHandle, nullptr);
  // Install1 takes its place before the network profiles because its block runs before theirs.
  EXPECT_EQ (Narrow (mProfileList), ";Install1;network1;network2;");
  // Unregistering has to cope with two sets whose handle is still NULL and with Install1, which
  // has no handle pointer at all.
  ShellCommandSetsUnregister (Sets.data (), Sets.size ());
  EXPECT_TRUE (hii::Current ().Lists.empty ());
}

TEST_F (CommandSets, StringPackagesSkipTheIdsWithoutRows) {
  UINT8 *Array = StringPackageArrayBuild (kStrings, "en-US");
  ASSERT_NE (Array, nullptr);
  EFI_HII_HANDLE Handle = HiiPackagesRegister (&Level1PackageListGuid, Fw->HostImage, Array, nullptr);
  // Freed before the texts are read back, so the checks below hold only if the database took its
  // own copy.
  PoolFree (Array);
  ASSERT_NE (Handle, nullptr);
  EXPECT_EQ (Help (Handle, 1), "one");
  // Id 2 lies in the gap between rows 1 and 7, while id 8 below lies past the last row.
  EXPECT_EQ (Help (Handle, 2), "");
  EXPECT_EQ (Help (Handle, 7), ".TH x 0 \"x\"\r\n");
  EXPECT_EQ (Help (Handle, 8), "");
  HiiPackagesRemove (Handle);
  EXPECT_EQ (StringPackageArrayBuild (kBroken, "en-US"), nullptr);
  EXPECT_EQ (StringPackageArrayBuild (kBroken, "en-US", TRUE), nullptr);
  // Running out of memory gives NULL just as bad row order does, so a caller cannot tell the two
  // apart.
  FailAllocations (1);
  EXPECT_EQ (StringPackageArrayBuild (kStrings, "en-US"), nullptr);
}

// What the database was offered: for each package list, whether its string
// blocks skip ids.  With mRefuseSkips it refuses those, as some platforms'
// databases do.
std::vector<bool> mOffers;
bool mRefuseSkips;
// The database's own function, which the hook forwards to and TearDown puts back.
EFI_HII_DATABASE_NEW_PACK mNewPackageList;

// Walks the list package by package and, inside string packages, block by block, up to the first
// skip block. Fields are copied out with memcpy because packages and blocks need not be aligned.
bool SkipsIds (const EFI_HII_PACKAGE_LIST_HEADER *List) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (List);
  const size_t End = List->PackageLength;
  // The bound asks for room for a whole string package header, so a bare end package of four bytes
  // ends the loop.
  for (size_t At = sizeof (*List); At + sizeof (EFI_HII_STRING_PACKAGE_HDR) <= End;) {
    uint32_t Header;
    std::memcpy (&Header, Bytes + At, 4);
    // The low 24 bits hold the package's length and the top 8 its type: 0x04000034 is type 4 with
    // 52 bytes.
    const size_t Length = Header & 0xFFFFFF;
    // A length of 0 would leave At where it is for ever, and one past the end would lead the block
    // walk out of the list.
    if (Length < 4 || Length > End - At) {
      return false;  // the database judges that
    }
    if ((Header >> 24) == EFI_HII_PACKAGE_STRINGS) {
      uint32_t Info;
      std::memcpy (&Info, Bytes + At + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), 4);
      // StringInfoOffset counts from the start of the package, not of the list.
      for (size_t Block = At + Info; Block < At + Length;) {
        const uint8_t Type = Bytes[Block++];
        if (Type == EFI_HII_SIBT_SKIP1 || Type == EFI_HII_SIBT_SKIP2) {
          return true;
        }
        if (Type != EFI_HII_SIBT_STRING_UCS2) {
          break;  // the end, or blocks the builder never writes
        }
        // A UCS-2 text ends where both bytes of a character are zero; one zero byte is normal, as
        // in "o". For "one" the loop passes 6 bytes and the step after it the 2 of the terminator.
        while (Block + 1 < At + Length && (Bytes[Block] | Bytes[Block + 1]) != 0) {
          Block += 2;
        }
        Block += 2;
      }
    }
    At += Length;
  }
  return false;
}

EFI_STATUS EFIAPI OfferedPackageList (const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                      EFI_HANDLE Driver, EFI_HII_HANDLE *Handle) {
  // Recorded before the refusal, so refused offers are counted as well.
  mOffers.push_back (SkipsIds (List));
  if (mRefuseSkips && mOffers.back ()) {
    return EFI_INVALID_PARAMETER;
  }
  return mNewPackageList (This, List, Driver, Handle);
}

class StringPackages : public CommandSets {
 protected:
  void SetUp () override {
    CommandSets::SetUp ();
    mOffers.clear ();
    mRefuseSkips = false;
    // Has to be saved before the hook replaces it; otherwise OfferedPackageList would forward to
    // itself without end.
    mNewPackageList = hii::Current ().Database.NewPackageList;
    hii::Current ().Database.NewPackageList = OfferedPackageList;
  }
  void TearDown () override {
    hii::Current ().Database.NewPackageList = mNewPackageList;
    CommandSets::TearDown ();
  }
  bool Present (EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
    CHAR16 *Text = HiiStringFetch (Handle, Id, "en-US");
    if (Text != nullptr) {
      PoolFree (Text);
    }
    return Text != nullptr;
  }
};

TEST_F (StringPackages, BothFormsHoldTheSameStringsUnderTheSameIds) {
  // Ids 5 to 299 make a gap of 295, more than a one-byte skip count can hold, so the wider skip
  // block is needed too. Id 301 is a real but empty string and has to be present in both forms.
  const SHELL_STRING_ROW Rows[] = {{1, u"one"}, {4, u"four"}, {300, u"three hundred"}, {301, u""}, {0, nullptr}};
  EFI_HII_HANDLE Handles[2];
  for (BOOLEAN FillGaps : {FALSE, TRUE}) {
    SCOPED_TRACE (FillGaps ? "gaps filled" : "skip blocks");
    UINT8 *Array = StringPackageArrayBuild (Rows, "en-US", FillGaps);
    ASSERT_NE (Array, nullptr);
    EFI_HII_HANDLE Handle = HiiPackagesRegister (&Level1PackageListGuid, Fw->HostImage, Array, nullptr);
    PoolFree (Array);
    ASSERT_NE (Handle, nullptr);
    // FALSE and TRUE index slots 0 and 1; both lists stay registered until the loop is over.
    Handles[FillGaps] = Handle;
    EXPECT_EQ (Help (Handle, 1), "one");
    EXPECT_EQ (Help (Handle, 4), "four");
    EXPECT_EQ (Help (Handle, 300), "three hundred");
    EXPECT_TRUE (Present (Handle, 301));
    EXPECT_EQ (Help (Handle, 301), "");
    EXPECT_FALSE (Present (Handle, 302));
    // Skipped ids hold nothing; filled ones an empty text.
    EXPECT_EQ (Present (Handle, 2), FillGaps == TRUE);
    EXPECT_EQ (Present (Handle, 299), FillGaps == TRUE);
    EXPECT_EQ (Help (Handle, 299), "");
  }
  // One offer per form: the hook refuses nothing here, and only the unfilled form has skip blocks.
  EXPECT_EQ (mOffers, (std::vector<bool>{true, false}));
  HiiPackagesRemove (Handles[0]);
  HiiPackagesRemove (Handles[1]);
}

TEST_F (StringPackages, ARefusedPackageIsOfferedAgainWithItsGapsFilled) {
  mRefuseSkips = true;
  auto Sets = StubSets (false, false);
  ShellCommandSetsRegister (Sets.data (), Sets.size (), Fw->HostImage);
  // Every set came in, each after a second offer; bcfg's package as well.
  EXPECT_EQ (Commands (),
            (std::vector<std::string>{"bcfg", "Connect", "date", "dh", "dmem", "ls", "ping", "ping6", "set"}));
  EXPECT_EQ (hii::Current ().Lists.size (), 6u);
  EXPECT_EQ (Help (mHandles[2], 7), ".TH x 0 \"x\"\r\n");
  EXPECT_EQ (Help (BcfgHiiHandle, 1), "bcfg");
  // bcfg's rows skip no ids: offered once.
  EXPECT_EQ (std::count (mOffers.begin (), mOffers.end (), true), 5);
  // Five second offers with filled gaps, plus the single one for bcfg.
  EXPECT_EQ (std::count (mOffers.begin (), mOffers.end (), false), 6);
  ShellCommandSetsUnregister (Sets.data (), Sets.size ());
  EXPECT_TRUE (hii::Current ().Lists.empty ());

  // Rows without gaps are offered once; a database refusing everything
  // gets both forms of rows with gaps, and nothing stays registered.
  const SHELL_STRING_ROW Dense[] = {{1, u"a"}, {2, u"b"}, {0, nullptr}};
  mOffers.clear ();
  // mRefuseSkips is still set, so the first form of kStrings is turned away by the hook and the
  // filled one by this status. With the one offer of Dense that makes three.
  hii::Current ().InjectNewPackageListStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ (StringPackageRegister (&Level1PackageListGuid, Fw->HostImage, Dense), nullptr);
  EXPECT_EQ (mOffers.size (), 1u);
  EXPECT_EQ (StringPackageRegister (&Level1PackageListGuid, Fw->HostImage, kStrings), nullptr);
  EXPECT_EQ (mOffers.size (), 3u);
  // Cleared so that the last NULL below can come only from the order of kBroken's rows.
  hii::Current ().InjectNewPackageListStatus.reset ();
  EXPECT_TRUE (hii::Current ().Lists.empty ());
  EXPECT_EQ (StringPackageRegister (&Level1PackageListGuid, Fw->HostImage, kBroken), nullptr);
}

}  // namespace
