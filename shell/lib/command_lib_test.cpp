// The command library on the emulated machine: registry order under the
// collation's case folding, profiles, dynamic commands, aliases, the exit
// request, the script stack, the open-file registry, the hex dump on the
// console grid and file-list ordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/platform_test.h"
#include "platform/dxe/collation.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/command_lib_test.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/test_shell_test.h"

namespace {

// Exercises the command library on emulated firmware, with the CommandLib fixture giving each test
// empty registries and a test shell to reach files through. The library keeps its state in
// globals, so the fixture's constructor and destructor calls bracket every test, and some tests
// repeat the pair to start over midway. Helpers turn linked lists into vectors of narrow strings,
// so one comparison checks both order and content; a character outside ASCII becomes '?' and a
// null text becomes empty. The pool tests move a failing allocation further along on each pass
// until the call under test succeeds.
std::string Narrow (const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out.push_back (*Text < 0x80 ? (char) *Text : '?');
  }
  return Out;
}

// Registered for its address, which tells a built-in entry from a dynamic command.
SHELL_STATUS EFIAPI NoHandler (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

// Holds the test shell and the shorthand for registering commands under the library's global
// state.
class CommandLib : public OnPlatform {
 protected:
  void SetUp () override {
    // The platform comes up first, since installing the test shell needs Fw and its host image.
    OnPlatform::SetUp ();
    CommandLibConstructor ();
    Shell.Install (*Fw, Fw->HostImage);
    // The library reaches the shell through these two globals, so they must point at the test
    // shell before a test opens files or parses a command line.
    gEfiShellProtocol = &Shell.Protocol;
    gEfiShellParametersProtocol = &Shell.Parameters;
  }
  void TearDown () override {
    // The registries are freed while the platform and its pool still exist, which is why the base
    // tear-down comes last.
    CommandLibDestructor ();
    gEfiShellProtocol = nullptr;
    gEfiShellParametersProtocol = nullptr;
    Shell.MemoryFiles.clear ();
    OnPlatform::TearDown ();
  }
  // A test names just what it varies. Support level 3 is accepted unchecked, and the empty default
  // profile leaves the profile list alone.
  EFI_STATUS Register (const std::u16string &Name, const CHAR16 *Profile = u"") {
    return RegisterShellCommand (Name.c_str (), NoHandler, nullptr, 3, Profile, TRUE, nullptr, 1);
  }
  static std::vector<std::string> Commands () { return commandlib_test::Commands (); }
  testshell::TestShell Shell;
};

TEST_F (CommandLib, CommandsStayInTheCollationsOrder) {
  // Names that differ in case, in punctuation that sorts between the cases
  // ("_" lies between "Z" and "a") and in accented letters the collation
  // folds.
  std::vector<std::u16string> Names = {u"map",  u"Cd",    u"attrib", u"ls",     u"LOAD", u"_x",     u"a_b",
                                       u"ab",   u"A1",    u"zz",     u"Zebra",  u"éa",   u"Éb",     u"ifconfig6",
                                       u"ping", u"PING6", u"dh",     u"drvcfg", u"bcfg", u"Echo",   u"date"};
  // The fixed seed gives the same registration order on each run, so a failure can be repeated.
  std::mt19937 Random (14);
  std::shuffle (Names.begin (), Names.end (), Random);
  for (const auto &Name : Names) {
    ASSERT_EQ (Register (Name), EFI_SUCCESS);
  }
  // The expected order: folded to upper case as the collation writes down,
  // compared by code unit.
  auto Folded = [] (const std::u16string &Text) {
    std::u16string Out;
    for (char16_t C : Text) {
      Out.push_back (dxe::FoldUpper (C));
    }
    return Out;
  };
  // Folding to upper case decides where "_" goes: "a_b" becomes "A_B" and follows "ATTRIB",
  // because 0x5F is above "T" (0x54). Folding to lower case would put it ahead of "ab".
  std::sort (Names.begin (), Names.end (), [&] (const auto &A, const auto &B) { return Folded (A) < Folded (B); });
  std::vector<std::string> Expected;
  for (const auto &Name : Names) {
    // Both accented initials narrow to '?', but the letters after them differ, so the two names
    // stay distinguishable as "?a" and "?b".
    Expected.push_back (Narrow (Name.c_str ()));
  }
  EXPECT_EQ (Commands (), Expected);

  // A second registration in any case is refused and the first stays.
  EXPECT_EQ (Register (u"LS"), EFI_ALREADY_STARTED);
  EXPECT_EQ (Register (u"ls"), EFI_ALREADY_STARTED);
  // A refused registration must leave no second entry behind, so the number of commands is
  // unchanged.
  EXPECT_EQ (Commands ().size (), Names.size ());
  EXPECT_TRUE (CommandIsRegistered (u"CD"));
  EXPECT_FALSE (CommandIsRegistered (u"cdx"));
}

// "Cd" belongs between the other two only when case is ignored; by plain code units "C" (0x43)
// would come before "a" (0x61).
TEST_F (CommandLib, ThePartsExampleOrderHolds) {
  ASSERT_EQ (Register (u"map"), EFI_SUCCESS);
  ASSERT_EQ (Register (u"Cd"), EFI_SUCCESS);
  ASSERT_EQ (Register (u"attrib"), EFI_SUCCESS);
  EXPECT_EQ (Commands (), (std::vector<std::string>{"attrib", "Cd", "map"}));
}

TEST_F (CommandLib, ProfilesAreListedOnce) {
  EXPECT_EQ (mProfileList, nullptr);
  ASSERT_EQ (Register (u"a", u""), EFI_SUCCESS);
  // A command without a profile must not start the list.
  EXPECT_EQ (mProfileList, nullptr);
  ASSERT_EQ (Register (u"b", u"Driver1"), EFI_SUCCESS);
  ASSERT_EQ (Register (u"c", u"Debug1"), EFI_SUCCESS);
  ASSERT_EQ (Register (u"d", u"Driver1"), EFI_SUCCESS);
  // Profiles stay in the order they were first registered, unlike commands, and the repeated
  // "Driver1" adds nothing.
  EXPECT_EQ (Narrow (mProfileList), ";Driver1;Debug1;");
  // The test is a plain substring search: a part of a name counts.
  ASSERT_EQ (Register (u"e", u"Driver"), EFI_SUCCESS);
  EXPECT_EQ (Narrow (mProfileList), ";Driver1;Debug1;");
  // The size is that of the buffer in bytes, terminator included, and may exceed what the text
  // needs.
  EXPECT_GE (mProfileListSize, StrSize (mProfileList));
}

// Nothing is reset between passes, so each failed attempt must leave the registry fit for the next
// one.
TEST_F (CommandLib, OutOfPoolAddsNothing) {
  for (uint64_t After = 0; After < 6; ++After) {
    SCOPED_TRACE (After);
    FailAllocations (1, After);
    EFI_STATUS Status = Register (u"x", u"Prof");
    // Injection is switched off before the checks, so that they do not meet the failure
    // themselves.
    Fw->Mem.InjectFailureAt = 0;
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ (Commands (), std::vector<std::string>{"x"});
      EXPECT_EQ (Narrow (mProfileList), ";Prof;");
      break;
    }
    EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE (Commands ().empty ());
    // The list may already have been started with its leading ";" when a later allocation fails,
    // but the profile's name must not be in it. That ";" can also remain from an earlier pass.
    EXPECT_TRUE (mProfileList == nullptr || Narrow (mProfileList) == ";");
  }
}

SHELL_STATUS EFIAPI DynamicHandler (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                                    EFI_SHELL_PARAMETERS_PROTOCOL *, EFI_SHELL_PROTOCOL *) {
  return SHELL_SUCCESS;
}

TEST_F (CommandLib, DynamicCommandsCountAsRegistered) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic{u"Probe", DynamicHandler, nullptr};
  // A dynamic command with a null name, installed ahead of the named one, so that the look-up has
  // to step over it rather than compare it.
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Nameless{nullptr, DynamicHandler, nullptr};
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  // A null handle asks for a new one. Each instance needs its own handle, because one handle
  // cannot carry the same protocol GUID twice.
  ASSERT_EQ (gBS->InstallProtocolInterface (&First, &gEfiShellDynamicCommandProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Nameless),
             EFI_SUCCESS);
  ASSERT_EQ (gBS->InstallProtocolInterface (&Second, &gEfiShellDynamicCommandProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Dynamic),
             EFI_SUCCESS);
  EXPECT_EQ (CommandLookupDynamic (u"PROBE"), &Dynamic);
  EXPECT_TRUE (CommandIsRegistered (u"probe"));
  // CommandFind covers the built-in registry alone, while CommandIsRegistered also counts dynamic
  // commands.
  EXPECT_EQ (CommandFind (u"probe"), nullptr);
  // A built-in of the same name cannot be added while the dynamic one is
  // there.
  EXPECT_EQ (Register (u"probe"), EFI_ALREADY_STARTED);
  // A built-in registered first shadows a dynamic command that comes later.
  ASSERT_EQ (Register (u"other"), EFI_SUCCESS);
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Late{u"OTHER", DynamicHandler, nullptr};
  EFI_HANDLE Third = nullptr;
  ASSERT_EQ (gBS->InstallProtocolInterface (&Third, &gEfiShellDynamicCommandProtocolGuid, EFI_NATIVE_INTERFACE, &Late),
             EFI_SUCCESS);
  ASSERT_NE (CommandFind (u"other"), nullptr);
  // The handler's address shows that the built-in entry was found.
  EXPECT_EQ (CommandFind (u"other")->Handler, NoHandler);
  EXPECT_EQ (CommandLookupDynamic (u"nothing"), nullptr);
  // The interfaces are locals of this test, so they must leave the protocol database before it
  // returns.
  gBS->UninstallProtocolInterface (First, &gEfiShellDynamicCommandProtocolGuid, &Nameless);
  gBS->UninstallProtocolInterface (Second, &gEfiShellDynamicCommandProtocolGuid, &Dynamic);
  gBS->UninstallProtocolInterface (Third, &gEfiShellDynamicCommandProtocolGuid, &Late);
}

// CommandFind remembers earlier look-ups; these steps check that what it remembers never gives a
// wrong or stale entry.
TEST_F (CommandLib, RepeatedLookUpsFollowTheListAsItChanges) {
  ASSERT_EQ (Register (u"echo"), EFI_SUCCESS);
  const CommandEntry *Echo = CommandFind (u"echo");
  ASSERT_NE (Echo, nullptr);
  // Looked up again under other spellings, and past the longest name kept.
  EXPECT_EQ (CommandFind (u"echo"), Echo);
  EXPECT_EQ (CommandFind (u"ECHO"), Echo);
  // A shorter and a longer neighbour of a name just found must both miss, so a remembered name has
  // to match over its whole length.
  EXPECT_EQ (CommandFind (u"ech"), nullptr);
  EXPECT_EQ (CommandFind (u"echoo"), nullptr);
  std::u16string Long (40, u'x');
  ASSERT_EQ (Register (Long), EFI_SUCCESS);
  ASSERT_NE (CommandFind (Long.c_str ()), nullptr);
  EXPECT_EQ (CommandFind (Long.c_str ()), CommandFind (Long.c_str ()));
  // Names many enough to cycle through what is kept.
  for (char16_t Letter = u'a'; Letter <= u'p'; Letter++) {
    ASSERT_EQ (Register (std::u16string (1, Letter) + u"cmd"), EFI_SUCCESS);
  }
  // The first pass asks for sixteen names in turn and the second asks again, after the later names
  // have had the chance to push out the earlier ones.
  for (int Pass = 0; Pass < 2; Pass++) {
    for (char16_t Letter = u'a'; Letter <= u'p'; Letter++) {
      std::u16string Name = std::u16string (1, Letter) + u"cmd";
      const CommandEntry *Found = CommandFind (Name.c_str ());
      ASSERT_NE (Found, nullptr);
      // The text is compared, since a non-null result could still be the entry of another name.
      EXPECT_EQ (Narrow (Found->CommandString), Narrow (Name.c_str ()));
    }
  }
  // The registries freed and filled again: the new entries are found.
  CommandLibDestructor ();
  CommandLibConstructor ();
  // The entry found earlier has been freed with the registry, so a remembered look-up must not
  // bring it back.
  EXPECT_EQ (CommandFind (u"echo"), nullptr);
  ASSERT_EQ (Register (u"echo"), EFI_SUCCESS);
  const CommandEntry *Again = CommandFind (u"echo");
  ASSERT_NE (Again, nullptr);
  // The new entry is checked by its text and not against Echo, because the pool may hand out the
  // same address again.
  EXPECT_EQ (Narrow (Again->CommandString), "echo");
}

// The command text is the first argument and the alias the second. Sorting goes by alias: ordering
// by command text (cp, ls, rm) would give Copy, dir, del instead.
TEST_F (CommandLib, AliasesAreSortedAndFoundByEitherName) {
  ASSERT_EQ (RegisterShellAlias (u"rm", u"del"), EFI_SUCCESS);
  ASSERT_EQ (RegisterShellAlias (u"ls", u"dir"), EFI_SUCCESS);
  ASSERT_EQ (RegisterShellAlias (u"cp", u"Copy"), EFI_SUCCESS);
  std::vector<std::string> Order;
  for (LIST_NODE *Node = GetFirstNode (&gAliasList); !ListIsHead (&gAliasList, Node);
       Node = ListNextNode (&gAliasList, Node)) {
    Order.push_back (Narrow (BASE_CR (Node, AliasEntry, Link)->Alias));
  }
  EXPECT_EQ (Order, (std::vector<std::string>{"Copy", "del", "dir"}));
  // "DIR" matches an alias and "LS" a command text, both in another case than registered.
  EXPECT_TRUE (AliasIsRegistered (u"DIR"));
  EXPECT_TRUE (AliasIsRegistered (u"LS"));
  EXPECT_FALSE (AliasIsRegistered (u"type"));
}

// A script-only request counts as an exit request too, so both flags read TRUE until a request for
// the whole shell replaces it.
TEST_F (CommandLib, AnExitRequestKeepsItsCodeUntilCleared) {
  EXPECT_FALSE (ShellCommandGetExit ());
  RequestShellExit (TRUE, 3);
  EXPECT_TRUE (ShellCommandGetExit ());
  EXPECT_TRUE (ShellCommandGetScriptExit ());
  EXPECT_EQ (ShellCommandGetExitCode (), 3u);
  // A start file that exits with a code, then the "-exit" request of the
  // shell itself: still a request, now of the whole shell.
  RequestShellExit (FALSE, 3);
  EXPECT_TRUE (ShellCommandGetExit ());
  EXPECT_FALSE (ShellCommandGetScriptExit ());
  EXPECT_EQ (ShellCommandGetExitCode (), 3u);
  ShellExitRequestClear ();
  EXPECT_FALSE (ShellCommandGetExit ());
  EXPECT_FALSE (ShellCommandGetScriptExit ());
}

// Builds a script whose parts are separate pool blocks, as ScriptFileFree expects to own them.
// Once pushed, the script belongs to the stack.
ScriptFile *NewScript (const char16_t *Name, std::vector<const char16_t *> Lines) {
  // Zeroed memory leaves CurrentLine null, and the same holds below for the argument slots that
  // are not filled.
  ScriptFile *Script = (ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile));
  Script->ScriptName = (CHAR16 *) PoolAllocCopy (StrSize (Name), Name);
  Script->Argc = 12;  // more words than the script keeps
  Script->Argv = (CHAR16 **) PoolAllocZeroed (Script->Argc * sizeof (CHAR16 *));
  // A second copy of the name, because ScriptName and the argument are freed separately.
  Script->Argv[0] = (CHAR16 *) PoolAllocCopy (StrSize (Name), Name);
  // Slot 3 is filled while slots 1 and 2 stay null, so freeing must go through all Argc slots and
  // not stop at the first gap. The 4 bytes are one CHAR16 and its terminator.
  Script->Argv[3] = (CHAR16 *) PoolAllocCopy (4, u"a");
  ListHeadInit (&Script->Lines);
  ListHeadInit (&Script->SubstitutionItems);
  UINTN Number = 1;
  for (const char16_t *Text : Lines) {
    ScriptLine *Line = (ScriptLine *) PoolAllocZeroed (sizeof (ScriptLine));
    Line->LineNumber = Number++;
    Line->Text = (CHAR16 *) PoolAllocCopy (StrSize (Text), Text);
    // Stands in for a flow command's own data, so that freeing the script has this block to
    // release as well.
    Line->Data = PoolAllocZeroed (8);
    ListInsertAtTail (&Script->Lines, &Line->Link);
  }
  SCRIPT_SUBSTITUTION *Item = (SCRIPT_SUBSTITUTION *) PoolAllocZeroed (sizeof (SCRIPT_SUBSTITUTION));
  Item->FindText = (CHAR16 *) PoolAllocCopy (6, u"%a");
  Item->ReplacementText = (CHAR16 *) PoolAllocCopy (4, u"1");
  ListInsertAtTail (&Script->SubstitutionItems, &Item->Link);
  return Script;
}

TEST_F (CommandLib, TheScriptStackPushesAndPopsNewestFirst) {
  EXPECT_EQ (CurrentScript (), nullptr);
  // Popping an empty stack is harmless and gives NULL.
  EXPECT_EQ (ScriptStackSetCurrent (nullptr), nullptr);
  ScriptFile *Outer = NewScript (u"outer.nsh", {u"echo 1", u"inner.nsh"});
  ScriptFile *Inner = NewScript (u"inner.nsh", {u"echo 2"});
  EXPECT_EQ (ScriptStackSetCurrent (Outer), Outer);
  EXPECT_EQ (ScriptStackSetCurrent (Inner), Inner);
  EXPECT_EQ (CurrentScript (), Inner);
  // The pop frees Inner, so that pointer is dead from here on, and Outer becomes the running
  // script again.
  EXPECT_EQ (ScriptStackSetCurrent (nullptr), Outer);
  // The destructor frees what is left; the fixture checks the pool.
  ScriptFileFree (nullptr);
}

TEST_F (CommandLib, TheOpenFileRegistryKnowsPathsAndEnds) {
  SHELL_FILE_HANDLE A = Shell.NewMemoryFile ({1, 2, 3});
  SHELL_FILE_HANDLE B = Shell.NewMemoryFile ({});
  EXPECT_EQ (OpenFileRegistryAdd (A, u"fs0:\\a.txt"), A);
  EXPECT_EQ (OpenFileRegistryAdd (B, u"fs0:\\b.txt"), B);
  EXPECT_EQ (Narrow (OpenFileRegistryPath (A)), "fs0:\\a.txt");
  // A new file stands at position 0 of 3; moving it to 3 below makes position and size equal.
  EXPECT_FALSE (OpenFileAtEnd (A));
  Shell.Protocol.SetFilePosition (A, 3);
  EXPECT_TRUE (OpenFileAtEnd (A));
  // For an empty file, position and size are both 0, so it is at its end without a read.
  EXPECT_TRUE (OpenFileAtEnd (B));
  EXPECT_TRUE (OpenFileRegistryRemove (A));
  // Removing a file twice is reported and not fatal: the second call finds no entry.
  EXPECT_FALSE (OpenFileRegistryRemove (A));
  EXPECT_EQ (OpenFileRegistryPath (A), nullptr);
  EXPECT_FALSE (OpenFileAtEnd (&Shell.Console));  // no information: not at its end
  // When pool runs out, the add gives NULL and not the handle, so the caller can tell that the
  // file was not recorded.
  FailAllocations (1);
  EXPECT_EQ (OpenFileRegistryAdd (A, u"x"), nullptr);
  Fw->Mem.InjectFailureAt = 0;
}

TEST_F (CommandLib, HexDumpPrintsItsLinesOnTheConsole) {
  std::vector<uint8_t> Data;
  for (int Index = 0; Index < 20; ++Index) {
    // Bytes climb from 0x3C in steps of 7 up to 0xC1 at index 19, passing from printable
    // characters into values above 0x7F. Twenty bytes fill one line and leave four for the next.
    Data.push_back ((uint8_t) (0x3C + Index * 7));
  }
  // Zero and 0x7F lie at the two edges of the printable range, and both must show as dots.
  Data[1] = 0x00;
  Data[2] = 0x7F;
  PrintHexDump (2, 0x1F0, Data.size (), Data.data ());
  EXPECT_EQ (Con->Row (0), "  000001F0: 3C 00 7F 51 58 5F 66 6D-74 7B 82 89 90 97 9E A5  *<..QX_fmt{......*");
  // The offset advances by 16, from 0x1F0 to 0x200, and the short line is padded so that its text
  // column starts where the full line's does.
  EXPECT_EQ (Con->Row (1), "  00000200: AC B3 BA C1                                      *....*");
  EXPECT_EQ (Con->Row (2), "");
}

// A file-list entry with a name, allocated as the shell would.
EFI_SHELL_FILE_INFO *Entry (const char16_t *Name) {
  EFI_SHELL_FILE_INFO *Info = (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
  // Both names point at the caller's literal and not at a pool copy, so freeing an entry means
  // freeing the record alone. Sorting by either name gives the same order.
  Info->FileName = Name;
  Info->FullName = Name;
  return Info;
}

// The head is a record that carries the list and is not an item, so its own name is left out.
std::vector<std::string> Names (EFI_SHELL_FILE_INFO *Head) {
  std::vector<std::string> Out;
  for (LIST_NODE *Node = GetFirstNode (&Head->Link); !ListIsHead (&Head->Link, Node);
       Node = ListNextNode (&Head->Link, Node)) {
    Out.push_back (Narrow (BASE_CR (Node, EFI_SHELL_FILE_INFO, Link)->FileName));
  }
  return Out;
}

// Accepts NULL because OrderFileList gives no duplicates list when there are none.
void FreeList (EFI_SHELL_FILE_INFO *Head) {
  if (Head == nullptr) {
    return;
  }
  while (!IsListEmpty (&Head->Link)) {
    LIST_NODE *Node = GetFirstNode (&Head->Link);
    // Unlinked before it is freed, since the list is walked through the nodes themselves.
    ListUnlinkNode (Node);
    PoolFree (BASE_CR (Node, EFI_SHELL_FILE_INFO, Link));
  }
  PoolFree (Head);
}

// The caller owns the head and its entries and releases them with FreeList.
EFI_SHELL_FILE_INFO *List (std::vector<const char16_t *> Items) {
  EFI_SHELL_FILE_INFO *Head = Entry (u"");
  ListHeadInit (&Head->Link);
  for (auto Name : Items) {
    ListInsertAtTail (&Head->Link, &Entry (Name)->Link);
  }
  return Head;
}

TEST_F (CommandLib, FileListsOrderByNameWithDuplicatesApart) {
  EFI_SHELL_FILE_INFO *Head = List ({u"b", u"A", u"a", u"c"});
  EXPECT_EQ (OrderFileList (&Head, nullptr, FALSE), EFI_SUCCESS);
  // "A" and "a" count as equal, so they keep the order they had in the list.
  EXPECT_EQ (Names (Head), (std::vector<std::string>{"A", "a", "b", "c"}));
  FreeList (Head);

  Head = List ({u"b", u"A", u"a", u"c", u"B"});
  EFI_SHELL_FILE_INFO *Duplicates = nullptr;
  EXPECT_EQ (OrderFileList (&Head, &Duplicates, TRUE), EFI_SUCCESS);
  EXPECT_EQ (Names (Head), (std::vector<std::string>{"A", "b", "c"}));
  ASSERT_NE (Duplicates, nullptr);
  // The sorted order is A, a, b, B, c; the first of each name stays and the later "a" and "B" move
  // out.
  EXPECT_EQ (Names (Duplicates), (std::vector<std::string>{"a", "B"}));
  FreeList (Head);
  FreeList (Duplicates);

  Head = List ({u"x", u"y"});
  // A pointer that is neither null nor usable, to show that OrderFileList itself writes NULL when
  // it finds no duplicates.
  Duplicates = reinterpret_cast<EFI_SHELL_FILE_INFO *> (1);
  EXPECT_EQ (OrderFileList (&Head, &Duplicates, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Duplicates, nullptr);
  FreeList (Head);
  EXPECT_EQ (OrderFileList (nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F (CommandLib, OrderingOutOfPoolLosesNoEntry) {
  for (uint64_t After = 0; After < 12; ++After) {
    SCOPED_TRACE (After);
    // The list is built before the failure is armed, so the failing allocation falls in the
    // ordering and not in the set-up.
    EFI_SHELL_FILE_INFO *Head = List ({u"d", u"b", u"D", u"a", u"c"});
    EFI_SHELL_FILE_INFO *Duplicates = nullptr;
    FailAllocations (1, After);
    EFI_STATUS Status = OrderFileList (&Head, &Duplicates, FALSE);
    Fw->Mem.InjectFailureAt = 0;
    std::vector<std::string> All = Names (Head);
    // After a failure the entries may be spread over both lists, so the names of both are put
    // together before counting.
    if (Duplicates != nullptr) {
      for (auto &Name : Names (Duplicates)) {
        All.push_back (Name);
      }
    }
    // This sort goes by plain character value, which is why "D" leads the expected names. It
    // checks that the five entries survive, not how they were ordered.
    std::sort (All.begin (), All.end ());
    EXPECT_EQ (All, (std::vector<std::string>{"D", "a", "b", "c", "d"}));
    FreeList (Head);
    FreeList (Duplicates);
    // Both lists are freed before leaving the loop, so the successful pass returns its pool too.
    if (Status == EFI_SUCCESS) {
      break;
    }
    EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES);
  }
}

// A collation that answers for German only.
EFI_UNICODE_COLLATION_PROTOCOL mGerman;

TEST_F (CommandLib, InitChoosesTheCollationOfThePlatformLanguage) {
  EFI_UNICODE_COLLATION_PROTOCOL *Platform = nullptr;
  ASSERT_EQ (gBS->LocateProtocol (&gEfiUnicodeCollation2ProtocolGuid, nullptr, (VOID **) &Platform), EFI_SUCCESS);
  // The copy keeps the working functions of the platform's collation and differs in its languages
  // alone, so the address tells which one was chosen.
  mGerman = *Platform;
  mGerman.SupportedLanguages = const_cast<CHAR8 *> ("de-DE;de");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ (gBS->InstallProtocolInterface (&Handle, &gEfiUnicodeCollation2ProtocolGuid, EFI_NATIVE_INTERFACE, &mGerman),
             EFI_SUCCESS);

  // Without "PlatformLang" the first instance found is taken.
  EXPECT_EQ (CommandLibInit (), EFI_SUCCESS);
  EXPECT_EQ (CommandLibCollation (), Platform);
  // CommandLibInit does its work once, so without this reset the second call would keep the first
  // choice.
  CommandLibDestructor ();
  CommandLibConstructor ();

  const char Lang[] = {'d', 'e'};  // stored without a terminator
  ASSERT_EQ (gRT->SetVariable (const_cast<CHAR16 *> (u"PlatformLang"), &gEfiGlobalVariableGuid,
                               EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof (Lang), (VOID *) Lang),
             EFI_SUCCESS);
  EXPECT_EQ (CommandLibInit (), EFI_SUCCESS);
  // The variable holds two bytes and no terminator, yet it must still be read as "de" and lead to
  // the German instance.
  EXPECT_EQ (CommandLibCollation (), &mGerman);
  gBS->UninstallProtocolInterface (Handle, &gEfiUnicodeCollation2ProtocolGuid, &mGerman);
}

}  // namespace
