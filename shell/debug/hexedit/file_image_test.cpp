// The hex editor over files of a host directory mounted as a volume: a
// byte edit saved and compared with xxd, new and unreadable names, and
// saves that fail part-way, which leave the old file whole.
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_test.h"
#include "shell/debug/hexedit/file_image.h"

#include <fstream>

namespace {

// Runs the hex editor's file reads and saves against a real host directory, then checks the result
// from outside with host commands as well as through the status bar text and the buffer's own
// state. Before a test body runs, data.bin is written with 40 known bytes in a directory mounted
// as fs0:, and the bars and buffer are set up. The tests share the editor's global buffer and file
// image, which TearDown releases again. They mostly change that buffer directly instead of through
// keys, so they set its Modified flag themselves before a save.
class Files : public editor_test::EditorScreenTest {
 protected:
  void SetUp () override {
    EditorScreenTest::SetUp ();
    Root = Mount (u"fs0:");
    Enter (u"fs0:\\");
    std::ofstream File (Root + "/data.bin", std::ios::binary);
    // Forty bytes make two lines of 16 and one of 8, hence the 3 lines in the status texts. The
    // largest value, 39 * 5 = 195, still fits in one byte.
    for (int Index = 0; Index < 40; Index++) {
      File.put ((char) (Index * 5));
    }
    File.close ();
    ASSERT_EQ (HexBufferImageInit (80, 25), EFI_SUCCESS);
    ASSERT_EQ (StatusBarInit (), EFI_SUCCESS);
  }
  void TearDown () override {
    HexFileImageCleanup ();
    HexBufferImageCleanup ();
    StatusBarCleanup ();
    EditorScreenTest::TearDown ();
  }
  // The plain dump is one long line with two digits for a byte and a closing newline, so byte n
  // starts at character 2n. The tests rely on this when they patch or cut the expected text.
  std::string Xxd (const std::string &Name) { return debug1_test::HostCommand ("xxd -p -c 0 '" + Root + "/" + Name + "'"); }
  std::string Listing () { return debug1_test::HostCommand ("ls -A '" + Root + "' | grep -v '^\\.'"); }
  std::string Status () { return Plain ((const char16_t *) StatusBarGetString ()); }
  storage::Volume &Fs () { return *Volumes.back (); }
  std::string Root;
};

TEST_F (Files, AByteEditIsSavedAndOnlyThatByteChanges) {
  std::string Before = Xxd ("data.bin");
  ASSERT_EQ (HexFileImageRead (u"data.bin", FALSE), EFI_SUCCESS);
  EXPECT_EQ (Status (), "3 Lines Read");
  EXPECT_EQ (HexBufferImageTotalSize (), 40u);
  EXPECT_EQ (HexFileImageSave (u"data.bin"), EFI_SUCCESS) << "unmodified: nothing written";
  EXPECT_EQ (Status (), "3 Lines Read");
  // Writing into the line goes round the key handling that would mark the buffer, so Modified has
  // to be set by hand; the save just above shows that an unmarked buffer is not written.
  gHexBuffer.FirstLine->Buffer[0] = 0x41;
  gHexBuffer.Modified = TRUE;
  ASSERT_EQ (HexFileImageSave (u"data.bin"), EFI_SUCCESS);
  EXPECT_EQ (Status (), "3 Lines Written");
  EXPECT_FALSE (gHexBuffer.Modified);
  Before.replace (0, 2, "41");
  EXPECT_EQ (Xxd ("data.bin"), Before);
  EXPECT_EQ (Listing (), "data.bin\n") << "no temporary file stays";
  // Under another name the buffer goes to a new file and takes its name.
  ASSERT_EQ (HexFileImageSave (u"copy.bin"), EFI_SUCCESS);
  EXPECT_EQ (Xxd ("copy.bin"), Before);
  EXPECT_EQ (Plain ((const char16_t *) gHexFileImage.FileName), "copy.bin");
}

TEST_F (Files, ANewNameGivesAnEmptyBufferAndNoFileUntilSaved) {
  ASSERT_EQ (HexFileImageRead (u"fresh.bin", FALSE), EFI_SUCCESS);
  EXPECT_EQ (Status (), "1 Lines Read");
  // An empty buffer still holds one line, which gives the cursor a place to stand and explains the
  // count in the status text.
  EXPECT_EQ (gHexBuffer.LineCount, 1u);
  EXPECT_EQ (Listing (), "data.bin\n");
  const uint8_t Add[] = {1, 2, 3};
  ASSERT_EQ (HexBufferImageInsertBytes (0, 3, Add), EFI_SUCCESS);
  gHexBuffer.Modified = TRUE;
  ASSERT_EQ (HexFileImageSave (u"fresh.bin"), EFI_SUCCESS);
  EXPECT_EQ (Xxd ("fresh.bin"), "010203\n");
}

TEST_F (Files, ADirectoryIsNeitherReadNorSaved) {
  ASSERT_EQ (HexFileImageRead (u"data.bin", FALSE), EFI_SUCCESS);
  ASSERT_EQ (std::system (("mkdir '" + Root + "/sub'").c_str ()), 0);
  EXPECT_EQ (HexFileImageRead (u"sub", FALSE), EFI_LOAD_ERROR);
  EXPECT_EQ (Status (), "Read error on file sub: Invalid Parameter");
  EXPECT_EQ (HexBufferImageTotalSize (), 40u) << "the previous buffer stays";
  gHexBuffer.Modified = TRUE;
  EXPECT_EQ (HexFileImageSave (u"sub"), EFI_LOAD_ERROR);
  EXPECT_EQ (Status (), "Directory Can Not Be Saved");
}

TEST_F (Files, AReadOnlyFileIsNotReportedAsSaved) {
  ASSERT_EQ (HexFileImageRead (u"data.bin", FALSE), EFI_SUCCESS);
  // Only the editor's own record is set; the host file stays writable, so the refusal has to come
  // from this flag.
  gHexFileImage.ReadOnly = TRUE;
  gHexBuffer.Modified = TRUE;
  std::string Before = Xxd ("data.bin");
  EXPECT_EQ (HexFileImageSave (u"data.bin"), EFI_ACCESS_DENIED);
  EXPECT_EQ (Status (), "Read Only File Can Not Be Saved");
  EXPECT_TRUE (gHexBuffer.Modified);
  EXPECT_EQ (Xxd ("data.bin"), Before);
}

TEST_F (Files, AFailedSaveLeavesTheOldFileWhole) {
  ASSERT_EQ (HexFileImageRead (u"data.bin", FALSE), EFI_SUCCESS);
  // With ten bytes gone from the front, a new version that reached data.bin too early would differ
  // from Before.
  ASSERT_EQ (HexBufferImageDeleteBytes (0, 10, nullptr), EFI_SUCCESS);
  gHexBuffer.Modified = TRUE;
  std::string Before = Xxd ("data.bin");
  // The steps of writing the new file in turn: its write, its flush, the
  // attributes set when it is created.
  const char *Members[] = {"Write", "Flush", "SetInfo"};
  for (const char *Member : Members) {
    SCOPED_TRACE (Member);
    Fs ().InjectFailure[Member] = storage::Failure{EFI_DEVICE_ERROR, ""};
    EXPECT_EQ (HexFileImageSave (u"data.bin"), EFI_LOAD_ERROR);
    // Cleared inside the loop so that the next round meets only its own fault and the save after
    // the loop meets none.
    Fs ().InjectFailure.clear ();
    EXPECT_EQ (Xxd ("data.bin"), Before);
    EXPECT_EQ (Listing (), "data.bin\n");
    EXPECT_TRUE (gHexBuffer.Modified);
  }
  ASSERT_EQ (HexFileImageSave (u"data.bin"), EFI_SUCCESS);
  EXPECT_EQ (Xxd ("data.bin"), Before.substr (20));
}

TEST_F (Files, AFailedRenameLeavesTheOldFileInPlace) {
  ASSERT_EQ (HexFileImageRead (u"data.bin", FALSE), EFI_SUCCESS);
  ASSERT_EQ (HexBufferImageDeleteBytes (0, 10, nullptr), EFI_SUCCESS);
  gHexBuffer.Modified = TRUE;
  std::string Before = Xxd ("data.bin");
  // A rename is a SetInfo with a new name: first the old file moving aside,
  // then the new one taking its name (its first SetInfo, when it was
  // created, goes through).
  struct {
    const char *Note;
    // Its last number is how many matching calls pass before the fault strikes: 0 for the old
    // file, 1 for the new one.
    storage::Failure Fault;
  } Cases[] = {
    {"the old file cannot move aside", {EFI_ACCESS_DENIED, "\\data.bin", 1, true, 0}},
    {"the new file cannot take the name", {EFI_ACCESS_DENIED, "\\data.bin.new~", 1, true, 1}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    Fs ().InjectFailure["SetInfo"] = Case.Fault;
    EXPECT_EQ (HexFileImageSave (u"data.bin"), EFI_LOAD_ERROR);
    // A count left at 1 would mean that the save failed for some other reason and the case proved
    // nothing. It must be read before the clear below.
    EXPECT_EQ (Fs ().InjectFailure["SetInfo"].Count, 0u) << "the fault was met";
    Fs ().InjectFailure.clear ();
    EXPECT_EQ (Status (), "Write File Failed");
    EXPECT_EQ (Xxd ("data.bin"), Before);
    EXPECT_EQ (Listing (), "data.bin\n") << "neither the new nor the old copy stays";
    EXPECT_TRUE (gHexBuffer.Modified);
  }
  ASSERT_EQ (HexFileImageSave (u"data.bin"), EFI_SUCCESS);
  // Twenty digits are the ten bytes deleted above.
  EXPECT_EQ (Xxd ("data.bin"), Before.substr (20));
}

}  // namespace
