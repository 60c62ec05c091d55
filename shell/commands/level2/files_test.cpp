// The commands that change volumes (cd, mkdir, attrib, rm, cp, mv) on host
// directories mounted as volumes, with failures injected into the volume
// at each step: nothing of a source is lost and each failure is reported.
#include <dirent.h>

#include "shell/commands/level2/level2_test.h"

namespace {

using Files = Level2Test;

// The rows run in sequence and each starts from the directory the row before left behind, so their
// order matters: "b" resolves to FS0:\a\b because the row before it moved to FS0:\a. A row
// inserted or moved changes what the relative names after it mean.
TEST_F (Files, CdMovesWithinTheCurrentFileSystem) {
  std::string Root = Mount (u"FS0:");
  Mount (u"FS1:");
  ASSERT_EQ (mkdir ((Root + "/a").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((Root + "/a/b").c_str (), 0755), 0);
  Write (Root + "/file.txt", "x");
  Enter (u"fs0:");
  struct {
    const char16_t *Arg;  // nullptr: none
    SHELL_STATUS Status;
    // The directory after the command. For a refused row it is the unchanged FS0:\a, which shows
    // that a failed cd moves nowhere. At the root it reads "FS0:" with no trailing backslash.
    const char *Cwd;
    const char *Text;
  } const Rows[] = {
    {nullptr, SHELL_SUCCESS, "FS0:", "FS0:\r\n"},
    {u"a", SHELL_SUCCESS, "FS0:\\a", ""},
    {u"b", SHELL_SUCCESS, "FS0:\\a\\b", ""},
    {u"..", SHELL_SUCCESS, "FS0:\\a", ""},
    {u"\\", SHELL_SUCCESS, "FS0:", ""},
    {u"..", SHELL_SUCCESS, "FS0:", ""},
    {u"\"a\\b\"", SHELL_SUCCESS, "FS0:\\a\\b", ""},
    {u"fs0:\\a", SHELL_SUCCESS, "FS0:\\a", ""},
    {u"fs1:\\", SHELL_INVALID_PARAMETER, "FS0:\\a", "cd: No mapping found.\r\n"},
    {u"\\file.txt", SHELL_NOT_FOUND, "FS0:\\a", "cd: 'FS0:\\file.txt' is not a directory.\r\n"},
    {u"nothere", SHELL_NOT_FOUND, "FS0:\\a", "cd: 'FS0:\\a\\nothere' is not a directory.\r\n"},
  };
  for (const auto &Row : Rows) {
    // The row without an argument has a null pointer, which must not reach Utf8.
    SCOPED_TRACE (Row.Arg == nullptr ? "none" : Utf8 (Row.Arg));
    std::vector<std::u16string> Args = {u"cd"};
    if (Row.Arg != nullptr) {
      Args.push_back (Row.Arg);
    }
    EXPECT_EQ (Run (CdCommandHandler, Args), Row.Status);
    EXPECT_EQ (Cwd (), Row.Cwd);
    // The whole text is compared, so a successful move must print nothing; the bare cd is the one
    // row that succeeds with output.
    EXPECT_EQ (Out, Row.Text);
  }
  EXPECT_EQ (Run (CdCommandHandler, {u"cd", u"a", u"b"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "cd: Too many arguments.\r\n");
}

// Covers several names in one call: each is handled on its own, and a failure for one is kept as
// the result without stopping the next.
TEST_F (Files, MkdirMakesMissingParentsAndRefusesExistingNames) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  // Neither a\b nor x exists beforehand, so both names need their parents made first. One is
  // relative to the current directory, the other carries its own map name.
  EXPECT_EQ (Run (MkDirCommandHandler, {u"mkdir", u"a\\b\\c", u"fs0:\\x\\y"}), SHELL_SUCCESS) << Out;
  EXPECT_TRUE (Exists (Root + "/a/b/c"));
  EXPECT_TRUE (Exists (Root + "/x/y"));
  // "a" exists since the call above, as the parent of a\b\c.
  EXPECT_EQ (Run (MkDirCommandHandler, {u"mkdir", u"a", u"new"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "Directory 'a' already exists.\r\n");
  EXPECT_TRUE (Exists (Root + "/new")) << "the next name is still made";
  EXPECT_EQ (Run (MkDirCommandHandler, {u"mkdir"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "mkdir: Too few arguments.\r\n");
  // Creating a directory goes through the volume's Open, so the refusal is injected there. The
  // command answers SHELL_ACCESS_DENIED with its own message and does not pass on the injected
  // status.
  Volumes[0]->InjectFailure["Open"] = {EFI_WRITE_PROTECTED, "denied", UINT64_MAX};
  EXPECT_EQ (Run (MkDirCommandHandler, {u"mkdir", u"denied"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ (Out, "Directory 'denied' unable to create.\r\n");
}

// The steps build on one another: x.txt starts as read-only plus archive, and each later
// expectation depends on the attributes the earlier commands left.
TEST_F (Files, AttribShowsAndChangesAttributes) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  Write (Root + "/x.txt", "1");
  ASSERT_EQ (mkdir ((Root + "/d").c_str (), 0755), 0);
  ASSERT_TRUE (Volumes[0]->SetAttributes ("x.txt", EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE));
  // Without a file name the command lists what is in the current directory, directories included.
  EXPECT_EQ (Run (AttribCommandHandler, {u"attrib"}), SHELL_SUCCESS);
  // The letters stand in fixed columns in the order D, A, S, H, R, with a blank for each attribute
  // not set. Archive plus read-only therefore gives " A  R", and a plain directory gives "D" and
  // four blanks.
  EXPECT_TRUE (Has ("Attrib:  A  R x.txt\r\n")) << Out;
  EXPECT_TRUE (Has ("Attrib: D     d\r\n")) << Out;
  // Read-only is cleared first, so the rest can be written.
  EXPECT_EQ (Run (AttribCommandHandler, {u"attrib", u"-r", u"+h", u"+s", u"x.txt"}), SHELL_SUCCESS) << Out;
  // Archive was not named by a switch and must survive: read-only and archive, less read-only,
  // plus hidden and system, leaves archive, hidden and system.
  EXPECT_EQ (Volumes[0]->Attributes ("x.txt"), EFI_FILE_ARCHIVE | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM);
  EXPECT_EQ (Run (AttribCommandHandler, {u"attrib", u"x.txt"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "Attrib:  ASH  x.txt\r\n");
  // The same letter with both signs is refused whatever the order of the switches, since the
  // result would depend on which was applied last.
  EXPECT_EQ (Run (AttribCommandHandler, {u"attrib", u"+r", u"-r", u"x.txt"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "attrib: Parameters conflict.\r\n");
  // A change needs a named file; unlike the plain listing, it does not fall back to everything in
  // the directory.
  EXPECT_EQ (Run (AttribCommandHandler, {u"attrib", u"+a"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Run (AttribCommandHandler, {u"attrib", u"+a", u"none.txt"}), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "attrib: Cannot close file - 'none.txt'\r\n");
  // Attributes are written through SetInfo, so failing it leaves the file openable and tests the
  // write step alone.
  Volumes[0]->InjectFailure["SetInfo"] = {EFI_WRITE_PROTECTED, "", UINT64_MAX};
  EXPECT_EQ (Run (AttribCommandHandler, {u"attrib", u"-a", u"x.txt"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ (Out, "attrib: File access error - 'x.txt'\r\n");
}

TEST_F (Files, RmDeletesTreesAndRefusesRootsAndTheCurrentDirectory) {
  std::string Root = Mount (u"FS0:");
  ASSERT_EQ (mkdir ((Root + "/t").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((Root + "/t/u").c_str (), 0755), 0);
  Write (Root + "/t/u/f.txt", "1");
  Write (Root + "/t/g.txt", "1");
  Enter (u"fs0:\\t\\u");
  // The root, the current directory and its ancestors stay.
  for (const char16_t *Target : {u"fs0:\\", u"fs0:\\t", u"fs0:\\t\\u", u"."}) {
    SCOPED_TRACE (Utf8 (Target));
    EXPECT_EQ (Run (RmCommandHandler, {u"rm", u"-q", Target}), SHELL_INVALID_PARAMETER);
    EXPECT_NE (Out.find ("Delete error.  Invalid target"), std::string::npos) << Out;
  }
  EXPECT_TRUE (Exists (Root + "/t/u/f.txt"));
  // Back at the root, t is no longer an ancestor of the current directory and may be deleted.
  Enter (u"fs0:\\");
  // A missing name deletes nothing.
  EXPECT_EQ (Run (RmCommandHandler, {u"rm", u"t\\g.txt", u"nothere"}), SHELL_NOT_FOUND);
  // The exact text also shows that t\g.txt, though named first, was not started on: the arguments
  // are all looked up before the first delete.
  EXPECT_EQ (Out, "rm: File not found - 'nothere'\r\n");
  EXPECT_TRUE (Exists (Root + "/t/g.txt"));
  // Asked once at the top; "n" keeps everything.
  Console.InjectBytes ("n");
  EXPECT_EQ (Run (RmCommandHandler, {u"rm", u"t"}), SHELL_ABORTED);
  EXPECT_NE (Out.find ("Remove Subtree 'FS0:\\t' [y/n]?"), std::string::npos) << Out;
  EXPECT_TRUE (Exists (Root + "/t/u/f.txt"));
  // A read-only file stops the delete; what went before stays gone.
  ASSERT_TRUE (Volumes[0]->SetAttributes ("t/u/f.txt", EFI_FILE_READ_ONLY));
  // The -q switch drops the question and the progress lines, but an error is still printed.
  EXPECT_EQ (Run (RmCommandHandler, {u"rm", u"-q", u"t"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ (Out, "rm: 'FS0:\\t\\u\\f.txt' is read-only\r\n");
  EXPECT_TRUE (Exists (Root + "/t/u/f.txt"));
  // Without this the quiet delete below would stop at the same file again.
  ASSERT_TRUE (Volumes[0]->SetAttributes ("t/u/f.txt", 0));
  // Quiet: no question and no progress.
  EXPECT_EQ (Run (RmCommandHandler, {u"rm", u"-q", u"t"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "");
  EXPECT_FALSE (Exists (Root + "/t"));
  Write (Root + "/a.txt", "1");
  // A single file is deleted without a question even when -q is absent; the question above was for
  // a subtree.
  EXPECT_EQ (Run (RmCommandHandler, {u"rm", u"a.txt"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "Deleting 'FS0:\\a.txt'\r\nDelete successful.\r\n");
}

// The read-only file comes first on purpose: b.txt is deleted after it, and that success must not
// overwrite the recorded SHELL_ACCESS_DENIED. A missing name differs, since it stops the run
// before anything is deleted.
TEST_F (Files, RmKeepsTheFirstFailureWhenLaterEntriesSucceed) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  Write (Root + "/a.txt", "1");
  Write (Root + "/b.txt", "1");
  ASSERT_TRUE (Volumes[0]->SetAttributes ("a.txt", EFI_FILE_READ_ONLY));
  EXPECT_EQ (Run (RmCommandHandler, {u"rm", u"-q", u"a.txt", u"b.txt"}), SHELL_ACCESS_DENIED);
  EXPECT_TRUE (Exists (Root + "/a.txt"));
  EXPECT_FALSE (Exists (Root + "/b.txt"));
}

// First the copies that must work, then a table of refusals. The later steps use files that the
// earlier ones made.
TEST_F (Files, CpCopiesFilesAndTreesAndRefusesCopiesOntoThemselves) {
  std::string Root = Mount (u"FS0:");
  std::string Other = Mount (u"FS1:");
  Enter (u"fs0:");
  // 0x20000 is 131072 bytes, so the end of the file falls on a block boundary and the copy has no
  // short last block to stop at.
  std::string Big (0x20000, 'b');  // exactly one buffer
  Write (Root + "/a.txt", "alpha");
  Write (Root + "/big.bin", Big);
  ASSERT_EQ (mkdir ((Root + "/dir").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((Root + "/dir/sub").c_str (), 0755), 0);
  Write (Root + "/dir/sub/in.txt", "inner");
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"a.txt", u"b.txt"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "Copying FS0:\\a.txt -> FS0:\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ (ReadHost (Root + "/b.txt"), "alpha");
  // The destination is an existing directory, so the source's own name is added: fs1:\big.bin.
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"big.bin", u"fs1:\\"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (ReadHost (Other + "/big.bin"), Big);
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"-r", u"dir", u"fs1:\\"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (ReadHost (Other + "/dir/sub/in.txt"), "inner");
  // A destination beginning with "\" is on the current file system.
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"a.txt", u"\\dir"}), SHELL_SUCCESS);
  EXPECT_TRUE (Has ("-> FS0:\\dir\\a.txt")) << Out;
  // And a new file name beginning with "\" is at the root, wherever the
  // current directory is.
  Enter (u"fs0:\\dir");
  // From fs0:\dir the source is dir\a.txt, the file the copy just above put there; the target must
  // still land in the root and not in dir.
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"a.txt", u"\\rooted.txt"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (ReadHost (Root + "/rooted.txt"), "alpha");
  // The table's relative names are meant from the root.
  Enter (u"fs0:\\");
  // Each row is refused before anything is copied. The pattern row fails because *.txt matches
  // a.txt, b.txt and rooted.txt at this point, and several sources need a directory as
  // destination. Copying dir\sub into dir would put it back where it already is.
  struct {
    std::vector<std::u16string> Args;
    SHELL_STATUS Status;
    const char *Text;
  } const Rows[] = {
    {{u"cp", u"a.txt", u"a.txt"}, SHELL_INVALID_PARAMETER, "cp: The source and destination are the same.\r\n"},
    {{u"cp", u"-r", u"dir", u"dir\\sub"}, SHELL_INVALID_PARAMETER, "cp: The source and destination are the same.\r\n"},
    {{u"cp", u"-r", u"dir\\sub", u"dir"}, SHELL_INVALID_PARAMETER, "cp: The destination is a parent of the source.\r\n"},
    {{u"cp", u"dir", u"x"}, SHELL_INVALID_PARAMETER, "cp: Copying a directory requires -r.\r\n"},
    {{u"cp", u"*.txt", u"a.txt"}, SHELL_INVALID_PARAMETER, "cp: Directory not found - 'FS0:\\a.txt'\r\n"},
    {{u"cp", u"none", u"x"}, SHELL_NOT_FOUND, "cp: File not found - 'none'\r\n"},
    {{u"cp"}, SHELL_INVALID_PARAMETER, "cp: Too few arguments.\r\n"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Text);
    EXPECT_EQ (Run (CpCommandHandler, Row.Args), Row.Status);
    EXPECT_EQ (Out, Row.Text);
  }
}

// One answer governs at most one run: the "all" given to the second command does not carry over to
// the next, which asks again and takes "c".
TEST_F (Files, CpAsksOnceForAllAndIsSilentInScripts) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  ASSERT_EQ (mkdir ((Root + "/to").c_str (), 0755), 0);
  // Every name exists on both sides with different contents, so each copy meets the overwrite
  // question and the text of the file shows who won.
  for (const char *Name : {"1.txt", "2.txt", "3.txt"}) {
    Write (Root + "/" + Name, std::string ("new ") + Name);
    Write (Root + "/to/" + Name, "old");
  }
  // "No" skips that file and the run ends well.
  Console.InjectBytes ("n");
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"1.txt", u"to"}), SHELL_SUCCESS);
  EXPECT_EQ (ReadHost (Root + "/to/1.txt"), "old");
  // A declined overwrite is not a failure: the run still reports ok and returns success.
  EXPECT_TRUE (Has ("- [ok]")) << Out;
  // "All" once answers the rest of the run.
  Console.InjectBytes ("a");
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"*.txt", u"to"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (ReadHost (Root + "/to/3.txt"), "new 3.txt");
  // The pattern matches three files that all exist in the destination, yet the question may appear
  // once. The second search starts one character after the first hit.
  size_t First = Out.find ("Overwrite?");
  EXPECT_NE (First, std::string::npos) << Out;
  EXPECT_EQ (Out.find ("Overwrite?", First + 1), std::string::npos) << Out;
  // Cancel ends the run.
  Write (Root + "/to/1.txt", "old");
  // The file was set back to "old" because the "all" run had replaced it; otherwise its contents
  // could not show that cancelling kept it.
  Console.InjectBytes ("c");
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"1.txt", u"to"}), SHELL_ABORTED);
  EXPECT_EQ (ReadHost (Root + "/to/1.txt"), "old");
  // In a script: no question, no progress lines.
  ScriptFile *Script = (ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile));
  // Checked because the silence expected below comes from a script being current.
  ASSERT_EQ (ScriptStackSetCurrent (Script), Script);
  // No answer is injected here: in a script an existing destination is replaced without asking.
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"1.txt", u"to"}), SHELL_SUCCESS);
  ScriptStackSetCurrent (nullptr);
  EXPECT_EQ (Out, "- [ok]\r\n");
  EXPECT_EQ (ReadHost (Root + "/to/1.txt"), "new 1.txt");
}

// Fails the copy at different steps and checks both ends. What decides the fate of the old
// destination is whether the failure comes before or after it was opened for replacing.
TEST_F (Files, CpFailuresLoseNeitherSourceNorTheOldDestination) {
  std::string Root = Mount (u"FS0:");
  std::string Other = Mount (u"FS1:");
  Enter (u"fs0:");
  // 0x50000 is two and a half buffers of 0x20000, so the copy takes more than one block and a
  // partial destination is possible.
  std::string Data (0x50000, 'd');
  Write (Root + "/src.bin", Data);
  struct {
    const char *Note;
    const char *Member;  // nullptr: the volume is full
    EFI_STATUS Status;
    uint64_t Count;
    // The step matters as well as the status: EFI_WRITE_PROTECTED gives SHELL_WRITE_PROTECTED when
    // a write returns it, but SHELL_ACCESS_DENIED when the create is refused.
    SHELL_STATUS Result;
    const char *Text;
    bool OldKept;  // the old destination survives (the copy never began)
  } const Rows[] = {
    {"volume full", nullptr, 0, 0, SHELL_VOLUME_FULL,
     "cp: Copy failure: insufficient capacity on destination media.\r\n", true},
    {"write failure", "Write", EFI_DEVICE_ERROR, UINT64_MAX, SHELL_DEVICE_ERROR,
     "cp: writing 'FS1:\\dst.bin': IO Error \r\n", false},
    {"write protected", "Write", EFI_WRITE_PROTECTED, UINT64_MAX, SHELL_WRITE_PROTECTED,
     "cp: writing 'FS1:\\dst.bin': IO Error \r\n", false},
    {"create refused", "Open", EFI_WRITE_PROTECTED, UINT64_MAX, SHELL_ACCESS_DENIED,
     "cp: The destination file 'FS1:\\dst.bin' failed to open with create.\r\n", true},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // Written anew for each row, since the rows that fail while writing end with the destination
    // deleted.
    Write (Other + "/dst.bin", "old");
    Volumes[1]->InjectFailure.clear ();
    Volumes[1]->Full = Row.Member == nullptr;
    if (Row.Member != nullptr) {
      Volumes[1]->InjectFailure[Row.Member] = {Row.Status, "dst.bin", Row.Count};
    }
    // Open for reading stays possible where the create is refused.
    if (std::string (Row.Member == nullptr ? "" : Row.Member) == "Open") {
      // A failure injected into Open would also hit opens for reading. The read-only volume takes
      // its place and refuses the create alone.
      Volumes[1]->InjectFailure.clear ();
      Volumes[1]->ReadOnly = true;
    }
    // Running as a script avoids the overwrite question for the existing dst.bin and the progress
    // lines, so the output is just the row's error text.
    ScriptFile *Script = (ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile));
    ASSERT_EQ (ScriptStackSetCurrent (Script), Script);
    EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"src.bin", u"fs1:\\dst.bin"}), Row.Result);
    ScriptStackSetCurrent (nullptr);
    // The faults are lifted before the checks, so that none reaches the next row's setup.
    Volumes[1]->ReadOnly = false;
    Volumes[1]->Full = false;
    Volumes[1]->InjectFailure.clear ();
    EXPECT_EQ (Out, Row.Text);
    EXPECT_EQ (ReadHost (Root + "/src.bin"), Data) << "the source is whole";
    std::string Left = ReadHost (Other + "/dst.bin");
    if (Row.OldKept) {
      EXPECT_EQ (Left, "old");
    } else {
      EXPECT_EQ (Left, "<missing>") << "no half-written copy is left";
    }
  }
}

// Follows one file through a rename, a move into a directory, an overwrite and a move to another
// volume; each step takes its source from where the last one put it.
TEST_F (Files, MvRenamesInPlaceAndMovesAcrossVolumes) {
  std::string Root = Mount (u"FS0:");
  std::string Other = Mount (u"FS1:");
  Enter (u"fs0:");
  Write (Root + "/a.txt", "alpha");
  // Emptied so that the log below holds the calls of this mv and not those of the setup.
  Volumes[0]->CallLog.clear ();
  EXPECT_EQ (Run (MvCommandHandler, {u"mv", u"a.txt", u"b.txt"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (Out, "Moving FS0:\\a.txt -> FS0:\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ (ReadHost (Root + "/b.txt"), "alpha");
  EXPECT_FALSE (Exists (Root + "/a.txt"));
  for (const std::string &Call : Volumes[0]->CallLog) {
    // The compared prefix "Read \a.txt" is 11 characters long; whatever the log adds after the
    // name is ignored.
    EXPECT_NE (Call.substr (0, 11), "Read \\a.txt") << "a rename reads nothing: " << Call;
  }
  // Into a directory, and onto an existing file (asked first).
  ASSERT_EQ (mkdir ((Root + "/d").c_str (), 0755), 0);
  EXPECT_EQ (Run (MvCommandHandler, {u"mv", u"b.txt", u"d"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (ReadHost (Root + "/d/b.txt"), "alpha");
  Write (Root + "/c.txt", "gamma");
  Console.InjectBytes ("y");
  EXPECT_EQ (Run (MvCommandHandler, {u"mv", u"c.txt", u"d\\b.txt"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (ReadHost (Root + "/d/b.txt"), "gamma");
  // Across volumes: copied, then the source deleted.
  EXPECT_EQ (Run (MvCommandHandler, {u"mv", u"d", u"fs1:\\"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (ReadHost (Other + "/d/b.txt"), "gamma");
  EXPECT_FALSE (Exists (Root + "/d"));
  // Two sources: a missing one is reported and the other still moves.
  Write (Root + "/e.txt", "e");
  ASSERT_EQ (mkdir ((Root + "/into").c_str (), 0755), 0);
  // The missing source decides the result although e.txt is moved. In rm, by contrast, a missing
  // name keeps the other names from being touched.
  EXPECT_EQ (Run (MvCommandHandler, {u"mv", u"none.txt", u"e.txt", u"into"}), SHELL_NOT_FOUND);
  EXPECT_TRUE (Has ("mv: File not found - 'none.txt'")) << Out;
  EXPECT_TRUE (Exists (Root + "/into/e.txt"));
}

// The output is compared whole, so a refused move must print its one message and no "Moving" line.
TEST_F (Files, MvRefusals) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  ASSERT_EQ (mkdir ((Root + "/dir").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((Root + "/dir/sub").c_str (), 0755), 0);
  Write (Root + "/ro.txt", "r");
  Write (Root + "/x.txt", "x");
  Write (Root + "/y.txt", "y");
  // The file also matches *.txt in the table. That row must still report the destination, so the
  // check for several sources onto a file comes before the read-only one.
  ASSERT_TRUE (Volumes[0]->SetAttributes ("ro.txt", EFI_FILE_READ_ONLY));
  struct {
    std::vector<std::u16string> Args;
    SHELL_STATUS Status;
    const char *Text;
  } const Rows[] = {
    {{u"mv", u"dir", u"dir\\sub"}, SHELL_INVALID_PARAMETER, "Cannot move a directory into itself or its subdirectory.\r\n"},
    {{u"mv", u"ro.txt", u"r2.txt"}, SHELL_INVALID_PARAMETER,
     "Cannot move to or from a read-only file or directory 'FS0:\\ro.txt'\r\n"},
    {{u"mv", u"*.txt", u"x.txt"}, SHELL_INVALID_PARAMETER, "mv: The destination is an existing file 'x.txt'.\r\n"},
    {{u"mv"}, SHELL_INVALID_PARAMETER, "mv: Too few arguments.\r\n"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Text);
    EXPECT_EQ (Run (MvCommandHandler, Row.Args), Row.Status);
    EXPECT_EQ (Out, Row.Text);
  }
  // Now dir is the current directory. It is named by its full path below, so the refusal has to
  // compare places and not spellings.
  Enter (u"fs0:\\dir");
  EXPECT_EQ (Run (MvCommandHandler, {u"mv", u"fs0:\\dir", u"fs0:\\moved"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "Cannot move current working directory or its subdirectory.\r\n");
  EXPECT_TRUE (Exists (Root + "/dir/sub"));
}

// A move across volumes may delete the source once the whole tree has been copied, not file by
// file. Otherwise a failure at two.txt could leave one.txt missing from the source.
TEST_F (Files, MvAcrossVolumesKeepsTheSourceWhenTheCopyFails) {
  std::string Root = Mount (u"FS0:");
  std::string Other = Mount (u"FS1:");
  Enter (u"fs0:");
  ASSERT_EQ (mkdir ((Root + "/tree").c_str (), 0755), 0);
  Write (Root + "/tree/one.txt", "1");
  Write (Root + "/tree/two.txt", "2");
  for (const char *Case : {"full", "write"}) {
    SCOPED_TRACE (Case);
    if (std::string (Case) == "full") {
      Volumes[1]->Full = true;
    } else {
      // Limited to two.txt so that one.txt can still be copied and the move fails part way through
      // the tree.
      Volumes[1]->InjectFailure["Write"] = {EFI_DEVICE_ERROR, "two.txt", UINT64_MAX};
    }
    // The exact status is left open, because the two cases fail for different reasons.
    EXPECT_NE (Run (MvCommandHandler, {u"mv", u"tree", u"fs1:\\"}), SHELL_SUCCESS);
    EXPECT_TRUE (Has ("mv: Status:")) << Out;
    // Both faults are cleared whichever was set, so the write case does not run on a full volume.
    Volumes[1]->Full = false;
    Volumes[1]->InjectFailure.clear ();
    EXPECT_EQ (ReadHost (Root + "/tree/one.txt"), "1");
    EXPECT_EQ (ReadHost (Root + "/tree/two.txt"), "2");
  }
}

}  // namespace
