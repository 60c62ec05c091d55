// The shell library on the emulated machine with the tests' shell protocol:
// binding, printing on the console's cell grid and into a redirected file,
// the string helpers, files and paths on a host-directory volume, line
// reading of ASCII and UCS-2 files (one made by iconv), and prompts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/platform_test.h"
#include "platform/hii/hii.h"
#include "platform/hii/hii_bytes_test.h"
#include "platform/storage/volume.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/test_shell_test.h"

namespace {

// These tests run the shell library against an emulated machine whose host image carries a test
// shell protocol. SetUp installs that shell and then binds the library, so each test starts bound;
// TearDown unbinds before the volume and its directory go away. Tests that need files call Mount,
// place bytes in the host directory with Write, and reach them through FS0:. Output is checked on
// the console's cell grid, or in the captured text after RedirectStdOut. Keys are queued on the
// console before a prompt is started, since nothing types while it runs.
class ShellLib : public OnPlatform {
 protected:
  void SetUp () override {
    OnPlatform::SetUp ();
    // The shell must be installed before the bind, which fails with EFI_NOT_FOUND when no handle
    // carries the shell protocol.
    Shell.Install (*Fw, Fw->HostImage);
    ASSERT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
  }
  void TearDown () override {
    // Expects a bound library, so a test that unbinds on the way binds again before it ends.
    EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
    Shell.MemoryFiles.clear ();
    // The volume is released before the host directory behind it is removed.
    Vol.reset ();
    // Dir is filled by Mount alone; tests without a volume skip the removal.
    if (!Dir.empty ()) {
      std::string Command = "rm -rf '" + Dir + "'";
      EXPECT_EQ (std::system (Command.c_str ()), 0);
    }
    OnPlatform::TearDown ();
  }
  // A host directory mounted as FS0:, the current directory FS0:\.
  void Mount () {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char Template[] = "/tmp/shell_lib_test.XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
    Vol = std::make_unique<storage::Volume> (Dir, 0);
    ASSERT_EQ (Vol->Install (*Fw), EFI_SUCCESS);
    Shell.Maps[u"FS0:"] = Vol->Handle ();
    Shell.CurrentMap = u"FS0:";
    Shell.CurDirs[u"FS0:"] = u"FS0:\\";
    // The directory is recorded twice because the library asks in two ways: paths without a map
    // name use the "cwd" variable, paths with one use the map's current directory.
    Shell.Env[u"cwd"] = u"FS0:\\";
  }
  // Binary mode keeps CR and LF bytes as given. The temporary stream is closed at the end of the
  // statement, so the bytes are on disk when Write returns. A subdirectory in Name must already
  // exist.
  void Write (const std::string &Name, const std::string &Bytes) {
    std::ofstream (Dir + "/" + Name, std::ios::binary) << Bytes;
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::string Read (const std::string &Name) {
    std::ifstream In (Dir + "/" + Name, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  }
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one. The caller closes the handle.
  SHELL_FILE_HANDLE OpenRead (const CHAR16 *Name) {
    SHELL_FILE_HANDLE Handle = nullptr;
    EXPECT_EQ (ShellFileOpenByName (Name, &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    return Handle;
  }
  // The grid is indexed by row first, while the arguments come column first.
  uint8_t Attribute (int Column, int Row) { return Con->Grid ()[Row][Column].Attribute; }

  testshell::TestShell Shell;
  std::string Dir;
  std::unique_ptr<storage::Volume> Vol;
};

TEST_F (ShellLib, BindsToTheShellOnTheImageOrAnywhere) {
  EXPECT_EQ (gEfiShellProtocol, &Shell.Protocol);
  EXPECT_EQ (gEfiShellParametersProtocol, &Shell.Parameters);
  // One entry stands for the whole function map: while bound, file calls lead straight to the
  // protocol's own functions.
  EXPECT_EQ (gFileFunctionMap.WriteFile, Shell.Protocol.WriteFile);
  EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
  EXPECT_EQ (gEfiShellProtocol, nullptr);
  EXPECT_EQ (gEfiShellParametersProtocol, nullptr);
  EXPECT_NE (gFileFunctionMap.WriteFile, Shell.Protocol.WriteFile);

  // The protocol on another handle is found; the parameters are the image's
  // own and are missing here.
  ASSERT_EQ (gBS->UninstallProtocolInterface (Fw->HostImage, &gEfiShellProtocolGuid, &Shell.Protocol), EFI_SUCCESS);
  // Both protocols have to go: the first so that the bind fails, the second so that the later bind
  // through another handle leaves the parameters pointer NULL.
  ASSERT_EQ (gBS->UninstallProtocolInterface (Fw->HostImage, &gEfiShellParametersProtocolGuid, &Shell.Parameters),
             EFI_SUCCESS);
  EXPECT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_NOT_FOUND);
  // A NULL handle asks the firmware to create a new one, which puts the shell protocol somewhere
  // other than on the image.
  EFI_HANDLE Other = nullptr;
  ASSERT_EQ (gBS->InstallProtocolInterface (&Other, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Shell.Protocol),
             EFI_SUCCESS);
  EXPECT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
  EXPECT_EQ (gEfiShellProtocol, &Shell.Protocol);
  EXPECT_EQ (gEfiShellParametersProtocol, nullptr);
  EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
  EXPECT_EQ (gEfiShellProtocol, nullptr);
  ASSERT_EQ (gBS->UninstallProtocolInterface (Other, &gEfiShellProtocolGuid, &Shell.Protocol), EFI_SUCCESS);
  // Puts both protocols back on the image, so that the refresh below finds the parameters and
  // TearDown has a binding to undo.
  Shell.Install (*Fw, Fw->HostImage);
  EXPECT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
  // A handler's refresh binds the image's own again.
  EXPECT_EQ (ShellLibRefresh (), EFI_SUCCESS);
  EXPECT_EQ (gEfiShellParametersProtocol, &Shell.Parameters);
}

TEST_F (ShellLib, ColourEscapesColourTheCellsTheyCover) {
  // A blue background: the escapes keep it.
  gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE);
  // %H, %E, %B and %V each switch the text colour and %N returns to the starting one. %a takes a
  // char text and %s a CHAR16 text, hence "b" and u"v". Of "^%%" one percent sign is left on the
  // screen.
  EXPECT_EQ (ShellPrintAt (-1, -1, u"%Hname%N: %E%d%N %B%a%N %V%s%N 50^%%", 7, "b", u"v"), EFI_SUCCESS);
  EXPECT_EQ (Con->Row (0), "name: 7 b v 50%");
  const uint8_t Normal = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE;
  // Columns of "name: 7 b v 50%": the name covers 0 to 3, the 7 is at 6, b at 8, v at 10, and
  // "50%" runs from 12 to 14. The first and last letters of the name are both checked, so the
  // colour must start and stop at the right cell.
  const std::vector<std::pair<int, uint8_t>> Cells = {
    {0, EFI_WHITE | EFI_BACKGROUND_BLUE},      {3, EFI_WHITE | EFI_BACKGROUND_BLUE},
    {4, Normal},                               {6, EFI_YELLOW | EFI_BACKGROUND_BLUE},
    {7, Normal},                               {8, EFI_LIGHTBLUE | EFI_BACKGROUND_BLUE},
    {10, EFI_LIGHTGREEN | EFI_BACKGROUND_BLUE}, {12, Normal},
    {14, Normal},
  };
  for (auto [Column, Expected] : Cells) {
    SCOPED_TRACE (Column);
    EXPECT_EQ (Attribute (Column, 0), Expected);
  }
  // The attribute printing began with is back afterwards.
  EXPECT_EQ (gST->ConOut->Mode->Attribute, Normal);

  // A placed print; a percent sign before another letter is text.
  EXPECT_EQ (ShellPrintAt (5, 3, u"%s", u"%Xy"), EFI_SUCCESS);
  // The row is read from column 0, so the five untouched cells show as spaces before the text.
  EXPECT_EQ (Con->Row (3), "     %Xy");
}

TEST_F (ShellLib, ARedirectedPrintHasNoCaretsOrEscapes) {
  Shell.RedirectStdOut ();
  // In a file the colour escapes vanish, "^%%" becomes "%", and the caret in "^%N" keeps the
  // escape as the plain text "%N".
  EXPECT_EQ (ShellPrintAt (-1, -1, u"%H%s%N is 100^%% and ^%N stays\r\n", u"disk"), EFI_SUCCESS);
  EXPECT_EQ (Narrow (Shell.Redirected ().c_str ()), "disk is 100% and %N stays\r\n");
  EXPECT_EQ (Con->Row (0), "");

  // Output is cut to the 16000-byte buffer.
  Shell.RedirectStdOut ();
  // Longer than the buffer holds: 16000 bytes are 8000 characters, one of them the terminator, so
  // 7999 of the 20000 arrive. The print still reports success.
  std::u16string Long (20000, u'x');
  EXPECT_EQ (ShellPrintAt (-1, -1, u"%s", Long.c_str ()), EFI_SUCCESS);
  EXPECT_EQ (Shell.Redirected ().size (), SHELL_PRINT_BUFFER_SIZE / 2 - 1);
  EXPECT_EQ (ShellPrintAt (-1, -1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (ShellLib, HiiMessagesPrintWithTheirEscapes) {
  hii::Reset ();
  // These globals outlive a test, so pointers left by an earlier machine are dropped before the
  // database is asked for.
  gHiiDatabase = nullptr;
  gHiiString = nullptr;
  const EFI_GUID ListGuid = {0x1234, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // String ids count from 1: "English" is 1 and serves as the prompt text below, the format is 2,
  // and 9 does not exist.
  auto List = hii_test::PackageList (
    ListGuid, {hii_test::StringPackage ("en-US", hii_test::Ucs2Blocks ({u"English", u"%H%s%N: %r\r\n"}))});
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ (HiiDatabaseGet ()->NewPackageList (HiiDatabaseGet (), hii_test::AsList (List), nullptr, &Handle),
             EFI_SUCCESS);
  Shell.RedirectStdOut ();
  // The format takes its arguments in order: u"ls" for %s, and the status for %r, which prints as
  // "Not Found".
  EXPECT_EQ (ShellPrintHiiAt (-1, -1, nullptr, 2, Handle, u"ls", EFI_NOT_FOUND), EFI_SUCCESS);
  EXPECT_EQ (Narrow (Shell.Redirected ().c_str ()), "ls: Not Found\r\n");
  EXPECT_EQ (ShellPrintHiiAt (-1, -1, nullptr, 9, Handle), EFI_DEVICE_ERROR);
  // A prompt from the package.
  Con->InjectBytes ("n");
  VOID *Response = nullptr;
  ASSERT_EQ (ShellPromptHii (ShellPromptResponseTypeYesNo, 1, Handle, &Response), EFI_SUCCESS);
  EXPECT_EQ (*(SHELL_PROMPT_RESPONSE *) Response, ShellPromptResponseNo);
  PoolFree (Response);
  HiiPackagesRemove (Handle);
}

TEST_F (ShellLib, StringHelpersGrowReplaceAndUnquote) {
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  // A count of 0 appends the whole source and any other count at most that many characters, so
  // "ab" and two of "cdef" give "abcd". A NULL or empty source leaves the text as it is and still
  // returns it.
  ASSERT_NE (StrAppendGrow (&Text, &Size, u"ab", 0), nullptr);
  ASSERT_NE (StrAppendGrow (&Text, &Size, u"cdef", 2), nullptr);
  ASSERT_NE (StrAppendGrow (&Text, &Size, nullptr, 0), nullptr);
  ASSERT_NE (StrAppendGrow (&Text, &Size, u"", 0), nullptr);
  EXPECT_EQ (Narrow (Text), "abcd");
  // Four characters and the terminator take 10 bytes; Size counts bytes and may be larger.
  EXPECT_GE (Size, 10u);
  // Appending one character at a time makes the buffer grow on the way. Growth may move the text,
  // which is why its pointer is passed by address.
  for (int Index = 0; Index < 200; ++Index) {
    ASSERT_NE (StrAppendGrow (&Text, &Size, u"x", 1), nullptr);
  }
  EXPECT_EQ (StrLen (Text), 204u);
  PoolFree (Text);
  // Without a size the destination starts empty and is sized exactly.
  Text = nullptr;
  ASSERT_NE (StrAppendGrow (&Text, nullptr, u"abc", 2), nullptr);
  EXPECT_EQ (Narrow (Text), "ab");
  PoolFree (Text);

  // Size is the destination size in bytes that the call is told, where 64 is all of Out. Expected
  // is NULL where the call fails, and Out is then not looked at.
  struct Row {
    const char16_t *Source, *Find, *Replace;
    bool SkipPreCaret;
    UINTN Size;
    EFI_STATUS Status;
    const char *Expected;
  };
  // "axyzc" with its terminator takes 12 bytes, so a size of 12 just fits and 10 is refused. With
  // SkipPreCaret the match after the caret is copied unchanged, caret included, while the later
  // one is replaced.
  const Row Rows[] = {
    {u"a%x%b%x%", u"%x%", u"12", false, 64, EFI_SUCCESS, "a12b12"},
    {u"a^%x%b%x%", u"%x%", u"12", true, 64, EFI_SUCCESS, "a^%x%b12"},
    {u"a^%x%", u"%x%", u"12", false, 64, EFI_SUCCESS, "a^12"},
    {u"aaa", u"a", u"", false, 64, EFI_SUCCESS, ""},
    {u"abc", u"b", u"xyz", false, 12, EFI_SUCCESS, "axyzc"},
    {u"abc", u"b", u"xyz", false, 10, EFI_BUFFER_TOO_SMALL, nullptr},
    {u"", u"b", u"x", false, 64, EFI_INVALID_PARAMETER, nullptr},
    {u"abc", u"", u"x", false, 64, EFI_INVALID_PARAMETER, nullptr},
    {u"abc", u"b", nullptr, false, 64, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (Narrow (R.Source) + " / " + Narrow (R.Find));
    CHAR16 Out[32];
    EXPECT_EQ (StrReplaceCopy (R.Source, Out, R.Size, R.Find, R.Replace, R.SkipPreCaret), R.Status);
    if (R.Expected != nullptr) {
      EXPECT_EQ (Narrow (Out), R.Expected);
    }
  }

  CHAR16 *Copy = nullptr;
  // A text of nothing but quotes gives an empty pool text and not NULL, so it still has to be
  // freed.
  ASSERT_EQ (StrDupUnquoted (&Copy, u"\"\""), EFI_SUCCESS);
  EXPECT_EQ (Narrow (Copy), "");
  PoolFree (Copy);
  ASSERT_EQ (StrDupUnquoted (&Copy, u"\"a b\"c"), EFI_SUCCESS);
  EXPECT_EQ (Narrow (Copy), "a bc");
  PoolFree (Copy);
  EXPECT_EQ (StrDupUnquoted (&Copy, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (ShellLib, OpeningByNameCreatesParentsAndSetsAttributes) {
  Mount ();
  SHELL_FILE_HANDLE Handle = nullptr;
  // The directory "sub" does not exist yet; the open has to create it before the file.
  ASSERT_EQ (ShellFileOpenByName (u"fs0:\\sub\\new.txt", &Handle,
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_ARCHIVE),
             EFI_SUCCESS);
  UINTN Size = 4;
  EXPECT_EQ (ShellFileWrite (Handle, &Size, (VOID *) "data"), EFI_SUCCESS);
  EFI_FILE_INFO *Info = ShellFileGetInfo (Handle);
  ASSERT_NE (Info, nullptr);
  // Masked, because the volume may report other attribute bits as well.
  EXPECT_EQ (Info->Attribute & EFI_FILE_ARCHIVE, EFI_FILE_ARCHIVE);
  PoolFree (Info);
  UINT64 FileSize = 0;
  EXPECT_EQ (ShellFileGetSize (Handle, &FileSize), EFI_SUCCESS);
  EXPECT_EQ (FileSize, 4u);
  EXPECT_EQ (ShellFileClose (&Handle), EFI_SUCCESS);
  EXPECT_EQ (Handle, nullptr);
  // Read on the host side, which shows that the data went through the volume to the real file.
  EXPECT_EQ (Read ("sub/new.txt"), "data");

  // A directory by its attribute.
  ASSERT_EQ (ShellFileOpenByName (u"fs0:\\made", &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                  EFI_FILE_DIRECTORY),
             EFI_SUCCESS);
  ShellFileClose (&Handle);
  struct stat St;
  ASSERT_EQ (stat ((Dir + "/made").c_str (), &St), 0);
  EXPECT_TRUE (S_ISDIR (St.st_mode));

  // The null device is opened, and nothing is asked of its information.
  Shell.Calls.clear ();
  ASSERT_EQ (ShellFileOpenByName (u"NUL", &Handle, EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0), EFI_SUCCESS);
  for (const auto &Call : Shell.Calls) {
    EXPECT_NE (Call, "SetFileInfo");
  }
  ShellFileClose (&Handle);

  EXPECT_EQ (ShellFileOpenByName (u"fs0:\\missing.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);

  // Deleting closes the handle too.
  ASSERT_EQ (ShellFileOpenByName (u"fs0:\\sub\\new.txt", &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
             EFI_SUCCESS);
  EXPECT_EQ (ShellFileDelete (&Handle), EFI_SUCCESS);
  EXPECT_EQ (Handle, nullptr);
  EXPECT_NE (stat ((Dir + "/sub/new.txt").c_str (), &St), 0);
}

TEST_F (ShellLib, PathTestsTellFilesDirectoriesAndMapRoots) {
  Mount ();
  Write ("file.txt", "x");
  ASSERT_EQ (mkdir ((Dir + "/dir").c_str (), 0755), 0);
  EXPECT_EQ (ShellPathIsFile (u"fs0:\\file.txt"), EFI_SUCCESS);
  // A path of the wrong kind and a missing path give the same status, so EFI_NOT_FOUND here does
  // not mean that nothing has the name.
  EXPECT_EQ (ShellPathIsFile (u"fs0:\\dir"), EFI_NOT_FOUND);
  EXPECT_EQ (ShellPathIsFile (u"fs0:\\none"), EFI_NOT_FOUND);
  EXPECT_EQ (ShellPathIsDirectory (u"fs0:\\dir"), EFI_SUCCESS);
  EXPECT_EQ (ShellPathIsDirectory (u"fs0:\\file.txt"), EFI_NOT_FOUND);
  EXPECT_EQ (ShellPathIsDirectory (u"fs0:\\"), EFI_SUCCESS);
  // A bare map name does not open, but names a root.
  EXPECT_EQ (ShellPathIsDirectory (u"fs0:"), EFI_SUCCESS);
  EXPECT_EQ (ShellPathIsDirectory (u"fs9:"), EFI_NOT_FOUND);
  EXPECT_EQ (ShellPathExists (u"fs0:\\file.txt"), EFI_SUCCESS);
  EXPECT_EQ (ShellPathExists (u"\"fs0:\\file.txt\""), EFI_SUCCESS);
  EXPECT_EQ (ShellPathExists (u"fs0:\\none"), EFI_NOT_FOUND);
}

// Nothing is mounted: full paths are worked out from the text, the map's current directory and
// "cwd" alone, without looking for files.
TEST_F (ShellLib, FullPathsAreRelativeToTheirMapOrCwd) {
  Shell.CurrentMap = u"FS0:";
  Shell.CurDirs[u"FS0:"] = u"FS0:\\efi\\boot";
  Shell.CurDirs[u"FS1:"] = u"FS1:\\data";
  Shell.Env[u"cwd"] = u"FS0:\\efi\\boot";
  struct Row {
    const char16_t *Path;
    const char *Expected;
  };
  // "..\a.txt" is joined to FS0:\efi\boot and the ".." then removes "boot". "fs1:b" starts from
  // that map's own directory, and its prefix takes the shell's spelling. fs7: has no current
  // directory, so its path stays as typed.
  const Row Rows[] = {
    {u"a.txt", "FS0:\\efi\\boot\\a.txt"},
    {u"..\\a.txt", "FS0:\\efi\\a.txt"},
    {u"\\x\\.\\y", "FS0:\\x\\y"},
    {u"/x/y", "FS0:\\x\\y"},
    {u"fs1:b", "FS1:\\data\\b"},
    {u"fs1:\\b", "FS1:\\b"},
    {u"fs7:\\b", "fs7:\\b"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (Narrow (R.Path));
    CHAR16 *Full = ShellFullPath (R.Path);
    EXPECT_EQ (Narrow (Full), R.Expected);
    if (Full != nullptr) {
      PoolFree (Full);
    }
  }
  // Without "cwd" a relative path has no base and comes back relative.
  Shell.Env.clear ();
  CHAR16 *Full = ShellFullPath (u"rel\\a");
  EXPECT_EQ (Narrow (Full), "rel\\a");
  PoolFree (Full);
}

TEST_F (ShellLib, SearchPathLooksInTheCurrentDirectoryFirst) {
  Mount ();
  ASSERT_EQ (mkdir ((Dir + "/tools").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((Dir + "/bin").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((Dir + "/both").c_str (), 0755), 0);  // a directory of the name is no match
  Write ("tools/both", "t");
  Write ("bin/app.efi", "b");
  Write ("tools/app.efi", "t");
  Write ("run.nsh", "r");
  // One element ends with a backslash and the other does not; both must join with exactly one.
  Shell.Env[u"path"] = u"fs0:\\bin;fs0:\\tools\\";
  struct Row {
    const char16_t *Name;
    const char *Expected;
  };
  // app.efi is in both directories and the earlier path element wins. run.nsh is found as typed,
  // so its result has no map prefix. An empty Expected stands for a NULL result.
  const Row Rows[] = {
    {u"app.efi", "fs0:\\bin\\app.efi"},
    {u"\\app.efi", "fs0:\\bin\\app.efi"},
    {u"both", "fs0:\\tools\\both"},
    {u"run.nsh", "run.nsh"},
    {u"none", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (Narrow (R.Name));
    CHAR16 *Found = ShellSearchPath (R.Name);
    EXPECT_EQ (Narrow (Found), R.Expected);
    if (Found != nullptr) {
      PoolFree (Found);
    }
  }
  // Found in the current directory before the path.
  Write ("app.efi", "c");
  CHAR16 *Found = ShellSearchPath (u"app.efi");
  EXPECT_EQ (Narrow (Found), "app.efi");
  PoolFree (Found);
  // "run" itself does not exist, so ".NSH" is tried first. The result has the spelling that was
  // tried, although the host file is run.nsh.
  Found = ShellSearchPathEx (u"run");
  EXPECT_EQ (Narrow (Found), "run.NSH");
  PoolFree (Found);
  EXPECT_EQ (ShellSearchPathEx (u"nothing"), nullptr);
}

TEST_F (ShellLib, LinesOfAsciiAndUcs2Files) {
  Mount ();
  // Covers a CR LF ending, an empty line, and a last line without an ending, whose text arrives
  // together with EFI_END_OF_FILE.
  Write ("ascii.txt", "first\r\n\nlast line");
  // A UCS-2 file with its tag, made by iconv.
  std::string Command = "printf 'one\\r\\r\\ntwo\\n' | iconv -f UTF-8 -t UTF-16 > '" + Dir + "/wide.txt'";
  ASSERT_EQ (std::system (Command.c_str ()), 0) << "iconv could not run";
  // UTF-16 output starts with a byte order mark; the test needs the little-endian one.
  ASSERT_EQ (Read ("wide.txt").substr (0, 2), "\xFF\xFE");

  SHELL_FILE_HANDLE Handle = OpenRead (u"fs0:\\ascii.txt");
  BOOLEAN Ascii = FALSE;
  CHAR16 Buffer[64];
  // Size is in bytes and is written by the call, so it is set again before each read.
  UINTN Size = sizeof (Buffer);
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer, &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_TRUE (Ascii);
  EXPECT_EQ (Narrow (Buffer), "first");
  Size = sizeof (Buffer);
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer, &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ (Narrow (Buffer), "");
  Size = sizeof (Buffer);
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer, &Size, FALSE, &Ascii), EFI_END_OF_FILE);
  EXPECT_EQ (Narrow (Buffer), "last line");
  ShellFileClose (&Handle);

  Handle = OpenRead (u"wide.txt");
  // Starts with the wrong answer, so that the check after the loop proves the reads changed it.
  Ascii = TRUE;
  std::vector<std::string> Lines;
  // NULL ends the loop. The newline at the end of the file does not add an empty third line.
  while (CHAR16 *Line = ShellFileHandleReadLineAlloc (Handle, &Ascii)) {
    Lines.push_back (Narrow (Line));
    PoolFree (Line);
  }
  EXPECT_FALSE (Ascii);
  EXPECT_EQ (Lines, (std::vector<std::string>{"one", "two"}));
  ShellFileClose (&Handle);

  // A UCS-2 file whose last unit is cut in half ends before it.
  Handle = Shell.NewMemoryFile ({0xFF, 0xFE, 'a', 0, '\r', 0, 'b'});
  Size = sizeof (Buffer);
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer, &Size, FALSE, &Ascii), EFI_END_OF_FILE);
  EXPECT_FALSE (Ascii);
  EXPECT_EQ (Narrow (Buffer), "a");
  // A one-byte file is ASCII.
  Handle = Shell.NewMemoryFile ({'z'});
  Size = sizeof (Buffer);
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer, &Size, FALSE, &Ascii), EFI_END_OF_FILE);
  EXPECT_TRUE (Ascii);
  EXPECT_EQ (Narrow (Buffer), "z");

  EXPECT_EQ (ShellFileHandleReadLine (nullptr, Buffer, &Size, FALSE, &Ascii), EFI_INVALID_PARAMETER);
  Size = 2;
  EXPECT_EQ (ShellFileHandleReadLine (&Shell.Console, nullptr, &Size, FALSE, &Ascii), EFI_INVALID_PARAMETER);
}

TEST_F (ShellLib, ALongLineIsCutOrRetried) {
  Mount ();
  Write ("long.txt", std::string (600, 'a') + "\nnext\n");
  SHELL_FILE_HANDLE Handle = OpenRead (u"fs0:\\long.txt");
  BOOLEAN Ascii = FALSE;
  std::vector<CHAR16> Buffer (512);
  // 1024 bytes hold 511 characters and the terminator, too few for the 600 of the first line.
  UINTN Size = 1024;
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer.data (), &Size, TRUE, &Ascii), EFI_BUFFER_TOO_SMALL);
  // The size needed for the whole line is reported even when it is cut: 601 characters of 2 bytes
  // are 1202. The rest of the line is skipped, so the next read returns "next".
  EXPECT_EQ (Size, 1202u);
  EXPECT_EQ (StrLen (Buffer.data ()), 511u);
  Size = 1024;
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer.data (), &Size, TRUE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ (Narrow (Buffer.data ()), "next");

  // Without truncation the same line comes again, and fits a bigger buffer.
  ShellFileRewind (Handle);
  Size = 1024;
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer.data (), &Size, FALSE, &Ascii), EFI_BUFFER_TOO_SMALL);
  // Size now holds the 1202 bytes asked for, which makes 601 characters; it is passed on unchanged
  // to the retry.
  Buffer.resize (Size / 2);
  EXPECT_EQ (ShellFileHandleReadLine (Handle, Buffer.data (), &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ (StrLen (Buffer.data ()), 600u);
  ShellFileClose (&Handle);
}

TEST_F (ShellLib, PromptsAnswerByType) {
  struct Row {
    SHELL_PROMPT_RESPONSE_TYPE Type;
    const char *Keys;
    SHELL_PROMPT_RESPONSE Expected;
    const char *Echo;
  };
  // Keys that are no answer are echoed and passed over, as the x in "xY" and the letters before
  // Enter. Letter case does not matter. For quit-or-continue a key other than q continues. The
  // number 9 is cast to a type to show that it still takes a yes.
  const Row Rows[] = {
    {ShellPromptResponseTypeYesNo, "xY", ShellPromptResponseYes, "?xY"},
    {ShellPromptResponseTypeYesNo, "n", ShellPromptResponseNo, "?n"},
    {ShellPromptResponseTypeYesNoCancel, "c", ShellPromptResponseCancel, "?c"},
    {ShellPromptResponseTypeQuitContinue, "q", ShellPromptResponseQuit, "?q"},
    {ShellPromptResponseTypeQuitContinue, "z", ShellPromptResponseContinue, "?z"},
    {ShellPromptResponseTypeYesNoAllCancel, "A", ShellPromptResponseAll, "?A"},
    {ShellPromptResponseTypeEnterContinue, "ab\r", ShellPromptResponseContinue, "?ab"},
    {(SHELL_PROMPT_RESPONSE_TYPE) 9, "y", ShellPromptResponseYes, "?y"},
  };
  int Line = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Keys);
    Con->InjectBytes (R.Keys);
    VOID *Response = nullptr;
    ASSERT_EQ (ShellPrompt (R.Type, u"?", &Response), EFI_SUCCESS);
    ASSERT_NE (Response, nullptr);
    EXPECT_EQ (*(SHELL_PROMPT_RESPONSE *) Response, R.Expected);
    PoolFree (Response);
    // Line moves on by one per prompt because each prompt leaves the cursor on a fresh row.
    EXPECT_EQ (Con->Row (Line++), R.Echo);
  }
  Con->InjectBytes ("dir a\r");
  VOID *Text = nullptr;
  // A freeform answer is the typed text itself and not a response code, so the result is read as
  // CHAR16. Enter alone gives an empty text, not NULL.
  ASSERT_EQ (ShellPrompt (ShellPromptResponseTypeFreeform, nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ (Narrow ((CHAR16 *) Text), "dir a");
  PoolFree (Text);
  Con->InjectBytes ("\r");
  ASSERT_EQ (ShellPrompt (ShellPromptResponseTypeFreeform, nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ (Narrow ((CHAR16 *) Text), "");
  PoolFree (Text);
  Con->InjectBytes ("y");
  EXPECT_EQ (ShellPrompt (ShellPromptResponseTypeYesNo, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F (ShellLib, ABreakEndsAPrompt) {
  ASSERT_EQ (gBS->SignalEvent (Shell.Protocol.ExecutionBreak), EFI_SUCCESS);
  Con->InjectBytes ("q");
  // Starts as a non-NULL value, so that the check below proves the aborted prompt cleared it.
  VOID *Response = reinterpret_cast<VOID *> (1);
  EXPECT_EQ (ShellPrompt (ShellPromptResponseTypeQuitContinue, u"more?", &Response), EFI_ABORTED);
  EXPECT_EQ (Response, nullptr);
  // Seeing the break cleared it.
  EXPECT_FALSE (ShellBreakRequested ());
  ASSERT_EQ (gBS->SignalEvent (Shell.Protocol.ExecutionBreak), EFI_SUCCESS);
  EXPECT_TRUE (ShellBreakRequested ());
  // Drops what the aborted prompt left of the queued key.
  Con->Keys.clear ();
}

}  // namespace
