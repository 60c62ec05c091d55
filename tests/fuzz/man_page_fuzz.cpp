// Help files as the manual page search reads them: the title search and
// the section collection over any bytes.
//
// The input's first byte picks the sections asked for; the rest is the
// file, read through a memory file as the shell reads an open file.
// Checked: no assertion, no pool left behind, and a collected text made of
// whole lines, each ended by a carriage return and line feed.
#include <cstring>
#include <string>

#include "foundation/uefi/uefi_lib.h"
#include "shell/core/file_adapters.h"
#include "shell/core/man_page.h"
#include "shell/lib/shell_lib.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

EFI_FILE_PROTOCOL *FileOf (SHELL_FILE_HANDLE Handle) { return (EFI_FILE_PROTOCOL *) Handle; }

// The shell's file functions for files that are file-protocol instances.
EFI_STATUS EFIAPI ReadFile (SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return FileOf (Handle)->Read (FileOf (Handle), Size, Buffer);
}
EFI_STATUS EFIAPI GetPosition (SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  return FileOf (Handle)->GetPosition (FileOf (Handle), Position);
}
EFI_STATUS EFIAPI SetPosition (SHELL_FILE_HANDLE Handle, UINT64 Position) {
  return FileOf (Handle)->SetPosition (FileOf (Handle), Position);
}

constexpr const CHAR16 *kSections[] = {nullptr, u"NAME", u"SYNOPSIS,OPTIONS", u"FILENAME", u""};

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  const std::string Page =
      ".TH map 0 \"Defines a mapping.\"\r\n.SH NAME\r\nDefines a mapping.\r\n# comment\r\n.SH SYNOPSIS\r\nmap [-d]\r\n"
      ".SH OPTIONS\r\n  -d  Deletes\r\n.TH other 0\r\n.SH NAME\r\nother\r\n";
  for (uint8_t Pick : {0, 1, 2}) {
    std::vector<uint8_t> Ascii = {Pick};
    Ascii.insert (Ascii.end (), Page.begin (), Page.end ());
    Out.Add (Ascii);
    std::vector<uint8_t> Ucs2 = {Pick, 0xFF, 0xFE};
    for (char C : Page) {
      Ucs2.push_back ((uint8_t) C);
      Ucs2.push_back (0);
    }
    Out.Add (Ucs2);
  }
  Out.Add (std::string ("\x01.TH\tmapx\n.SH NAME\nno line feed at the end"));
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  gFileFunctionMap.ReadFile = ReadFile;
  gFileFunctionMap.GetFilePosition = GetPosition;
  gFileFunctionMap.SetFilePosition = SetPosition;
  fuzz::Run Scope;
  if (Size < 1) {
    return 0;
  }
  const CHAR16 *Sections = kSections[Data[0] % (sizeof (kSections) / sizeof (kSections[0]))];
  EFI_FILE_PROTOCOL *File = CreateMemoryFile (TRUE);
  if (File == nullptr) {
    return 0;
  }
  // The bytes as they are: the memory file keeps what it is given from 0.
  File->SetPosition (File, 0);
  UINTN Bytes = Size - 1;
  if (Bytes != 0) {
    File->Write (File, &Bytes, Data + 1);
  }
  File->SetPosition (File, 0);
  BOOLEAN Ascii = FALSE;
  EFI_STATUS Status = ManPageTitleFind ((SHELL_FILE_HANDLE) File, u"fs0:\\tools\\map", nullptr, nullptr, &Ascii);
  if (!EFI_ERROR (Status)) {
    CHAR16 *Help = nullptr;
    UINTN HelpSize = 0;
    Status = ManPageSectionsCollect ((SHELL_FILE_HANDLE) File, Sections, &Help, &HelpSize, Ascii);
    FUZZ_CHECK ((Status == EFI_SUCCESS) == (Help != nullptr), std::to_string (Status));
    if (Help != nullptr) {
      std::u16string Text (Help);
      FUZZ_CHECK (HelpSize == (Text.size () + 1) * sizeof (CHAR16), std::to_string (HelpSize));
      FUZZ_CHECK (Text.size () >= 2 && Text.compare (Text.size () - 2, 2, u"\r\n") == 0, fuzz::Show (Help));
      PoolFree (Help);
    }
  }
  File->Close (File);
  return 0;
}
