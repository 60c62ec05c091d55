// Failures injected into the volumes at each step of rm, mv and cp: the
// failure is reported, the result says so, and nothing that was not yet
// deleted is lost.  And parse reading its records from a pipe.
#include "shell/commands/level2/level2_test.h"
#include "shell/core/file_adapters.h"

namespace {

using Failures = Level2Test;

TEST_F (Failures, RmReportsARefusedDeleteAndKeepsTheRest) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:\\");
  ASSERT_EQ (mkdir ((Root + "/t").c_str (), 0755), 0);
  Write (Root + "/t/a.txt", "a");
  Write (Root + "/t/b.txt", "b");
  Volumes[0]->InjectFailure["Delete"] = {EFI_WRITE_PROTECTED, "b.txt", UINT64_MAX};
  EXPECT_EQ (Run (RmCommandHandler, {u"rm", u"-q", u"t"}), SHELL_ACCESS_DENIED);
  EXPECT_NE (Out.find ("Delete error: "), std::string::npos) << Out;
  EXPECT_TRUE (Exists (Root + "/t/b.txt"));
  EXPECT_TRUE (Exists (Root + "/t")) << "a directory whose entry stayed stays too";
  // An entry that cannot be opened for the delete stops the run.
  Volumes[0]->InjectFailure.clear ();
  Volumes[0]->InjectFailure["Open"] = {EFI_DEVICE_ERROR, "t", UINT64_MAX};
  EXPECT_NE (Run (RmCommandHandler, {u"rm", u"-q", u"t"}), SHELL_SUCCESS);
  Volumes[0]->InjectFailure.clear ();
  EXPECT_TRUE (Exists (Root + "/t/b.txt"));
}

TEST_F (Failures, MvReportsARefusedRenameAndLeavesTheSource) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:\\");
  Write (Root + "/a.txt", "alpha");
  Volumes[0]->InjectFailure["SetInfo"] = {EFI_DEVICE_ERROR, "", UINT64_MAX};
  EXPECT_EQ (Run (MvCommandHandler, {u"mv", u"a.txt", u"b.txt"}), SHELL_DEVICE_ERROR);
  EXPECT_NE (Out.find ("mv: Status: Device Error"), std::string::npos) << Out;
  Volumes[0]->InjectFailure.clear ();
  EXPECT_EQ (ReadHost (Root + "/a.txt"), "alpha");
  EXPECT_FALSE (Exists (Root + "/b.txt"));
}

TEST_F (Failures, CpReportsAReadErrorAndLeavesNoPartialCopy) {
  std::string Root = Mount (u"FS0:");
  std::string Other = Mount (u"FS1:");
  Enter (u"fs0:\\");
  std::string Data (0x30000, 's');
  Write (Root + "/src.bin", Data);
  Volumes[0]->InjectFailure["Read"] = {EFI_DEVICE_ERROR, "src.bin", UINT64_MAX};
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"-q", u"src.bin", u"fs1:\\"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ (Out, "cp: reading 'FS0:\\src.bin': IO Error \r\n");
  Volumes[0]->InjectFailure.clear ();
  EXPECT_EQ (ReadHost (Root + "/src.bin"), Data);
  EXPECT_FALSE (Exists (Other + "/src.bin"));
  // A write that fails after the first block: still no half copy.
  Volumes[1]->InjectFailure["Write"] = {EFI_DEVICE_ERROR, "src.bin", UINT64_MAX};
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"-q", u"src.bin", u"fs1:\\"}), SHELL_DEVICE_ERROR);
  Volumes[1]->InjectFailure.clear ();
  EXPECT_FALSE (Exists (Other + "/src.bin"));
  // A read-only destination volume.
  Volumes[1]->ReadOnly = true;
  EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"-q", u"src.bin", u"fs1:\\"}), SHELL_ACCESS_DENIED);
  Volumes[1]->ReadOnly = false;
  EXPECT_EQ (ReadHost (Root + "/src.bin"), Data);
}

TEST_F (Failures, ParseReadsRecordsFromAPipe) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:\\");
  Write (Root + "/one.txt", "1");
  Write (Root + "/two.txt", "22");
  ASSERT_EQ (Run (LsCommandHandler, {u"ls", u"-sfo"}), SHELL_SUCCESS);
  // The pipe as the executor leaves it: a UCS-2 memory file, which holds
  // its tag from the start.
  EFI_FILE_PROTOCOL *Pipe = CreateMemoryFile (TRUE);
  ASSERT_NE (Pipe, nullptr);
  std::u16string Text (Out.begin (), Out.end ());
  UINTN Size = Text.size () * sizeof (char16_t);
  ASSERT_EQ (Pipe->Write (Pipe, &Size, Text.data ()), EFI_SUCCESS);
  ASSERT_EQ (Pipe->SetPosition (Pipe, 0), EFI_SUCCESS);
  Parameters.StdIn = Pipe;
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"FileInfo", u"3"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "1\r\n2\r\n");
  Parameters.StdIn = &gFakeStdIn;
  Pipe->Close (Pipe);
  // Without a pipe the first argument is the file, and the console is
  // never waited on.
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"FileInfo", u"3"}), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "parse: Cannot open file - 'FileInfo'\r\n");
}

}  // namespace
