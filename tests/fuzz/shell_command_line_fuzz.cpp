// Shell command lines through the text rules that need no environment: the
// comment cut, trimming, the pipe test, the word walk and the Argv split.
//
// The input is UCS-2 text.  Checked: the comment cut leaves a prefix; a
// trimmed text has no outer blanks; the split succeeds or reports an
// unbalanced quote, the same way with quotes kept or stripped, with the same
// number of words, and with as many words as the word walk finds.
#include <string>
#include <vector>

#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/command_line.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Show;

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  for (const char *Line : {"echo ^#x # rest", "a \"b c\" d^ e", "a \"b", "echo \"a|b\" | more", "ls -? -r",
                           "echo a^|b^", "  \t x \t ", "\"\"\"", "^", "a^\"b \"c^\" d\""}) {
    Out.AddUcs2 (Line);
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<char16_t> Text = fuzz::Ucs2Text (Data, Size);
  std::u16string Line (Text.data ());

  std::u16string Cut = Line;
  StripCommandLineComment (Cut.data ());
  std::u16string Kept (Cut.c_str ());
  FUZZ_CHECK (Line.compare (0, Kept.size (), Kept) == 0, Show (Line.c_str ()));

  CHAR16 *Pool = (CHAR16 *) PoolAllocCopy ((Line.size () + 1) * sizeof (CHAR16), Line.c_str ());
  FUZZ_CHECK (Pool != nullptr, "pool");
  TrimSpacesAndTabs (&Pool);
  UINTN Length = StrLen (Pool);
  FUZZ_CHECK (Length == 0 || (Pool[0] != u' ' && Pool[0] != u'\t' && Pool[Length - 1] != u' ' &&
                              Pool[Length - 1] != u'\t'),
              Show (Line.c_str ()));
  std::u16string Trimmed (Pool);
  PoolFree (Pool);

  (VOID) LineHasPipe (Line.c_str ());  // only its bounds are under test
  FUZZ_CHECK (*FindFirstOfChars (Line.c_str (), u"|\" ", u'^') == 0 ||
                FindFirstOfChars (Line.c_str (), u"|\" ", u'^') < Line.c_str () + Line.size (),
              Show (Line.c_str ()));

  // The word walk over the trimmed text, as the split walks it, in a buffer
  // as large as the line.
  std::vector<CHAR16> Word (Line.size () + 1);
  UINTN Walked = 0;
  BOOLEAN Unbalanced = FALSE;
  for (const CHAR16 *Cursor = Trimmed.c_str (); Cursor != nullptr && *Cursor != 0 && Walked <= Line.size ();) {
    EFI_STATUS Status = NextCommandWord (TRUE, Word.size () * sizeof (CHAR16), Word.data (), &Cursor);
    if (Status == EFI_NOT_FOUND) {
      Unbalanced = TRUE;
      break;
    }
    if (Status != EFI_SUCCESS) {
      FUZZ_CHECK (Status == EFI_INVALID_PARAMETER && Cursor == nullptr, Show (Line.c_str ()));
      break;
    }
    Walked++;
  }

  UINTN Counts[2] = {};
  EFI_STATUS Statuses[2] = {};
  for (BOOLEAN Strip : {FALSE, TRUE}) {
    CHAR16 **Argv = nullptr;
    UINTN Argc = 0;
    Statuses[Strip] = SplitCommandLineToArgv (Line.c_str (), Strip, &Argv, &Argc);
    FUZZ_CHECK (Statuses[Strip] == EFI_SUCCESS || Statuses[Strip] == EFI_INVALID_PARAMETER, Show (Line.c_str ()));
    for (UINTN Index = 0; Index < Argc; Index++) {
      FUZZ_CHECK (Argv[Index] != nullptr, Show (Line.c_str ()));
    }
    Counts[Strip] = Argc;
    FreeCommandLineArgv (Argv, Argc);
  }
  FUZZ_CHECK (Statuses[0] == Statuses[1] && Counts[0] == Counts[1], Show (Line.c_str ()));
  FUZZ_CHECK ((Statuses[1] == EFI_INVALID_PARAMETER) == (Unbalanced != FALSE), Show (Line.c_str ()));
  if (Statuses[1] == EFI_SUCCESS) {
    FUZZ_CHECK (Counts[1] == Walked, Show (Line.c_str ()));
  }
  return 0;
}
