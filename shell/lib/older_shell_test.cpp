// The shell library under an older shell: a small fake of its two
// interfaces on the emulated machine (no shell protocol), a host directory
// as FS0:.  Binding with the identity check, arguments, page break, output,
// the environment and the break query, opening by device path, and file
// lists converted to the library's own entries.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/devicepath/device_path.h"
#include "foundation/file/file_handle.h"
#include "foundation/lists/lists.h"
#include "foundation/uefi/platform_test.h"
#include "platform/storage/volume.h"
#include "shell/lib/shell_lib.h"

namespace {

// Characters beyond ASCII become '?', so the result suits comparisons and host paths of ASCII
// names.
std::string Narrow (const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    Out.push_back (C < 0x80 ? (char) C : '?');
  }
  return Out;
}

// Folds a to z and nothing else. The fake stores its variables and mappings under upper-case keys
// and folds the names it is asked for, which makes "path" find PATH.
std::u16string Upper (std::u16string Text) {
  for (char16_t &C : Text) {
    if (C >= u'a' && C <= u'z') {
      C = (char16_t) (C - u'a' + u'A');
    }
  }
  return Text;
}

// The fake older shell.  One instance at a time (its members are reached
// through Current).
class OlderShell {
 public:
  OlderShell () {
    // The interface functions are plain function pointers without a context argument, so the
    // callbacks find their object through this pointer.
    Current = this;
    Env.GetEnv = GetEnv;
    Env.CurDir = CurDir;
    Env.FileMetaArg = FileMetaArg;
    Env.FreeFileList = FreeFileList;
    Env.EnablePageBreak = EnablePageBreak;
    Env.GetExecutionBreak = GetExecutionBreak;
    Env.NameToPath = NameToPath;
    // This GUID is what the library checks before it accepts an environment; the fixture's Wrong
    // differs from Env in it alone.
    Env.SESGuid = gShellEnvironment2IdentityGuid;
    Env.MajorVersion = 1;
    // Members not set here stay null from the {} initialisers, so the library can use no more of
    // the older shell than this constructor provides.
    StdOut.Write = StdOutWrite;
    Iface.StdOut = &StdOut;
  }
  ~OlderShell () { Current = nullptr; }

  void SetArgs (std::vector<std::u16string> Args) {
    // The strings must be in their final place before pointers to them are taken: a short string
    // keeps its characters inside the string object. Argv therefore holds until the next SetArgs,
    // which replaces both vectors.
    ArgText = std::move (Args);
    ArgPointers.clear ();
    for (auto &Arg : ArgText) {
      ArgPointers.push_back ((CHAR16 *) Arg.data ());
    }
    Iface.Argv = ArgPointers.data ();
    Iface.Argc = ArgPointers.size ();
  }

  alignas (8) EFI_SHELL_ENVIRONMENT2 Env{};
  alignas (8) EFI_SHELL_INTERFACE Iface{};
  alignas (8) EFI_FILE_PROTOCOL StdOut{};

  std::u16string Output;
  std::map<std::u16string, std::u16string> Variables;  // by upper-case name
  std::map<std::u16string, std::u16string> CurDirs;    // "FS0:" -> "FS0:\dir"
  // The mapping used when CurDir is asked with a null name and when NameToPath gets a name without
  // a colon.
  std::u16string CurrentMap = u"FS0:";
  // Borrowed from the fixture's volume. While it is null, NameToPath resolves nothing.
  const std::vector<uint8_t> *Volume = nullptr;  // FS0:'s device path
  std::string Root;             // its host directory
  std::vector<std::pair<INT32, BOOLEAN>> PageBreaks;
  bool Break = false;
  // Faults in the next expanded list's first matching entry.
  bool BadSignature = false;
  bool MissingInfo = false;
  unsigned ClosedByFree = 0;  // handles the fake's list free closed

  static OlderShell *Current;

 private:
  // Record's name pointers point into Full and Name, so an Arg lives on the heap and stays at one
  // address until its list is freed.
  struct Arg {
    SHELL_FILE_ARG Record{};
    std::u16string Full, Name;
  };
  std::vector<std::u16string> ArgText;
  std::vector<CHAR16 *> ArgPointers;
  // Owns the paths NameToPath has returned, so those pointers stay valid as long as the fake does.
  std::deque<std::vector<uint8_t>> Paths;
  // Keyed by the record's address, which lets FreeFileList get from a list link back to the owning
  // Arg.
  std::map<SHELL_FILE_ARG *, std::unique_ptr<Arg>> Args;

  static EFI_STATUS EFIAPI StdOutWrite (EFI_FILE_PROTOCOL *, UINTN *Size, const VOID *Buffer) {
    // Size counts bytes and a character takes two. Leaving *Size as it came reports the whole text
    // as written.
    Current->Output.append ((const char16_t *) Buffer, *Size / 2);
    return EFI_SUCCESS;
  }
  static CHAR16 *EFIAPI GetEnv (CHAR16 *Name) {
    auto Found = Current->Variables.find (Upper (Name));
    return Found == Current->Variables.end () ? nullptr : (CHAR16 *) Found->second.data ();
  }
  static CHAR16 *EFIAPI CurDir (CHAR16 *DeviceName) {
    // A null name means the current mapping; a given one is folded first, so "fs1:" finds "FS1:".
    auto Found = Current->CurDirs.find (DeviceName == nullptr ? Current->CurrentMap : Upper (DeviceName));
    return Found == Current->CurDirs.end () ? nullptr : (CHAR16 *) Found->second.data ();
  }
  static VOID EFIAPI EnablePageBreak (INT32 StartRow, BOOLEAN AutoWrap) {
    Current->PageBreaks.push_back ({StartRow, AutoWrap});
  }
  static BOOLEAN EFIAPI GetExecutionBreak () { return Current->Break; }

  // "fs0:\a\b" (or a name relative to the current directory) as FS0:'s
  // device path and one file-path node; "fs0:odd" ends in a vendor node.
  static EFI_DEVICE_PATH_PROTOCOL *EFIAPI NameToPath (CHAR16 *Name) {
    std::u16string Text = Name;
    if (Text.find (u':') == std::u16string::npos) {
      // "new.txt" becomes "FS0:\dir\new.txt". With no current directory set, the lookup yields an
      // empty string, the text still has no colon, and the test below refuses it.
      Text = Current->CurDirs[Current->CurrentMap] + u"\\" + Text;
    }
    size_t Colon = Text.find (u':');
    // A mapping other than FS0: has no path. The library turns this null into EFI_DEVICE_ERROR, as
    // the "fs7:" cases expect.
    if (Upper (Text.substr (0, Colon + 1)) != u"FS0:" || Current->Volume == nullptr) {
      return nullptr;
    }
    const std::vector<uint8_t> &Device = *Current->Volume;
    // Leaves out the 4-byte end node, so that another node can follow the device's own; a new end
    // node is put on below.
    std::vector<uint8_t> Path (Device.begin (), Device.end () - 4);
    std::u16string Rest = Text.substr (Colon + 1);
    if (Rest == u"odd") {
      const uint8_t Vendor[] = {4, 3, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      Path.insert (Path.end (), Vendor, Vendor + sizeof Vendor);
    } else {
      if (Rest.empty ()) {
        // "fs0:" alone names the root directory.
        Rest = u"\\";
      }
      // A 4-byte node header plus the name with its terminator, two bytes a character:
      // "\dir\a.txt" has 10 characters, so 4 + 11 * 2 = 26. The length and the characters are
      // stored low byte first.
      size_t Length = 4 + (Rest.size () + 1) * 2;
      Path.insert (Path.end (), {4, 4, (uint8_t) Length, (uint8_t) (Length >> 8)});
      for (char16_t C : Rest) {
        Path.push_back ((uint8_t) C);
        Path.push_back ((uint8_t) (C >> 8));
      }
      Path.insert (Path.end (), {0, 0});
    }
    Path.insert (Path.end (), {0x7F, 0xFF, 4, 0});
    Current->Paths.push_back (std::move (Path));
    return (EFI_DEVICE_PATH_PROTOCOL *) Current->Paths.back ().data ();
  }

  // "fs0:\dir\pattern": every matching name of that host directory, opened
  // for reading; one failed entry when nothing matches.
  static EFI_STATUS EFIAPI FileMetaArg (CHAR16 *ArgText, LIST_NODE *ListHead) {
    std::u16string Text = ArgText;
    // "fs0:\dir\*.txt" splits into "fs0:\dir\" and "*.txt". The first part without its mapping,
    // put behind Root, gives the host directory, which must exist because the iterator below
    // throws otherwise.
    size_t Slash = Text.rfind (u'\\');
    std::u16string Directory = Text.substr (0, Slash + 1), Pattern = Text.substr (Slash + 1);
    std::string HostDirectory = Current->Root + "/" + Narrow (Directory.substr (Directory.find (u':') + 1));
    std::replace (HostDirectory.begin (), HostDirectory.end (), '\\', '/');
    std::vector<std::u16string> Names;
    for (const auto &Entry : std::filesystem::directory_iterator (HostDirectory)) {
      std::string Name = Entry.path ().filename ().string ();
      // fnmatch returns 0 for a match; the flag makes it ignore case.
      if (fnmatch (Narrow (Pattern).c_str (), Name.c_str (), FNM_CASEFOLD) == 0) {
        Names.push_back (std::u16string (Name.begin (), Name.end ()));
      }
    }
    // The host lists a directory in no fixed order. Sorting lets the tests compare whole lists,
    // and makes "the first matching entry" of the fault flags a known file.
    std::sort (Names.begin (), Names.end ());
    if (Names.empty ()) {
      // The entry keeps the pattern as its name and carries the failure in its Status. The call
      // itself still succeeds, so the library has to look at the entries.
      Current->Add (ListHead, Text, Pattern, EFI_NOT_FOUND);
    }
    for (const auto &Name : Names) {
      Current->Add (ListHead, Directory + Name, Name, EFI_SUCCESS);
    }
    return EFI_SUCCESS;
  }
  void Add (LIST_NODE *ListHead, const std::u16string &Full, const std::u16string &Name, EFI_STATUS Status) {
    auto Record = std::make_unique<Arg> ();
    Record->Full = Full;
    Record->Name = Name;
    SHELL_FILE_ARG &A = Record->Record;
    A.Signature = SHELL_FILE_ARG_SIGNATURE;
    A.Status = Status;
    A.FullName = (CHAR16 *) Record->Full.data ();
    A.FileName = (CHAR16 *) Record->Name.data ();
    // A failed entry keeps the null Handle and Info of its initialiser, and FreeFileList tests for
    // both.
    if (Status == EFI_SUCCESS) {
      EFI_DEVICE_PATH_PROTOCOL *Path = NameToPath (A.FullName);
      // The call takes the address of the path pointer, so it gets the local one; the path itself
      // stays in Paths.
      EXPECT_EQ (FileOpenByDevicePath (&Path, &A.Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
      A.Info = GetFileInfo (A.Handle);
      if (BadSignature) {
        A.Signature = 0;
        // The flag is cleared as it is used, so the later entries of the same expansion come out
        // whole.
        BadSignature = false;
      } else if (MissingInfo) {
        // Freed here because FreeFileList will see a null Info and skip it.
        PoolFree (A.Info);
        A.Info = nullptr;
        MissingInfo = false;
      }
    }
    ListInsertAtTail (ListHead, &A.Link);
    // Moving the pointer does not move the Arg, so A and the link just inserted stay valid.
    Args[&A] = std::move (Record);
  }
  static EFI_STATUS EFIAPI FreeFileList (LIST_NODE *ListHead) {
    while (!IsListEmpty (ListHead)) {
      SHELL_FILE_ARG *A = BASE_CR (GetFirstNode (ListHead), SHELL_FILE_ARG, Link);
      ListUnlinkNode (&A->Link);
      // A handle still in the entry was not taken over and is closed and counted here; the tests
      // read ClosedByFree to see which side ended up with a file.
      if (A->Handle != nullptr) {
        A->Handle->Close (A->Handle);
        Current->ClosedByFree++;
      }
      if (A->Info != nullptr) {
        PoolFree (A->Info);
      }
      // This destroys the Arg that A lies in, so it has to come after the unlinking and the last
      // use of A's members.
      Current->Args.erase (A);
    }
    ListHeadInit (ListHead);
    return EFI_SUCCESS;
  }
};

OlderShell *OlderShell::Current = nullptr;

// Holds the fake shell and, after Mount, a volume over a temporary host directory. Nothing is
// installed by SetUp, so a test chooses which interfaces exist before it binds.
class ShellLibUnderOlderShell : public OnPlatform {
 protected:
  void SetUp () override {
    OnPlatform::SetUp ();
    Wrong = Older.Env;
    // One flipped bit makes the identity differ while all else, the functions included, stays the
    // same.
    Wrong.SESGuid.Data1 ^= 1;
  }
  void TearDown () override {
    // Runs after every test, also where nothing is bound any more, so an unbind without a binding
    // has to succeed too. It comes first, while the volume and the platform are still there.
    EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
    EXPECT_EQ (mEfiShellEnvironment2, nullptr);
    EXPECT_EQ (mEfiShellInterface, nullptr);
    // The volume goes before the host directory it serves is removed.
    Vol.reset ();
    if (!Dir.empty ()) {
      std::filesystem::remove_all (Dir);
    }
    OnPlatform::TearDown ();
  }
  // A null *Handle makes the firmware create a new handle and store it there. A failed assertion
  // leaves this helper only; the calling test runs on.
  void Install (EFI_HANDLE *Handle, const EFI_GUID *Guid, VOID *Interface) {
    ASSERT_EQ (gBS->InstallProtocolInterface (Handle, Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
  }
  // Both interfaces on the image handle, bound.
  void Bind () {
    Install (&Fw->HostImage, &gShellEnvironment2Guid, &Older.Env);
    Install (&Fw->HostImage, &gShellInterfaceGuid, &Older.Iface);
    ASSERT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
  }
  // A host directory as FS0:, the current directory FS0:\dir.
  void Mount () {
    // mkdtemp writes the final name into its argument, hence an array and not a literal.
    char Template[] = "/tmp/older_shell_test.XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
    std::filesystem::create_directory (Dir + "/dir");
    Vol = std::make_unique<storage::Volume> (Dir, 0);
    ASSERT_EQ (Vol->Install (*Fw), EFI_SUCCESS);
    // Points into Vol, so the fake can resolve names only until Vol is reset.
    Older.Volume = &Vol->DevicePath ();
    Older.Root = Dir;
    Older.CurDirs[u"FS0:"] = u"FS0:\\dir";
    Older.Variables[u"CWD"] = u"FS0:\\dir";
  }
  void Write (const std::string &Name, const std::string &Bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the library opens it.
    std::ofstream (Dir + "/" + Name, std::ios::binary) << Bytes;
  }
  std::string ReadAll (SHELL_FILE_HANDLE Handle) {
    // Reads once and returns at most 64 bytes, enough for the short contents used here. Size comes
    // back as the count really read.
    char Buffer[64] = {};
    UINTN Size = sizeof Buffer;
    EXPECT_EQ (ShellFileRead (Handle, &Size, Buffer), EFI_SUCCESS);
    return std::string (Buffer, Size);
  }
  // Open records our image holds on Handle's Guid.
  size_t OpensBy (EFI_HANDLE Handle, const EFI_GUID *Guid) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
    UINTN Count = 0;
    // An error counts as no open record, so a handle without the protocol gives 0.
    if (EFI_ERROR (gBS->OpenProtocolInformation (Handle, Guid, &Info, &Count))) {
      return 0;
    }
    size_t Mine = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      // The comparison adds 1 for a record of our image and 0 for another agent's.
      Mine += Info[Index].AgentHandle == Fw->HostImage;
    }
    // The boot service allocated the array and leaves it to the caller to free.
    PoolFree (Info);
    return Mine;
  }
  std::string DebugText () { return machine::Current ().Debug->Output; }

  OlderShell Older;
  EFI_SHELL_ENVIRONMENT2 Wrong{};  // a look-alike with another identity
  std::string Dir;
  std::unique_ptr<storage::Volume> Vol;
};

TEST_F (ShellLibUnderOlderShell, BindsTheEnvironmentWithTheRightIdentityOnAnyHandle) {
  EFI_HANDLE Other = nullptr;
  // The look-alike sits on the image's own handle, which is tried first, so the library has to
  // refuse it and go on to Other.
  Install (&Fw->HostImage, &gShellEnvironment2Guid, &Wrong);
  Install (&Other, &gShellEnvironment2Guid, &Older.Env);
  Install (&Fw->HostImage, &gShellInterfaceGuid, &Older.Iface);
  ASSERT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
  EXPECT_EQ (gEfiShellProtocol, nullptr);
  EXPECT_EQ (mEfiShellEnvironment2, &Older.Env);
  EXPECT_EQ (mEfiShellEnvironment2Handle, Other);
  EXPECT_EQ (mEfiShellInterface, &Older.Iface);
  // The look-alike was let go again; the two taken stay open until unbound.
  EXPECT_EQ (OpensBy (Fw->HostImage, &gShellEnvironment2Guid), 0u);
  EXPECT_EQ (OpensBy (Other, &gShellEnvironment2Guid), 1u);
  EXPECT_EQ (OpensBy (Fw->HostImage, &gShellInterfaceGuid), 1u);
  // Passing over the look-alike must not print the failure message once a right environment is
  // found.
  EXPECT_EQ (DebugText ().find ("Status: 0x"), std::string::npos);

  // Unbinding here, ahead of TearDown, lets the test check that the open records are gone while
  // the handles still exist.
  EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
  EXPECT_EQ (mEfiShellEnvironment2, nullptr);
  EXPECT_EQ (mEfiShellEnvironment2Handle, nullptr);
  EXPECT_EQ (mEfiShellInterface, nullptr);
  EXPECT_EQ (OpensBy (Other, &gShellEnvironment2Guid), 0u);
  EXPECT_EQ (OpensBy (Fw->HostImage, &gShellInterfaceGuid), 0u);

  // The image's own, when right, is taken first; a refresh binds again.
  ASSERT_EQ (gBS->UninstallProtocolInterface (Fw->HostImage, &gShellEnvironment2Guid, &Wrong), EFI_SUCCESS);
  Install (&Fw->HostImage, &gShellEnvironment2Guid, &Older.Env);
  ASSERT_EQ (ShellLibRefresh (), EFI_SUCCESS);
  // Both handles now carry a right environment, so this shows the order of preference, not just
  // that one was found.
  EXPECT_EQ (mEfiShellEnvironment2Handle, Fw->HostImage);
}

TEST_F (ShellLibUnderOlderShell, WithoutBothInterfacesNothingIsBound) {
  // Which interfaces are installed for one bind. No row sets both RightEnv and WrongEnv, so Other
  // carries at most one environment.
  struct Row {
    const char *Note;
    bool RightEnv, WrongEnv, Iface;
    bool Message;  // the environment was not found
  };
  const Row Rows[] = {
    {"neither interface", false, false, false, true},
    {"only the environment", true, false, false, false},
    {"only the per-image interface", false, false, true, true},
    {"only a look-alike environment", false, true, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // Otherwise a message from the row before would still be found.
    machine::Current ().Debug->Output.clear ();
    EFI_HANDLE Other = nullptr;
    if (R.RightEnv) {
      Install (&Other, &gShellEnvironment2Guid, &Older.Env);
    }
    if (R.WrongEnv) {
      Install (&Other, &gShellEnvironment2Guid, &Wrong);
    }
    if (R.Iface) {
      Install (&Fw->HostImage, &gShellInterfaceGuid, &Older.Iface);
    }
    EXPECT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_NOT_FOUND);
    // An environment that was found stays set although the bind failed for want of the other
    // interface, so a failed bind needs an unbind as well.
    EXPECT_EQ (mEfiShellEnvironment2, R.RightEnv ? &Older.Env : nullptr);
    // 0x0000000E is the code of EFI_NOT_FOUND without its error bit. The message belongs to the
    // environment search: with only the environment installed the bind fails silently.
    EXPECT_EQ (DebugText ().find ("Status: 0x0000000E\r\n") != std::string::npos, R.Message) << DebugText ();
    // Files are file-protocol handles, and nothing is left open.
    EXPECT_NE (gFileFunctionMap.CloseFile, nullptr);
    EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
    EXPECT_EQ (mEfiShellEnvironment2, nullptr);
    EXPECT_EQ (mEfiShellInterface, nullptr);
    if (Other != nullptr) {
      EXPECT_EQ (OpensBy (Other, &gShellEnvironment2Guid), 0u);
      // Uninstalling needs the same interface pointer that was installed. It leaves the next row
      // without any interface.
      ASSERT_EQ (gBS->UninstallProtocolInterface (Other, &gShellEnvironment2Guid, R.RightEnv ? &Older.Env : &Wrong),
                 EFI_SUCCESS);
    }
    if (R.Iface) {
      ASSERT_EQ (gBS->UninstallProtocolInterface (Fw->HostImage, &gShellInterfaceGuid, &Older.Iface), EFI_SUCCESS);
    }
  }
  // Without any shell the environment queries answer nothing.
  EXPECT_EQ (ShellEnvGet (u"path"), nullptr);
  EXPECT_EQ (ShellCurrentDir (), nullptr);
  EXPECT_FALSE (ShellBreakRequested ());
  EFI_SHELL_FILE_INFO *List = nullptr;
  // List is null before and after, and the free below has to report the same status for it.
  EXPECT_EQ (ShellFileListOpen (u"fs0:\\*", EFI_FILE_MODE_READ, &List), EFI_UNSUPPORTED);
  EXPECT_EQ (ShellFileListFree (&List), EFI_UNSUPPORTED);
}

TEST_F (ShellLibUnderOlderShell, ArgumentsOutputEnvironmentAndBreakGoThroughIt) {
  Older.SetArgs ({u"cmd", u"-b", u"-n", u"7", u"rest"});
  Older.Variables[u"PATH"] = u"fs0:\\bin";
  Older.CurDirs[u"FS0:"] = u"FS0:\\dir";
  Older.CurDirs[u"FS1:"] = u"FS1:\\";
  Bind ();

  // "-b" is not in the table and is accepted all the same: the library takes it as its page break
  // switch.
  static const ParamItem Table[] = {{u"-n", ParamValue}, {nullptr, ParamKindEnd}};
  ParamPackage *Package = nullptr;
  ASSERT_EQ (ParamPackageParse (Table, &Package, nullptr, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_TRUE (ParamPackageHasFlag (Package, u"-b"));
  EXPECT_EQ (std::u16string (ParamPackageGetValue (Package, u"-n")), u"7");
  // Raw position 1 is "rest": the switches and the value "7" taken by "-n" are not counted.
  EXPECT_EQ (std::u16string (ParamPackageGetRaw (Package, 1)), u"rest");
  ParamPackageFree (Package);
  // "-b" must reach the older shell as a single request, starting at row 1 without wrapping.
  ASSERT_EQ (Older.PageBreaks.size (), 1u);
  EXPECT_EQ (Older.PageBreaks[0], (std::pair<INT32, BOOLEAN> (1, FALSE)));
  Older.SetArgs ({});
  // A pointer that can't be real shows that the call stores null when there are no arguments, and
  // does not leave the variable alone.
  Package = (ParamPackage *) 1;
  EXPECT_EQ (ParamPackageParse (Table, &Package, nullptr, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Package, nullptr);

  // Text goes to the older shell's standard output, escapes taken out and
  // applied to the console.
  gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTGRAY);
  // %H and %N switch the colour and leave no text, and "50^%%" comes out as "50%".
  EXPECT_EQ (ShellPrintAt (-1, -1, u"%Hname%N: %d 50^%%\r\n", 5), EFI_SUCCESS);
  EXPECT_EQ (Older.Output, u"name: 5 50%\r\n");
  // %N has put the attribute back to the one set before printing.
  EXPECT_EQ (gST->ConOut->Mode->Attribute, EFI_LIGHTGRAY);
  // The text went through StdOut only and was not written to the console as well.
  EXPECT_EQ (Con->Row (0), "");

  EXPECT_EQ (std::u16string (ShellEnvGet (u"path")), u"fs0:\\bin");
  EXPECT_EQ (ShellEnvGet (u"none"), nullptr);
  EXPECT_EQ (std::u16string (ShellCurrentDir ()), u"FS0:\\dir");
  EXPECT_EQ (std::u16string (ShellCurrentDir (u"fs1:")), u"FS1:\\");
  EXPECT_FALSE (ShellBreakRequested ());
  Older.Break = true;
  EXPECT_TRUE (ShellBreakRequested ());
  VOID *Response = nullptr;
  // With the break flag still set the prompt ends at once, without waiting for a key.
  EXPECT_EQ (ShellPrompt (ShellPromptResponseTypeQuitContinue, u"go? ", &Response), EFI_ABORTED);
  // The aborted prompt may or may not have left an answer; if it did, the caller owns it.
  if (Response != nullptr) {
    PoolFree (Response);
  }
}

TEST_F (ShellLibUnderOlderShell, NamesOpenThroughTheirDevicePathNodeByNode) {
  Mount ();
  Bind ();
  Write ("dir/a.txt", "alpha");
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ (ShellFileOpenByName (u"fs0:\\dir\\a.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // Reading the content shows that the whole path was followed, since the fake packs "\dir\a.txt"
  // into a single node.
  EXPECT_EQ (ReadAll (Handle), "alpha");
  UINT64 Size = 0;
  EXPECT_EQ (ShellFileGetSize (Handle, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, 5u);
  EXPECT_EQ (ShellFileClose (&Handle), EFI_SUCCESS);
  EXPECT_TRUE (Vol->OpenFiles.empty ()) << "the directories on the way were closed";

  // Relative to the current directory; created with its attributes.
  ASSERT_EQ (ShellFileOpenByName (u"new.txt", &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                  EFI_FILE_ARCHIVE),
             EFI_SUCCESS);
  // ShellFileWrite counts bytes, here the three of "new" without its terminator.
  UINTN Count = 3;
  EXPECT_EQ (ShellFileWrite (Handle, &Count, (VOID *) "new"), EFI_SUCCESS);
  EXPECT_EQ (ShellFileClose (&Handle), EFI_SUCCESS);
  // Read through the host, so the file is seen to be in FS0:\dir and not in the root.
  EXPECT_EQ (std::ifstream (Dir + "/dir/new.txt").get (), 'n');
  ASSERT_EQ (ShellMakeDirectory (u"fs0:\\made", &Handle), EFI_SUCCESS);
  ShellFileClose (&Handle);
  EXPECT_TRUE (std::filesystem::is_directory (Dir + "/made"));

  // These four fail at different points: no device path at all, a node that is no file path, a
  // name that does not exist, and nowhere to store the handle.
  EXPECT_EQ (ShellFileOpenByName (u"fs7:\\a.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ (ShellFileOpenByName (u"fs0:odd", &Handle, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (ShellFileOpenByName (u"fs0:\\dir\\none", &Handle, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ (ShellFileOpenByName (u"fs0:\\dir\\a.txt", nullptr, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  // The failed opens must also close the directories they went through.
  EXPECT_TRUE (Vol->OpenFiles.empty ());

  EXPECT_EQ (ShellPathIsFile (u"fs0:\\dir\\a.txt"), EFI_SUCCESS);
  // The name opens but is of the other kind, and that too is answered with EFI_NOT_FOUND.
  EXPECT_EQ (ShellPathIsFile (u"fs0:\\dir"), EFI_NOT_FOUND);
  EXPECT_EQ (ShellPathIsDirectory (u"fs0:\\dir"), EFI_SUCCESS);
  EXPECT_EQ (ShellPathIsDirectory (u"fs0:\\dir\\a.txt"), EFI_NOT_FOUND);
  // A root is a directory even where it does not open.
  EXPECT_EQ (ShellPathIsDirectory (u"fs7:\\"), EFI_SUCCESS);
  // This one is not a root, so it has to be opened, and the unknown mapping fails it.
  EXPECT_EQ (ShellPathIsDirectory (u"fs7:\\x"), EFI_DEVICE_ERROR);

  // Full paths and the search along "path" use the older shell's answers.
  CHAR16 *Full = ShellFullPath (u"sub\\..\\a.txt");
  ASSERT_NE (Full, nullptr);
  // No "sub" directory exists, so the ".." is resolved in the text alone, after the current
  // directory is put in front.
  EXPECT_EQ (std::u16string (Full), u"FS0:\\dir\\a.txt");
  PoolFree (Full);
  std::filesystem::create_directory (Dir + "/bin");
  Write ("bin/tool.efi", "MZ");
  Older.Variables[u"PATH"] = u"fs0:\\bin";
  CHAR16 *Found = ShellSearchPathEx (u"tool");
  ASSERT_NE (Found, nullptr);
  // The ending is the one the search added to "tool", in its own spelling; the host file is
  // "tool.efi", so the volume matched it without regard to case.
  EXPECT_EQ (std::u16string (Found), u"fs0:\\bin\\tool.EFI");
  PoolFree (Found);
  // The files opened while probing the search path are closed again.
  EXPECT_TRUE (Vol->OpenFiles.empty ());
}

TEST_F (ShellLibUnderOlderShell, ExpandedFilesBecomeTheLibrarysOwnEntries) {
  Mount ();
  Bind ();
  Write ("dir/a.txt", "alpha");
  Write ("dir/b.txt", "bravo!");
  Write ("dir/c.log", "c");

  EFI_SHELL_FILE_INFO *List = nullptr;
  // The quotes must be taken off before the older shell sees the name: the fake would take the
  // last one as part of the pattern and match nothing.
  ASSERT_EQ (ShellFileListOpen (u"\"fs0:\\dir\\*.txt\"", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  ASSERT_NE (List, nullptr);
  EXPECT_EQ (Older.ClosedByFree, 0u) << "the handles were taken over";
  std::vector<std::string> Seen;
  // List is the head of the list and no entry itself, so the walk starts behind it and ends on
  // reaching it again.
  for (LIST_NODE *Node = GetFirstNode (&List->Link); !ListIsHead (&List->Link, Node);
       Node = ListNextNode (&List->Link, Node)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR (Node, EFI_SHELL_FILE_INFO, Link);
    EXPECT_EQ (Entry->Status, EFI_SUCCESS);
    ASSERT_NE (Entry->Info, nullptr);
    // A read works only while the file is open, so this also shows that the handle outlived the
    // older shell's own list.
    std::string Content = ReadAll (Entry->Handle);
    EXPECT_EQ (Entry->Info->FileSize, Content.size ());
    Seen.push_back (Narrow (Entry->FullName) + " " + Narrow (Entry->FileName) + " " + Narrow (Entry->Info->FileName) +
                    " " + Content);
  }
  // The order is that of the fake's sorted names, and c.log is left out by the pattern.
  EXPECT_EQ (Seen, (std::vector<std::string>{"fs0:\\dir\\a.txt a.txt a.txt alpha", "fs0:\\dir\\b.txt b.txt b.txt bravo!"}));
  EXPECT_EQ (Vol->OpenFiles.size (), 2u);
  // A second expansion appends to the same list.
  ASSERT_EQ (ShellFileListOpen (u"fs0:\\dir\\*.log", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  // The two files of the first expansion stay open beside the new one; one free then closes all
  // three.
  EXPECT_EQ (Vol->OpenFiles.size (), 3u);
  EXPECT_EQ (ShellFileListFree (&List), EFI_SUCCESS);
  EXPECT_EQ (List, nullptr);
  EXPECT_TRUE (Vol->OpenFiles.empty ());

  // Nothing matched: the older shell's failed entry is no file.
  EXPECT_EQ (ShellFileListOpen (u"fs0:\\dir\\*.none", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  // No empty list head is left behind for the caller to free.
  EXPECT_EQ (List, nullptr);
  EXPECT_EQ (ShellPathExists (u"fs0:\\dir\\b.txt"), EFI_SUCCESS);
  EXPECT_EQ (ShellPathExists (u"fs0:\\dir\\z.txt"), EFI_NOT_FOUND);

  // A broken entry is reported and left out; the rest still come.
  ContinueAfterAssertions ();
  const struct {
    // A pointer to member lets one loop set either fault flag of the fake.
    bool OlderShell::*Fault;
    const char *Assertion;
  } Faults[] = {{&OlderShell::BadSignature, "CR has Bad Signature"},
                {&OlderShell::MissingInfo, "Old->Info != ((void *) 0)"}};
  for (const auto &F : Faults) {
    SCOPED_TRACE (F.Assertion);
    Older.*F.Fault = true;
    Older.ClosedByFree = 0;
    // Still a success, because b.txt is whole; the fault hits a.txt, the first name in sorted
    // order.
    ASSERT_EQ (ShellFileListOpen (u"fs0:\\dir\\*.txt", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
    EXPECT_EQ (LastAssertion (), F.Assertion);
    ASSERT_NE (List, nullptr);
    // The first entry's forward link leads straight back to the head.
    EXPECT_EQ (GetFirstNode (&List->Link)->ForwardLink, &List->Link) << "one entry";
    EXPECT_EQ (Narrow (BASE_CR (GetFirstNode (&List->Link), EFI_SHELL_FILE_INFO, Link)->FileName), "b.txt");
    // The library had not taken this handle, so the fake's list free closed it; without that the
    // file would still be open at the end of the round.
    EXPECT_EQ (Older.ClosedByFree, 1u) << "the broken entry's file stayed the older shell's";
    EXPECT_EQ (ShellFileListFree (&List), EFI_SUCCESS);
    EXPECT_TRUE (Vol->OpenFiles.empty ());
  }
}

}  // namespace
