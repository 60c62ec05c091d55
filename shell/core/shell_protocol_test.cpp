// The shell protocol members on the emulated machine: the record's order
// and version, shell state, current directories per map, the map and
// device-path conversions, files by name with the special names, deleting
// by name, and duplicates taken out of file lists.  Maps are the shell's own
// map list over emulated volumes; the special names give the shell's own
// console, NUL and variable files.
#include "shell/core/shell_protocol_test.h"

#include <algorithm>
#include <string>

#include "shell/core/file_adapters.h"
#include "shell/lib/shell_lib.h"

namespace {

using ShellProtocol = ShellProtocolTest;


// Checks the shell protocol members, some through the record's slots and some by direct call, with
// the fixture setting up and clearing the shell state around each test. Tests that need files
// mount a host directory first, because a map must exist before SetCurDir can enter it, and
// relative names resolve only once there is a current map. From there a name goes through the map
// to a volume or a device path, and the result is read back through another member or on the host.
// Paths, help texts and file lists that the members hand out belong to the caller, so the tests
// free them.
TEST_F (ShellProtocol, TheRecordHasEveryMemberAndVersionTwoTwo) {
  EXPECT_EQ (gShellProtocolRecord.MajorVersion, 2u);
  EXPECT_EQ (gShellProtocolRecord.MinorVersion, 2u);
  EXPECT_EQ (gShellProtocolRecord.ExecutionBreak, nullptr) << "made at start-up";
  // Every slot but the event holds a member.
  const void *const *Slots = reinterpret_cast<const void *const *> (&gShellProtocolRecord);
  // Walks the record as an array of pointers, so a member added to the structure without an
  // initializer shows up as a NULL slot. On a 64-bit machine the two 32-bit version numbers share
  // slot 40, which is why two indexes cover three fields.
  for (size_t Index = 0; Index < sizeof (EFI_SHELL_PROTOCOL) / sizeof (void *); Index++) {
    if (Index == 39 || Index == 40) {
      continue;  // ExecutionBreak, the two versions
    }
    EXPECT_NE (Slots[Index], nullptr) << "slot " << Index;
  }
  // A few members at their published places.
  EXPECT_EQ ((void *) gShellProtocolRecord.GetCurDir, (void *) GetCurDir);
  EXPECT_EQ ((void *) gShellProtocolRecord.OpenFileByName, (void *) OpenFileByName);
  EXPECT_EQ ((void *) gShellProtocolRecord.DeleteFileByName, (void *) DeleteFileByName);
  EXPECT_EQ ((void *) gShellProtocolRecord.GetEnvEx, (void *) GetEnvEx);
  // Members of parts not yet present answer as a shell without them.
  EFI_STATUS Status = 0;
  // The fixture clears gShellCoreSeams, so this call reaches a NULL Execute seam.
  EXPECT_EQ (gShellProtocolRecord.Execute (nullptr, (CHAR16 *) u"ls", nullptr, &Status), EFI_UNSUPPORTED);
  const CHAR16 *Name = nullptr;
  EXPECT_EQ (gShellProtocolRecord.GetGuidName (&gEfiSimpleFileSystemProtocolGuid, &Name), EFI_NOT_FOUND);
  // A NULL GUID gives EFI_INVALID_PARAMETER even with the seam NULL, while the valid call above
  // gives EFI_NOT_FOUND: the arguments are judged before the seam is considered.
  EXPECT_EQ (gShellProtocolRecord.GetGuidName (nullptr, &Name), EFI_INVALID_PARAMETER);
}

TEST_F (ShellProtocol, StateMembersReportTheShell) {
  EXPECT_FALSE (gShellProtocolRecord.BatchIsActive ());
  // A zeroed record is enough here, since BatchIsActive is asked only whether a script is current,
  // not what it holds.
  ScriptFile *Script = (ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile));
  ASSERT_EQ (ScriptStackSetCurrent (Script), Script);
  EXPECT_TRUE (gShellProtocolRecord.BatchIsActive ());
  // Setting NULL ends the current script. It was the only one, so BatchIsActive turns false again.
  ScriptStackSetCurrent (nullptr);
  EXPECT_FALSE (gShellProtocolRecord.BatchIsActive ());

  EXPECT_FALSE (gShellProtocolRecord.GetPageBreak ());
  gShellProtocolRecord.EnablePageBreak ();
  EXPECT_TRUE (gShellProtocolRecord.GetPageBreak ());
  gShellProtocolRecord.DisablePageBreak ();
  EXPECT_FALSE (gShellProtocolRecord.GetPageBreak ());
  EXPECT_TRUE (gShellProtocolRecord.IsRootShell ());
}

// Each map carries its own directory and gShellCurMap selects one of them. Giving a file system
// changes that map's directory without moving the current map; giving NULL for it takes the map
// from Dir, or the current map when Dir names none.
TEST_F (ShellProtocol, CurrentDirectoriesAreKeptPerMap) {
  // Without maps there is no current directory.
  EXPECT_EQ (GetCurDir (nullptr), nullptr);
  EXPECT_EQ (SetCurDir (nullptr, u"fs0:"), EFI_NOT_FOUND);
  Mount (u"FS0:");
  Mount (u"FS1:");
  EXPECT_EQ (SetCurDir (nullptr, u"efi"), EFI_NOT_FOUND) << "no current map yet";

  // The trailing backslash is dropped from the stored directory, and the map is found whatever the
  // case of its name. GetCurDir then answers with the map's own spelling: "fs1:\efi\" reads back
  // as "FS1:\efi".
  EXPECT_EQ (SetCurDir (nullptr, u"fs1:\\efi\\"), EFI_SUCCESS);
  EXPECT_EQ (gShellCurMap, MapListFind (u"FS1:"));
  EXPECT_EQ (Narrow (GetCurDir (u"fs1:")), "FS1:\\efi");
  EXPECT_EQ (Cwd (), "FS1:\\efi");

  struct {
    const char *Note;
    const char16_t *FileSystem;
    const char16_t *Dir;
    EFI_STATUS Status;
    const char *Fs0;
    const char *Fs1;
    const char *Cwd;
  } const Rows[] = {
    {"another map's directory", u"fs0:", u"a/b/", EFI_SUCCESS, "FS0:\\a\\b", "FS1:\\efi", "FS1:\\efi"},
    {"a map name in Dir with a file system", u"fs0:", u"x:\\y", EFI_INVALID_PARAMETER, "FS0:\\a\\b", "FS1:\\efi",
     "FS1:\\efi"},
    {"unknown file system", u"fs9:", u"x", EFI_INVALID_PARAMETER, "FS0:\\a\\b", "FS1:\\efi", "FS1:\\efi"},
    {"map alone keeps its directory", nullptr, u"FS0:", EFI_SUCCESS, "FS0:\\a\\b", "FS1:\\efi", "FS0:\\a\\b"},
    {"relative to the current map", nullptr, u"c\\.\\d\\..", EFI_SUCCESS, "FS0:\\c", "FS1:\\efi", "FS0:\\c"},
    {"unknown map", nullptr, u"fs7:\\x", EFI_NOT_FOUND, "FS0:\\c", "FS1:\\efi", "FS0:\\c"},
    {"text after the map name is refused", nullptr, u"fs1: x", EFI_INVALID_PARAMETER, "FS0:\\c", "FS1:\\efi",
     "FS0:\\c"},
    {"back to a root", nullptr, u"fs1:\\", EFI_SUCCESS, "FS0:\\c", "FS1:", "FS1:"},
    {"no directory", nullptr, nullptr, EFI_INVALID_PARAMETER, "FS0:\\c", "FS1:", "FS1:"},
  };
  // The rows depend on their order, as each starts from the state the one before it left. A
  // refused row therefore repeats the previous expectations, which shows that a failure changes
  // neither map nor the current one. In the relative row, "c\.\d\.." loses its dot and cancels d,
  // giving "FS0:\c"; it replaces the earlier "\a\b" and is not appended to it.
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (SetCurDir (Row.FileSystem, Row.Dir), Row.Status);
    EXPECT_EQ (Narrow (GetCurDir (u"FS0:")), Row.Fs0);
    EXPECT_EQ (Narrow (GetCurDir (u"fs1:")), Row.Fs1);
    // Checked apart from the two maps, because a call that names a file system must leave the
    // current map alone even when it succeeds.
    EXPECT_EQ (Cwd (), Row.Cwd);
  }
  EXPECT_EQ (GetCurDir (u"fs5:"), nullptr);
  EXPECT_EQ (gShellProtocolRecord.SetEnv (u"cwd", u"x", TRUE), EFI_INVALID_PARAMETER) << "cwd is the shell's";
}

TEST_F (ShellProtocol, MapNamesAndDevicePathsConvertBothWays) {
  Mount (u"FS0:");
  // Gives the first volume a second name, so that the lookup by device below has two maps to
  // report.
  AddMap (u"BLK1:", Volumes[0]->DevicePath ());
  Mount (u"FS1:");
  // The colon and the case are both optional in a lookup: "fs0" and "FS0:" lead to the same stored
  // path, compared here by address.
  EXPECT_EQ (GetDevicePathFromMap (u"fs0"), GetDevicePathFromMap (u"FS0:"));
  EXPECT_NE (GetDevicePathFromMap (u"fs0"), nullptr);
  EXPECT_EQ (GetDevicePathFromMap (u"fs4:"), nullptr);

  // Every map of the device, in list order; the caller's pointer moves to
  // the end node, which becomes an end of the entire path.
  std::vector<uint8_t> Given = Volumes[0]->DevicePath ();
  // The walk moves this pointer and may write to the end node, so it runs over a local copy of the
  // path that can be changed.
  EFI_DEVICE_PATH_PROTOCOL *Walker = (EFI_DEVICE_PATH_PROTOCOL *) Given.data ();
  EXPECT_EQ (Narrow (GetMapFromDevicePath (&Walker)), "FS0:;BLK1:");
  // An end node is four bytes: type, subtype and a two-byte length. The walker must stop at size -
  // 4, and the subtype checked next is one byte further, at size - 3.
  EXPECT_EQ ((uint8_t *) Walker, Given.data () + Given.size () - 4);
  EXPECT_EQ (Given[Given.size () - 3], END_ENTIRE_DEVICE_PATH_SUBTYPE);
  EFI_DEVICE_PATH_PROTOCOL *None = nullptr;
  EXPECT_EQ (GetMapFromDevicePath (&None), nullptr);
  EXPECT_EQ (GetMapFromDevicePath (nullptr), nullptr);

  // File paths and device paths round-trip through the map names.
  EFI_DEVICE_PATH_PROTOCOL *FilePath = GetDevicePathFromFilePath (u"fs1:\\efi\\boot\\x.efi");
  ASSERT_NE (FilePath, nullptr);
  CHAR16 *Back = gShellProtocolRecord.GetFilePathFromDevicePath (FilePath);
  EXPECT_EQ (Narrow (Back), "FS1:\\efi\\boot\\x.efi");
  PoolFree (Back);
  PoolFree (FilePath);
  // A map name with no path stands for the root, so it comes back with a backslash added, as
  // "FS1:\".
  FilePath = GetDevicePathFromFilePath (u"fs1:");
  ASSERT_NE (FilePath, nullptr);
  Back = gShellProtocolRecord.GetFilePathFromDevicePath (FilePath);
  EXPECT_EQ (Narrow (Back), "FS1:\\");
  PoolFree (Back);
  PoolFree (FilePath);
  EXPECT_EQ (GetDevicePathFromFilePath (u"fs8:\\x"), nullptr);
  // FS1: is mounted by now but has not been entered, so a bare name has nothing to be resolved
  // against. After Enter the same "x" becomes "FS1:\d\x".
  EXPECT_EQ (GetDevicePathFromFilePath (u"x"), nullptr) << "no current directory";
  Enter (u"fs1:\\d");
  FilePath = GetDevicePathFromFilePath (u"x");
  ASSERT_NE (FilePath, nullptr);
  Back = gShellProtocolRecord.GetFilePathFromDevicePath (FilePath);
  EXPECT_EQ (Narrow (Back), "FS1:\\d\\x");
  PoolFree (Back);
  PoolFree (FilePath);
}

TEST_F (ShellProtocol, SetMapAddsReplacesAndDeletesMapsOfTheList) {
  Mount (u"FS0:");
  Mount (u"FS1:");
  std::vector<uint8_t> Fs0 = Volumes[0]->DevicePath (), Fs1 = Volumes[1]->DevicePath ();
  const auto *Path0 = (const EFI_DEVICE_PATH_PROTOCOL *) Fs0.data ();
  const auto *Path1 = (const EFI_DEVICE_PATH_PROTOCOL *) Fs1.data ();
  // Takes the path by value because GetMapFromDevicePath moves the walker and may write to the end
  // node. Passing a reference would let one lookup alter Fs0 or Fs1, which Path0 and Path1 point
  // into.
  auto NamesOf = [] (std::vector<uint8_t> Path) {
    EFI_DEVICE_PATH_PROTOCOL *Walker = (EFI_DEVICE_PATH_PROTOCOL *) Path.data ();
    const CHAR16 *Names = GetMapFromDevicePath (&Walker);
    return Names == nullptr ? std::string ("<none>") : Narrow (Names);
  };
  EXPECT_EQ (gShellProtocolRecord.SetMap (Path0, u"Data:"), EFI_SUCCESS);
  EXPECT_EQ (NamesOf (Fs0), "FS0:;Data:");
  // The mapped path is compared by size, after a lookup that leaves out the colon and changes the
  // case.
  EXPECT_EQ (DevicePathSize (GetDevicePathFromMap (u"DATA")), Fs0.size ());
  // Another device under a name already there replaces it.
  EXPECT_EQ (gShellProtocolRecord.SetMap (Path1, u"data:"), EFI_SUCCESS);
  EXPECT_EQ (NamesOf (Fs0), "FS0:");
  EXPECT_EQ (NamesOf (Fs1), "FS1:;data:");
  // Deleting the current map leaves no current map behind.
  Enter (u"data:\\efi");
  EXPECT_EQ (Narrow (GetCurDir (u"DATA:")), "data:\\efi");
  // A NULL device path means delete. The map was the current one, so gShellCurMap has to be
  // cleared with it or it would point to a removed entry.
  EXPECT_EQ (gShellProtocolRecord.SetMap (nullptr, u"DATA:"), EFI_SUCCESS);
  EXPECT_EQ (gShellCurMap, nullptr);
  EXPECT_EQ (GetCurDir (u"data:"), nullptr);
  // The name is gone already, so a second delete reports that instead of succeeding quietly.
  EXPECT_EQ (gShellProtocolRecord.SetMap (nullptr, u"DATA:"), EFI_NOT_FOUND);
  EXPECT_EQ (NamesOf (Fs1), "FS1:");
  // The name must end with ':' and the device must hold a file system or
  // blocks.
  EXPECT_EQ (gShellProtocolRecord.SetMap (Path0, u"data"), EFI_INVALID_PARAMETER);
  const std::vector<uint8_t> NoDevice = {0x01, 0x01, 0x06, 0x00, 0x07, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ (gShellProtocolRecord.SetMap ((const EFI_DEVICE_PATH_PROTOCOL *) NoDevice.data (), u"X:"), EFI_INVALID_PARAMETER);
  // The refused call must not leave a half-made entry in the list.
  EXPECT_EQ (MapListFind (u"X:"), nullptr);
}

// Handler handed over when frob is registered. The test asks only for help text and does not call
// it.
SHELL_STATUS EFIAPI NoRun (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }
// Names the help file for frob, so its text comes from tools.man; the test writes no frob.man.
const CHAR16 *EFIAPI ToolsManFile (VOID) { return u"tools"; }

TEST_F (ShellProtocol, HelpTextComesFromTheCommandsSetFileOrAFileOfItsName) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  // The help files lie in the root of FS0:, and this search path names that root.
  ASSERT_EQ (EnvSetVariable (u"path", u"FS0:\\", TRUE), EFI_SUCCESS);
  // The help files are found through the shell library over this record.
  EFI_HANDLE ShellHandle = nullptr;
  // The record has to be installed before ShellLibBind, which looks for the shell protocol on the
  // machine. The end of the test undoes the two steps in reverse, unbinding the library before the
  // record is uninstalled.
  ASSERT_EQ (gBS->InstallProtocolInterface (&ShellHandle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &gShellProtocolRecord),
             EFI_SUCCESS);
  ASSERT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
  std::ofstream (Root + "/tools.man") << ".TH frob 0 \"Frobs.\"\r\n.SH NAME\r\nFrobs a thing.\r\n"
                                         ".SH SYNOPSIS\r\nfrob [-x]\r\n";
  std::ofstream (Root + "/greet.man") << ".TH greet 0 \"Greets.\"\r\n.SH NAME\r\nSays hello.\r\n";
  // Only frob is registered. greet has just a file of its own name, so the rows cover both ways to
  // find a text.
  ASSERT_EQ (RegisterShellCommand (u"frob", NoRun, ToolsManFile, 0, u"", FALSE, nullptr, 0), EFI_SUCCESS);
  struct {
    const char16_t *Command;
    const char16_t *Sections;
    EFI_STATUS Status;
    const char *Has;
    const char *HasNot;
  } const Rows[] = {
    {u"frob", u"NAME", EFI_SUCCESS, "Frobs a thing.", "frob [-x]"},
    {u"FROB.EFI", u"SYNOPSIS", EFI_SUCCESS, "frob [-x]", "Frobs a thing."},
    {u"greet.Efi", nullptr, EFI_SUCCESS, "Says hello.", "Frobs"},
    {u"greet", u"NAME", EFI_SUCCESS, "Says hello.", "Frobs"},
    {u"tools", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
    {u".efi", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
    {u"absent", nullptr, EFI_NOT_FOUND, nullptr, nullptr},
  };
  // A trailing ".efi" in any case is ignored, so "FROB.EFI" finds frob and its SYNOPSIS without
  // the NAME text. NULL sections return the text without a section filter. "tools" fails although
  // tools.man exists, since the title in that file is frob, and ".efi" has no name left once the
  // ending is removed.
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Narrow (Row.Command));
    // Starts at a value that is not NULL, so a failing call passes only if it really clears the
    // caller's pointer.
    CHAR16 *Text = reinterpret_cast<CHAR16 *> (1);
    EXPECT_EQ (gShellProtocolRecord.GetHelpText (Row.Command, Row.Sections, &Text), Row.Status);
    if (Row.Status != EFI_SUCCESS) {
      EXPECT_EQ (Text, nullptr);
      // Has and HasNot are NULL in the failing rows and must not reach the searches below.
      continue;
    }
    ASSERT_NE (Text, nullptr);
    std::string Help = Narrow (Text);
    PoolFree (Text);
    EXPECT_NE (Help.find (Row.Has), std::string::npos) << Help;
    EXPECT_EQ (Help.find (Row.HasNot), std::string::npos) << Help;
  }
  CHAR16 *Text = nullptr;
  EXPECT_EQ (gShellProtocolRecord.GetHelpText (nullptr, nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ (gShellProtocolRecord.GetHelpText (u"frob", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
  EXPECT_EQ (gBS->UninstallProtocolInterface (ShellHandle, &gEfiShellProtocolGuid, &gShellProtocolRecord),
             EFI_SUCCESS);
}

TEST_F (ShellProtocol, SpecialNamesOpenTheShellsOwnFiles) {
  // The last argument decides the outcome of the rows below: FALSE makes keep non-volatile, TRUE
  // makes temp volatile. Opening for writing is refused for the first and allowed for the second.
  ASSERT_EQ (EnvSetVariable (u"keep", u"v", FALSE), EFI_SUCCESS);
  ASSERT_EQ (EnvSetVariable (u"temp", u"v", TRUE), EFI_SUCCESS);
  // Write includes the read bit, as UEFI file modes normally do. The output files take the write
  // bit alone and refuse a mode with the read bit in it, so ">e" opened with Write fails.
  const UINT64 Read = EFI_FILE_MODE_READ, Write = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Only the address of this record is used, as a marker in the table for handles that are created
  // on opening and cannot be known beforehand.
  static EFI_FILE_PROTOCOL Mark{};
  SHELL_FILE_HANDLE const VariableFile = &Mark;
  struct {
    const char *Note;
    const char16_t *Name;
    UINT64 Mode;
    EFI_STATUS Status;
    SHELL_FILE_HANDLE Handle;  // VariableFile: a new file over the variable
  } const Rows[] = {
    {"input read", u">i", Read, EFI_SUCCESS, &gFakeStdIn},
    {"input written", u">i", Write, EFI_INVALID_PARAMETER, nullptr},
    {"output written", u">o", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &StdOutFile},
    {"output read", u">o", Read, EFI_INVALID_PARAMETER, nullptr},
    {"error written", u">e", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &StdErrFile},
    {"error read", u">e", Write, EFI_INVALID_PARAMETER, nullptr},
    {"nul", u"nul", Write, EFI_SUCCESS, &NulFile},
    {"Nul", u"Nul", Write, EFI_SUCCESS, &NulFile},
    {"NULL", u"NULL", Read, EFI_SUCCESS, &NulFile},
    {"not nul", u"nulx", Read, EFI_NOT_FOUND, nullptr},
    {"non-volatile variable written", u">vkeep", Write, EFI_INVALID_PARAMETER, nullptr},
    {"non-volatile variable read", u">vkeep", Read, EFI_SUCCESS, VariableFile},
    {"volatile variable written", u">vtemp", Write, EFI_SUCCESS, VariableFile},
    {"absent variable written", u">vnew", Write, EFI_SUCCESS, VariableFile},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // The starting value of 1 shows whether a refused open sets the handle to NULL.
    SHELL_FILE_HANDLE Handle = reinterpret_cast<SHELL_FILE_HANDLE> (1);
    EXPECT_EQ (OpenFileByName (Row.Name, &Handle, Row.Mode), Row.Status);
    // The console and NUL handles are shared records compared by address, and the test leaves them
    // open. A variable's handle is made for this open and is closed at the end of the loop.
    if (Row.Handle != VariableFile) {
      EXPECT_EQ (Handle, Row.Handle);
      continue;
    }
    ASSERT_NE (Handle, nullptr);
    // ">vnew" names a variable that does not exist yet, so there is no value to read back.
    if (std::u16string (Row.Name) != u">vnew") {
      // The UCS-2 tag, then the variable's value.
      CHAR16 Text[8] = {};
      UINTN Size = sizeof (Text);
      EXPECT_EQ (gShellProtocolRecord.ReadFile (Handle, &Size, Text), EFI_SUCCESS);
      // Sizes are in bytes: the tag and the single character v take two each, so at least 4 must
      // come back.
      EXPECT_GE (Size, 2 * sizeof (CHAR16));
      EXPECT_EQ (Text[0], 0xFEFF);
      EXPECT_EQ (Text[1], u'v');
    }
    EXPECT_EQ (gShellProtocolRecord.CloseFile (Handle), EFI_SUCCESS);
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  // CreateFile follows the same rule as an open for writing: the non-volatile variable is refused
  // and the volatile one accepted.
  EXPECT_EQ (CreateFile (u">vkeep", 0, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ (CreateFile (u">vtemp", 0, &Handle), EFI_SUCCESS);
  EXPECT_EQ (gShellProtocolRecord.CloseFile (Handle), EFI_SUCCESS);
  EXPECT_EQ (OpenFileByName (u">o", nullptr, EFI_FILE_MODE_WRITE), EFI_INVALID_PARAMETER);
}

TEST_F (ShellProtocol, FilesOpenByNameRelativeToTheCurrentDirectory) {
  // The host names are in mixed case while the shell names below are all lower or all upper case,
  // so each open also depends on the volume matching names without regard to case.
  std::string Root = Mount (u"FS0:");
  ASSERT_EQ (mkdir ((Root + "/Dir").c_str (), 0755), 0);
  std::ofstream (Root + "/Dir/Text.txt") << "hello";
  Enter (u"fs0:\\dir");
  SHELL_FILE_HANDLE Handle = nullptr;
  // Relative, absolute on the current map, and with the map's name.
  for (const char16_t *Name : {u"text.txt", u"\\DIR\\TEXT.TXT", u"fs0:\\dir\\text.txt"}) {
    SCOPED_TRACE (Narrow (Name));
    ASSERT_EQ (OpenFileByName (Name, &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
    // Opening records the map names of the file's volume under the handle, not the file's full
    // path. CloseFile removes the record, so the same lookup gives NULL at the end of the loop.
    EXPECT_EQ (Narrow (OpenFileRegistryPath (Handle)), "FS0:");
    char Buffer[16] = {};
    // Size goes in as the buffer's 16 bytes and comes back as the 5 that were read, which is then
    // used as the string's length.
    UINTN Size = sizeof (Buffer);
    EXPECT_EQ (gShellProtocolRecord.ReadFile (Handle, &Size, Buffer), EFI_SUCCESS);
    EXPECT_EQ (std::string (Buffer, Size), "hello");
    UINT64 FileSize = 0;
    EXPECT_EQ (gShellProtocolRecord.GetFileSize (Handle, &FileSize), EFI_SUCCESS);
    EXPECT_EQ (FileSize, 5u);
    EXPECT_EQ (CloseFile (Handle), EFI_SUCCESS);
    EXPECT_EQ (OpenFileRegistryPath (Handle), nullptr);
  }
  EXPECT_EQ (OpenFileByName (u"missing.txt", &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  EXPECT_EQ (OpenFileByName (u"fs3:\\x", &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  EXPECT_EQ (CloseFile (nullptr), EFI_INVALID_PARAMETER);

  // Creating writes a new file.
  ASSERT_EQ (CreateFile (u"new.txt", 0, &Handle), EFI_SUCCESS);
  // Two bytes, so the terminating zero of the literal is not written.
  UINTN Size = 2;
  EXPECT_EQ (gShellProtocolRecord.WriteFile (Handle, &Size, (VOID *) "ok"), EFI_SUCCESS);
  EXPECT_EQ (CloseFile (Handle), EFI_SUCCESS);
  // Read on the host only after CloseFile. The relative name must have landed in the current
  // directory, as Dir/new.txt.
  std::ifstream In (Root + "/Dir/new.txt");
  std::string Text;
  In >> Text;
  EXPECT_EQ (Text, "ok");

  // The root opens with its map names registered.
  ASSERT_EQ (gShellProtocolRecord.OpenRootByHandle (Volumes[0]->Handle (), &Handle), EFI_SUCCESS);
  EXPECT_EQ (Narrow (OpenFileRegistryPath (Handle)), "FS0:");
  EXPECT_EQ (CloseFile (Handle), EFI_SUCCESS);
  EXPECT_EQ (gShellProtocolRecord.OpenRoot (nullptr, &Handle), EFI_NOT_FOUND);
  EXPECT_EQ (gShellProtocolRecord.OpenRootByHandle (Volumes[0]->Handle (), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (ShellProtocol, DeletingAMissingFileCreatesNothingAndFails) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:\\");
  // The parent directory is missing as well. Deleting first needs an open file, and an open that
  // creates would leave the directory or the file behind, so the host is checked after each
  // failure.
  EXPECT_EQ (DeleteFileByName (u"fs0:\\nodir\\gone.txt"), EFI_NOT_FOUND);
  EXPECT_FALSE (Exists (Root + "/nodir"));
  EXPECT_EQ (DeleteFileByName (u"gone.txt"), EFI_NOT_FOUND);
  EXPECT_FALSE (Exists (Root + "/gone.txt"));
  // "nul" is the NUL file, never a file named so.
  EXPECT_EQ (DeleteFileByName (u"nul"), EFI_SUCCESS);
  EXPECT_FALSE (Exists (Root + "/nul"));

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // shell deletes it. The name is then given in upper case to show that case does not matter.
  std::ofstream (Root + "/here.txt") << "x";
  EXPECT_EQ (DeleteFileByName (u"HERE.TXT"), EFI_SUCCESS);
  EXPECT_FALSE (Exists (Root + "/here.txt"));
}

TEST_F (ShellProtocol, DuplicatesLeaveAFileListOnce) {
  ASSERT_EQ (CommandLibInit (), EFI_SUCCESS);
  // Names are copied into the pool because FreeFileList releases each entry with its strings; a
  // literal could not be freed.
  auto Text = [] (const char16_t *Name) { return (CHAR16 *) PoolAllocCopy (StrSize (Name), Name); };
  // The list head is itself a file record of which only Link is used. Walks begin at the node
  // after it and stop on returning to it.
  EFI_SHELL_FILE_INFO *List = (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
  ListHeadInit (&List->Link);
  for (const char16_t *Name : {u"FS0:\\b", u"FS0:\\a", u"fs0:\\B", u"FS0:\\c", u"FS0:\\a"}) {
    EFI_SHELL_FILE_INFO *Entry = (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
    Entry->FullName = Text (Name);
    // Skips the five characters of "FS0:\", leaving the bare file name.
    Entry->FileName = Text (Name + 5);
    Entry->Info = (EFI_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_FILE_INFO));
    ListInsertAtTail (&List->Link, &Entry->Link);
  }
  ASSERT_EQ (RemoveDupInFileList (&List), EFI_SUCCESS);
  std::vector<std::string> Names;
  for (LIST_NODE *Node = GetFirstNode (&List->Link); !ListIsHead (&List->Link, Node);
       Node = ListNextNode (&List->Link, Node)) {
    Names.push_back (Narrow (BASE_CR (Node, EFI_SHELL_FILE_INFO, Link)->FullName));
  }
  // Five entries become three. "fs0:\B" equals "FS0:\b" without regard to case and the earlier
  // spelling stays, the second "FS0:\a" goes, and what is left is in sorted order.
  EXPECT_EQ (Names, (std::vector<std::string>{"FS0:\\a", "FS0:\\b", "FS0:\\c"}));
  EXPECT_EQ (FreeFileList (&List), EFI_SUCCESS);
  // Freeing also clears the caller's pointer, which is why the repeated call is refused and does
  // not free the list twice.
  EXPECT_EQ (List, nullptr);
  EXPECT_EQ (FreeFileList (&List), EFI_INVALID_PARAMETER);
  EXPECT_EQ (RemoveDupInFileList (nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (ShellProtocol, WildcardsFindFilesLevelByLevel) {
  ASSERT_EQ (CommandLibInit (), EFI_SUCCESS);
  std::string Root = Mount (u"FS0:");
  // Parents come before their children, since mkdir makes one level at a time.
  for (const char *Dir : {"/efi", "/efi/boot", "/efi/tools", "/efi/tools/deep", "/docs"}) {
    ASSERT_EQ (mkdir ((Root + Dir).c_str (), 0755), 0);
  }
  for (const char *File : {"/efi/top.efi", "/efi/boot/BOOTX64.EFI", "/efi/boot/readme.txt", "/efi/tools/a.efi",
                           "/efi/tools/deep/b.efi", "/docs/a.txt", "/docs/b.TXT", "/docs/c.bin"}) {
    std::ofstream (Root + File) << "x";
  }
  // Sorts the names because a directory may list its entries in any order. The sort goes by
  // character code, so upper case comes before lower case.
  auto Names = [] (EFI_SHELL_FILE_INFO *List) {
    std::vector<std::string> Out;
    for (LIST_NODE *Node = GetFirstNode (&List->Link); !ListIsHead (&List->Link, Node);
         Node = ListNextNode (&List->Link, Node)) {
      Out.push_back (Narrow (BASE_CR (Node, EFI_SHELL_FILE_INFO, Link)->FullName));
    }
    std::sort (Out.begin (), Out.end ());
    return Out;
  };
  struct {
    const char16_t *Pattern;
    EFI_STATUS Status;
    std::vector<std::string> Found;
  } const Rows[] = {
    {u"fs0:\\efi\\*\\*.efi", EFI_SUCCESS, {"FS0:\\efi\\boot\\BOOTX64.EFI", "FS0:\\efi\\tools\\a.efi"}},
    {u"FS0:\\docs\\*.txt", EFI_SUCCESS, {"FS0:\\docs\\a.txt", "FS0:\\docs\\b.TXT"}},
    {u"fs0:/docs/?.bin", EFI_SUCCESS, {"FS0:\\docs\\c.bin"}},
    {u"fs0:\\docs\\[ab].*", EFI_SUCCESS, {"FS0:\\docs\\a.txt", "FS0:\\docs\\b.TXT"}},
    {u"fs0:\\efi\\tools\\deep\\..\\a.efi", EFI_SUCCESS, {"FS0:\\efi\\tools\\a.efi"}},
    {u"fs0:\\", EFI_SUCCESS, {"FS0:\\"}},
    {u"fs0:\\docs\\*.efi", EFI_NOT_FOUND, {}},
    {u"fs6:\\*", EFI_NOT_FOUND, {}},
    {u"docs\\*", EFI_INVALID_PARAMETER, {}},
  };
  // A star covers exactly one level. "\efi\*\*.efi" goes through boot and tools, so it finds
  // BOOTX64.EFI and a.efi but neither top.efi one level up nor deep\b.efi one level down. Forward
  // slashes count as backslashes, and a pattern without a map name is refused even though a map
  // exists.
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Narrow (Row.Pattern));
    EFI_SHELL_FILE_INFO *List = nullptr;
    EXPECT_EQ (FindFiles (Row.Pattern, &List), Row.Status);
    if (Row.Status == EFI_SUCCESS) {
      ASSERT_NE (List, nullptr);
      EXPECT_EQ (Names (List), Row.Found);
      EXPECT_EQ (FreeFileList (&List), EFI_SUCCESS);
    } else {
      EXPECT_EQ (List, nullptr);
    }
  }

  // A directory's entries carry its shell path, "." and ".." included (as
  // the cleaned paths they name).
  Enter (u"fs0:\\efi");
  SHELL_FILE_HANDLE Dir = nullptr;
  ASSERT_EQ (OpenFileByName (u"boot", &Dir, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO *Entries = nullptr;
  ASSERT_EQ (FindFilesInDir (Dir, &Entries), EFI_SUCCESS);
  // The "." entry appears as "FS0:\efi\boot\" and ".." as "FS0:\efi\", each ending in a backslash
  // because it is a directory.
  EXPECT_EQ (Names (Entries), (std::vector<std::string>{"FS0:\\efi\\", "FS0:\\efi\\boot\\", "FS0:\\efi\\boot\\BOOTX64.EFI",
                                                        "FS0:\\efi\\boot\\readme.txt"}));
  EXPECT_EQ (FreeFileList (&Entries), EFI_SUCCESS);
  EXPECT_EQ (CloseFile (Dir), EFI_SUCCESS);
  EXPECT_EQ (FindFilesInDir (nullptr, &Entries), EFI_INVALID_PARAMETER);

  // Opening a list: relative to the current directory, every entry opened,
  // and the shell library's list drops duplicates.
  gEfiShellProtocol = &gShellProtocolRecord;
  EFI_SHELL_FILE_INFO *Opened = nullptr;
  ASSERT_EQ (ShellFileListOpen (u"tools\\*.EFI", EFI_FILE_MODE_READ, &Opened), EFI_SUCCESS);
  EXPECT_EQ (Names (Opened), (std::vector<std::string>{"FS0:\\efi\\tools\\a.efi"}));
  const EFI_SHELL_FILE_INFO *First = BASE_CR (GetFirstNode (&Opened->Link), EFI_SHELL_FILE_INFO, Link);
  EXPECT_NE (First->Handle, nullptr);
  EXPECT_EQ (First->Status, EFI_SUCCESS);
  // Opened still holds the first result, so this call adds to that list. The absolute name leads
  // to the same file, and the duplicate is dropped.
  EXPECT_EQ (ShellFileListOpen (u"\\efi\\tools\\a.efi", EFI_FILE_MODE_READ, &Opened), EFI_SUCCESS);
  EXPECT_EQ (Names (Opened), (std::vector<std::string>{"FS0:\\efi\\tools\\a.efi"})) << "the second open is a duplicate";
  EXPECT_EQ (ShellFileListFree (&Opened), EFI_SUCCESS);
  EXPECT_EQ (ShellFileListOpen (u"nothing*", EFI_FILE_MODE_READ, &Opened), EFI_NOT_FOUND);
  gEfiShellProtocol = nullptr;
  EFI_SHELL_FILE_INFO *Head = nullptr;
  // ShellFileListOpen built a list from a NULL pointer above; the member itself, called with a
  // NULL list, refuses.
  EXPECT_EQ (OpenFileList ((CHAR16 *) u"x", EFI_FILE_MODE_READ, &Head), EFI_INVALID_PARAMETER);
  BufferToFreeListFree ();
}

TEST_F (ShellProtocol, WildcardSearchOutOfPoolLeavesNothingBehind) {
  ASSERT_EQ (CommandLibInit (), EFI_SUCCESS);
  std::string Root = Mount (u"FS0:");
  ASSERT_EQ (mkdir ((Root + "/efi").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((Root + "/efi/boot").c_str (), 0755), 0);
  std::ofstream (Root + "/efi/boot/x.efi") << "x";
  std::vector<std::string> Seen;
  // Each round lets After allocations pass and then fails one, so the failure moves through the
  // search step by step until it falls beyond the last allocation.
  for (uint64_t After = 0; After < 80; After++) {
    SCOPED_TRACE (After);
    EFI_SHELL_FILE_INFO *List = nullptr;
    FailAllocations (1, After);
    EFI_STATUS Status = FindFiles (u"fs0:\\efi\\*\\*.efi", &List);
    // Switched off at once, since a failure not yet used up would otherwise strike the checks and
    // the clean-up.
    Fw->Mem.InjectFailureCount = 0;
    // EFI_NOT_FOUND is not accepted: it would mean that a failed allocation was taken for a
    // pattern with no match.
    EXPECT_TRUE (Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES) << std::hex << Status;
    EXPECT_EQ (Status == EFI_SUCCESS, List != nullptr);
    if (List != nullptr) {
      EXPECT_EQ (FreeFileList (&List), EFI_SUCCESS);
    }
    BufferToFreeListFree ();
    Seen.push_back (Status == EFI_SUCCESS ? "ok" : "oom");
  }
  // The last round must succeed, which shows that 80 rounds reach past every allocation of the
  // search. If the search comes to allocate more, the bound has to grow. The next check makes sure
  // that some round did fail.
  EXPECT_EQ (Seen.back (), "ok");
  EXPECT_NE (std::find (Seen.begin (), Seen.end (), "oom"), Seen.end ());
  EXPECT_TRUE (Volumes[0]->OpenFiles.empty ()) << "every directory opened on the way is closed";
}

}  // namespace
