// The shell's stream files: memory files in both forms (and their growth),
// files over variables as redirection uses them, the ASCII wrapper, the
// constant streams, and files as keyboard and console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/uefi/machine_test.h"
#include "shell/core/buffer_list.h"
#include "shell/core/env_store.h"
#include "shell/core/file_adapters.h"
#include "shell/lib/command_lib.h"
#include "uefi/guids.h"

namespace {

// Drives the stream files through their protocol function pointers, as a caller in the shell does,
// and compares the exact bytes, sizes and status codes that come back. The fixture brings up the
// command library and the environment cache around each test, and its static helpers hide the
// in-out size arguments. Memory files double as the backing store for the wrapper, keyboard and
// console tests, while Capture stands in for a console and collects what is shown. Some tests
// change globals such as gST->ConOut and the redirection flag, which have to be put back before
// the next test.
class FileAdapters : public LibraryOnMachine {
 protected:
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    CommandLibConstructor ();
    // A fatal failure here keeps the test body from running, but TearDown still runs.
    ASSERT_EQ (EnvCacheLoad (), EFI_SUCCESS);
  }
  void TearDown () override {
    // The redirected input test ends with its ASCII case and leaves the flag TRUE; without this
    // reset the next test would inherit it.
    gShellAsciiInputRedirection = FALSE;
    BufferToFreeListFree ();
    EnvCacheFree ();
    CommandLibDestructor ();
    LibraryOnMachine::TearDown ();
  }
  // MAX_UINTN stands for the whole text without its NUL. A smaller Size checks that a stream stops
  // there; the count the file hands back is dropped.
  static EFI_STATUS Write (EFI_FILE_PROTOCOL *File, const std::u16string &Text, UINTN Size = MAX_UINTN) {
    UINTN Bytes = Size == MAX_UINTN ? Text.size () * 2 : Size;
    return File->Write (File, &Bytes, Text.data ());
  }
  // Size goes in as the room and comes back as the bytes delivered, so the final resize cuts the
  // result to the real data.
  static std::vector<uint8_t> ReadAll (EFI_FILE_PROTOCOL *File, UINTN Size = 4096) {
    std::vector<uint8_t> Out (Size);
    EXPECT_EQ (File->Read (File, &Size, Out.data ()), EFI_SUCCESS);
    Out.resize (Size);
    return Out;
  }
  // Spells out the low byte first, independent of the code under test: "ab" with the tag is FF FE
  // 61 00 62 00.
  static std::vector<uint8_t> Ucs2 (const std::u16string &Text, bool Tag) {
    std::vector<uint8_t> Out;
    if (Tag) {
      Out = {0xFF, 0xFE};
    }
    for (char16_t C : Text) {
      Out.push_back ((uint8_t) C);
      Out.push_back ((uint8_t) (C >> 8));
    }
    return Out;
  }
  static UINT64 Position (EFI_FILE_PROTOCOL *File) {
    UINT64 At = 0;
    EXPECT_EQ (File->GetPosition (File, &At), EFI_SUCCESS);
    return At;
  }
};

TEST_F (FileAdapters, UnicodeMemoryFilesHoldTheTagAndWhatWasWritten) {
  EFI_FILE_PROTOCOL *File = CreateMemoryFile (TRUE);
  ASSERT_NE (File, nullptr);
  EXPECT_TRUE (ReadAll (File).empty ());  // nothing written: nothing to read
  EXPECT_EQ (Write (File, u"ab"), EFI_SUCCESS);
  // The file holds 6 bytes, 2 of tag and 4 of text, so 7 lies past the end. The refused call must
  // leave the position at 6.
  EXPECT_EQ (File->SetPosition (File, 7), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Position (File), 6u);
  EXPECT_EQ (File->SetPosition (File, 0), EFI_SUCCESS);
  EXPECT_EQ (ReadAll (File), Ucs2 (u"ab", true));
  UINT8 Info[88];
  UINTN Size = 10;
  // Size 10 is too small and is raised to 88, so the same variable serves the second call
  // unchanged.
  EXPECT_EQ (File->GetInfo (File, &gEfiFileInfoGuid, &Size, Info), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 88u);
  EXPECT_EQ (File->GetInfo (File, &gEfiFileInfoGuid, &Size, Info), EFI_SUCCESS);
  EXPECT_EQ (((EFI_FILE_INFO *) Info)->FileSize, 6u);
  EXPECT_EQ (File->GetInfo (File, &gEfiFileSystemInfoGuid, &Size, Info), EFI_UNSUPPORTED);
  EXPECT_EQ (File->Close (File), EFI_SUCCESS);
}

TEST_F (FileAdapters, AsciiMemoryFilesStoreTheCharactersTheyWereGiven) {
  EFI_FILE_PROTOCOL *File = CreateMemoryFile (FALSE);
  ASSERT_NE (File, nullptr);
  EXPECT_EQ (Write (File, u"abc"), EFI_SUCCESS);
  EXPECT_EQ (Position (File), 3u);
  // A text that ends before its size: the position follows what was stored.
  EXPECT_EQ (Write (File, std::u16string (u"de\0fg", 5)), EFI_SUCCESS);
  // Five characters were offered but the NUL ends the text after "de", so the position goes from 3
  // to 5 and "fg" is not stored.
  EXPECT_EQ (Position (File), 5u);
  EXPECT_EQ (Write (File, u"h"), EFI_SUCCESS);
  EXPECT_EQ (File->SetPosition (File, 0), EFI_SUCCESS);
  const std::vector<uint8_t> Held = ReadAll (File);
  // The "h" landed on the NUL stored behind "de"; a position that had counted the NUL would leave
  // a zero byte in the middle.
  EXPECT_EQ (std::string (Held.begin (), Held.end ()), "abcdeh");
  File->Close (File);
}

TEST_F (FileAdapters, MemoryFilesGrowGeometricallyUnderManySmallWrites) {
  EFI_FILE_PROTOCOL *File = CreateMemoryFile (TRUE);
  // Taken after the creation, so the count covers the growth of the buffer and not the file
  // itself.
  const uint64_t Before = Fw->Mem.Allocations;
  std::u16string All;
  for (int Index = 0; Index < 5000; Index++) {
    const std::u16string Piece = u"line " + std::u16string (1, (char16_t) (u'a' + Index % 26)) + u"\r\n";
    ASSERT_EQ (Write (File, Piece), EFI_SUCCESS);
    All += Piece;
  }
  // Each piece is 8 characters or 16 bytes, about 80000 bytes in all. Doubling from 1042 bytes
  // reaches that in 8 steps, whereas growing by some 1024 bytes at a time would need over 70 and
  // break the limit.
  EXPECT_LT (Fw->Mem.Allocations - Before, 40u);
  File->SetPosition (File, 0);
  // The buffer offered is far larger than the data, so one read has to return everything, which
  // shows that no growth lost or moved bytes.
  EXPECT_EQ (ReadAll (File, 1 << 20), Ucs2 (All, true));
  File->Close (File);
}

TEST_F (FileAdapters, VariableFilesAppendReadToTheirEndAndLoseOneLastLineBreak) {
  EFI_FILE_PROTOCOL *File = CreateEnvironmentFile (u"out");
  ASSERT_NE (File, nullptr);
  // No variable yet: the tag and the variable service's answer.
  UINT8 Buffer[64];
  UINTN Size = sizeof (Buffer);
  EXPECT_EQ (File->Read (File, &Size, Buffer), EFI_NOT_FOUND);
  // Even though the read fails, the size reports the 2 bytes of the tag.
  EXPECT_EQ (Size, 2u);
  EXPECT_EQ (Write (File, u"one\r\n"), EFI_SUCCESS);
  EXPECT_EQ (Write (File, u"two\r\n\r\n"), EFI_SUCCESS);
  EXPECT_EQ (File->Close (File), EFI_SUCCESS);
  // The two writes join to "one", "two" and an empty line; closing removes one of the two final
  // line breaks, not both.
  EXPECT_EQ (Narrow (GetEnv (u"out")), "one\r\ntwo\r\n");

  // Reading it back as redirected input does: is there content, how much,
  // and then the reads come to an end.
  File = CreateEnvironmentFile (u"out");
  Size = 0;
  EXPECT_EQ (File->Read (File, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The tag's 2 bytes plus 10 characters of 2 bytes each.
  EXPECT_EQ (Size, 2u + 20u);
  UINT8 Info[88];
  Size = sizeof (Info);
  EXPECT_EQ (File->GetInfo (File, &gEfiFileInfoGuid, &Size, Info), EFI_SUCCESS);
  EXPECT_EQ (((EFI_FILE_INFO *) Info)->FileSize, 22u);
  Size = 10;
  EXPECT_EQ (File->Read (File, &Size, Buffer), EFI_SUCCESS);
  // The tag counts toward the size asked for: these 10 bytes are the tag and four characters, and
  // the next read continues with the remaining 12.
  EXPECT_EQ (Size, 10u);
  Size = sizeof (Buffer);
  EXPECT_EQ (File->Read (File, &Size, Buffer + 10), EFI_SUCCESS);
  EXPECT_EQ (Size, 12u);
  EXPECT_EQ (std::vector<uint8_t> (Buffer, Buffer + 22), Ucs2 (u"one\r\ntwo\r\n", true));
  Size = sizeof (Buffer);
  EXPECT_EQ (File->Read (File, &Size, Buffer), EFI_SUCCESS);
  // At the end the read succeeds with size 0, the signal on which a reading loop stops.
  EXPECT_EQ (Size, 0u);
  EXPECT_EQ (File->Delete (File), EFI_SUCCESS);
  EXPECT_EQ (GetEnv (u"out"), nullptr);
}

TEST_F (FileAdapters, TheAsciiWrapperReadsBytesAsCharactersBehindTheTag) {
  // A file of the three bytes abc: a memory file that keeps bytes as given.
  EFI_FILE_PROTOCOL *Ascii = CreateMemoryFile (TRUE);
  // Going back to 0 before the first write makes the bytes land on top of the tag, so the file
  // holds just the 3 bytes.
  Ascii->SetPosition (Ascii, 0);
  UINTN Three = 3;
  Ascii->Write (Ascii, &Three, "abc");
  Ascii->SetPosition (Ascii, 0);
  EFI_FILE_PROTOCOL *Wrapper = CreateAsciiWrapperFile (Ascii);
  ASSERT_NE (Wrapper, nullptr);
  // Room for 50 characters: one goes to the tag and 49 bytes are asked of the file, which has 3.
  // The result is 2 + 6 = 8 bytes.
  EXPECT_EQ (ReadAll (Wrapper, 100), Ucs2 (u"abc", true));
  // Writes go down as ASCII; the caller's size stays as passed.
  UINTN Size = 4;
  EXPECT_EQ (Wrapper->Write (Wrapper, &Size, u"de"), EFI_SUCCESS);
  EXPECT_EQ (Size, 4u);
  // The read left the wrapped file at 3, and the 4 bytes of UCS-2 add two ASCII bytes.
  EXPECT_EQ (Position (Ascii), 5u);
  // Two bytes at a time from the start: the tag once, then the bytes.
  Wrapper->SetPosition (Wrapper, 0);
  std::u16string Read;
  // Tag, five characters and the empty read take 7 turns. The limit keeps a tag that repeats from
  // looping for ever and makes it show up in the comparison.
  for (int Turn = 0; Turn < 10; Turn++) {
    CHAR16 C = 0;
    UINTN Two = 2;
    if (Wrapper->Read (Wrapper, &Two, &C) != EFI_SUCCESS || Two == 0) {
      break;
    }
    Read.push_back (C);
  }
  // The literal is split because a hex escape takes in all hex digits that follow, and "abcde" are
  // hex digits.
  EXPECT_EQ (Read, u"\xFEFF" u"abcde");
  EXPECT_EQ (Wrapper->Close (Wrapper), EFI_SUCCESS);  // closes the wrapped file too
}

TEST_F (FileAdapters, RedirectedInputDeliversEveryCharacterAndNoTag) {
  struct Case {
    const char *Note;
    bool Ascii;
  } Cases[] = {{"UCS-2 file with its tag", false}, {"ASCII file through the wrapper", true}};
  for (const Case &C : Cases) {
    SCOPED_TRACE (C.Note);
    EFI_FILE_PROTOCOL *File = CreateMemoryFile (TRUE);
    if (C.Ascii) {
      // The bytes "hi!" and nothing else.
      File->SetPosition (File, 0);
      UINTN Bytes = 3;
      File->Write (File, &Bytes, "hi!");
      File->SetPosition (File, 0);
      // File now names the wrapper, so the Close at the end of the loop releases the memory file
      // through it.
      File = CreateAsciiWrapperFile (File);
    } else {
      Write (File, u"hi!");
      File->SetPosition (File, 0);
    }
    // Has to match the kind of file before the first key is read, as it sets how many file bytes
    // count as one character.
    gShellAsciiInputRedirection = C.Ascii;
    EFI_HANDLE Handle = nullptr;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = CreateTextInOnFile (File, &Handle);
    ASSERT_NE (In, nullptr);
    std::u16string Keys;
    EFI_INPUT_KEY Key;
    for (int Turn = 0; Turn < 10 && In->ReadKeyStroke (In, &Key) == EFI_SUCCESS; Turn++) {
      EXPECT_EQ (Key.ScanCode, 0);
      Keys.push_back (Key.UnicodeChar);
    }
    // Both files deliver the tag first, so its absence here shows that the text input drops it.
    EXPECT_EQ (Keys, u"hi!");
    // The end of the file looks like a keyboard with no key waiting.
    EXPECT_EQ (In->ReadKeyStroke (In, &Key), EFI_NOT_READY);
    EXPECT_EQ (In->ReadKeyStroke (In, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ (gBS->CheckEvent (In->WaitForKey), EFI_SUCCESS);  // always ready
    // Closing the text input leaves the file open; it is closed separately afterwards.
    EXPECT_EQ (CloseTextInOnFile (In), EFI_SUCCESS);
    File->Close (File);
  }
}

struct Capture {
  // First member, so that Output can cast the protocol pointer it receives back to the Capture.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  SIMPLE_TEXT_OUTPUT_MODE Mode{};
  std::u16string Text;
  static EFI_STATUS EFIAPI Output (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
    ((Capture *) This)->Text += String;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Query (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *Columns, UINTN *Rows) {
    *Columns = 80, *Rows = 25;
    return EFI_SUCCESS;
  }
  Capture () {
    Protocol.OutputString = Output;
    Protocol.QueryMode = Query;
    Protocol.Mode = &Mode;
    // The attribute is a recognisable value that the file-backed output is expected to take over.
    Mode.MaxMode = 1, Mode.Attribute = 0x07;
  }
};

TEST_F (FileAdapters, StandardStreamsWriteNoMoreThanTheSizeGiven) {
  Capture Out, Err;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldOut = gST->ConOut, *OldErr = gST->StdErr;
  gST->ConOut = &Out.Protocol;
  gST->StdErr = &Err.Protocol;
  // Six bytes are three characters: the tag, which is not shown, then "h" and "e".
  EXPECT_EQ (Write (&StdOutFile, std::u16string (u"\xFEFFhello"), 6), EFI_SUCCESS);
  EXPECT_EQ (Write (&StdErrFile, u"oops", 4), EFI_SUCCESS);
  gShellNoConsoleOut = TRUE;
  EXPECT_EQ (Write (&StdOutFile, u"quiet"), EFI_UNSUPPORTED);
  gShellNoConsoleOut = FALSE;
  // The old consoles go back before Out and Err leave scope; otherwise gST would keep pointers to
  // dead stack objects.
  gST->ConOut = OldOut;
  gST->StdErr = OldErr;
  // Also shows that the refused "quiet" did not reach the console.
  EXPECT_EQ (Out.Text, u"he");
  EXPECT_EQ (Err.Text, u"oo");
  UINTN Size = 50;
  EXPECT_EQ (NulFile.Read (&NulFile, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Size, 0u);
  EXPECT_EQ (Write (&NulFile, u"gone"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *New = nullptr;
  EXPECT_EQ (NulFile.Open (&NulFile, &New, u"x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ (StdOutFile.Read (&StdOutFile, &Size, nullptr), EFI_UNSUPPORTED);
}

TEST_F (FileAdapters, TextOutputOnAFileWritesItsStringsThere) {
  Capture Console;
  EFI_FILE_PROTOCOL *File = CreateMemoryFile (TRUE);
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = CreateTextOutOnFile (File, &Handle, &Console.Protocol);
  ASSERT_NE (Out, nullptr);
  EXPECT_EQ (Out->Mode->Attribute, 0x07);
  EXPECT_EQ (Out->OutputString (Out, u"to file"), EFI_SUCCESS);
  EXPECT_EQ (Out->SetMode (Out, 0), EFI_UNSUPPORTED);
  EXPECT_EQ (Out->ClearScreen (Out), EFI_SUCCESS);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ (Out->QueryMode (Out, 0, &Columns, &Rows), EFI_SUCCESS);
  // The 80 columns come from Capture's Query, so the size question is answered by the console that
  // was replaced.
  EXPECT_EQ (Columns, 80u);
  EXPECT_EQ (CloseTextOutOnFile (Out), EFI_SUCCESS);
  // Without a console to stand in for, no output is created. The file is still usable here, as
  // closing the text output did not close it.
  EXPECT_EQ (CreateTextOutOnFile (File, &Handle, nullptr), nullptr);
  File->SetPosition (File, 0);
  // The tag comes from the Unicode memory file and the text follows without a NUL between or
  // behind.
  EXPECT_EQ (ReadAll (File), Ucs2 (u"to file", true));
  EXPECT_TRUE (Console.Text.empty ());
  File->Close (File);
}

}  // namespace
