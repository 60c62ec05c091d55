// Shell command lines against a switch table, and the number parsers on
// every word.
//
// The input's first byte picks the parser's options; the rest is UCS-2 text
// split at blanks into the argument vector.  Checked: a parse either gives
// a package whose positional values count up from 0 in argument order and
// answer every query, or names as its problem one of the arguments; the
// number parsers agree with each other (ShellIsNumberText with
// ShellParseUint64, ShellParseUintn with its forced-hexadecimal call).
#include <cstring>
#include <string>
#include <vector>

#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/unicode_collation.h"
#include "shell/lib/shell_param.h"
#include "tests/fuzz/fuzz_support.h"

namespace dxe {
extern EFI_UNICODE_COLLATION_PROTOCOL gUnicodeCollation2;
}

namespace {

using fuzz::Show;

constexpr ParamItem kTable[] = {
  {u"-r", ParamFlag},       {u"-n", ParamValue},  {u"-t", ParamStart},    {u"-d", ParamDoubleValue},
  {u"-m", ParamMaxValue},   {u"-z", ParamTimeValue}, {u"-p", ParamPosition}, {nullptr, ParamKindEnd},
};

// The parser compares names through the firmware's collation: the fuzz
// pool's boot services get a lookup that finds the platform's instance.
EFI_STATUS EFIAPI LocateCollation (const EFI_GUID *Guid, VOID *, VOID **Interface) {
  if (std::memcmp (Guid, &gEfiUnicodeCollation2ProtocolGuid, sizeof (EFI_GUID)) != 0) {
    return EFI_NOT_FOUND;
  }
  *Interface = &dxe::gUnicodeCollation2;
  return EFI_SUCCESS;
}

void CheckNumbers (const char16_t *Word) {
  for (BOOLEAN ForceHex : {FALSE, TRUE}) {
    for (BOOLEAN Stop : {FALSE, TRUE}) {
      UINT64 Value = 0;
      EFI_STATUS Status = ShellParseUint64 (Word, &Value, ForceHex, Stop);
      FUZZ_CHECK (Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER || Status == EFI_DEVICE_ERROR, Show (Word));
      FUZZ_CHECK ((ShellIsNumberText (Word, ForceHex, Stop) != FALSE) == (Status == EFI_SUCCESS), Show (Word));
    }
  }
  UINT64 Forced = 0;
  UINT64 Plain = 0;
  EFI_STATUS ForcedStatus = ShellParseUint64 (Word, &Forced, TRUE, TRUE);
  EFI_STATUS PlainStatus = ShellParseUint64 (Word, &Plain, FALSE, TRUE);
  UINTN Value = ShellParseUintn (Word);
  if (NumberTextCheck (Word, FALSE, TRUE, FALSE)) {
    FUZZ_CHECK (Value == (PlainStatus == EFI_SUCCESS ? Plain : MAX_UINTN), Show (Word));
  } else {
    FUZZ_CHECK (Value == (ForcedStatus == EFI_SUCCESS ? Forced : MAX_UINTN), Show (Word));
  }
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  for (const char *Line : {"ls -r a b", "x -n 5 -t7 -d a b -m c d e -r", "tz -z -08:00 -5", "x ^-q -x",
                           "x 0x1F 1F 18446744073709551616 00x10 -", "x -m a -n"}) {
    for (uint8_t Options : {0, 1}) {
      std::vector<uint8_t> Bytes = {Options};
      for (char C : std::string (Line)) {
        Bytes.push_back ((uint8_t) C);
        Bytes.push_back (0);
      }
      Out.Add (Bytes);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  gBS->LocateProtocol = LocateCollation;
  fuzz::Run Scope;
  if (Size < 1) {
    return 0;
  }
  BOOLEAN AlwaysAllowNumbers = (Data[0] & 1) != 0;
  std::vector<char16_t> Text = fuzz::Ucs2Text (Data + 1, Size - 1);

  // Words at blanks, each in a buffer of its own size.
  std::vector<std::vector<char16_t>> Words;
  std::vector<char16_t> Word;
  for (size_t Index = 0; Index + 1 < Text.size () && Words.size () < 64; ++Index) {
    if (Text[Index] == u' ') {
      if (!Word.empty ()) {
        Word.push_back (0);
        Words.push_back (Word);
        Word.clear ();
      }
    } else {
      Word.push_back (Text[Index]);
    }
  }
  if (!Word.empty ()) {
    Word.push_back (0);
    Words.push_back (Word);
  }
  std::vector<CHAR16 *> Argv;
  for (auto &W : Words) {
    Argv.push_back (W.data ());
    CheckNumbers (W.data ());
  }
  if (Argv.empty ()) {
    return 0;
  }

  ParamPackage *Package = nullptr;
  CHAR16 *Problem = nullptr;
  EFI_STATUS Status = ParamPackageParseArgv (kTable, &Package, &Problem, FALSE, Argv.data (), Argv.size (),
                                             AlwaysAllowNumbers);
  if (Status == EFI_VOLUME_CORRUPTED) {
    FUZZ_CHECK (Package == nullptr && Problem != nullptr, "no problem text");
    bool Known = false;
    for (auto *A : Argv) {
      Known = Known || std::u16string (A) == std::u16string (Problem);
    }
    FUZZ_CHECK (Known, Show (Problem));
    PoolFree (Problem);
    return 0;
  }
  FUZZ_CHECK (Status == EFI_SUCCESS && Package != nullptr && Problem == nullptr, "parse failed");
  UINTN Count = ParamPackageCount (Package);
  // The first word counts as a switch too when it looks like one.
  FUZZ_CHECK (Count <= Argv.size (), "positional count");
  for (UINTN Position = 0; Position < Count; ++Position) {
    FUZZ_CHECK (ParamPackageGetRaw (Package, Position) != nullptr, "positional gap");
  }
  FUZZ_CHECK (ParamPackageGetRaw (Package, Count) == nullptr, "positional past the count");
  for (const ParamItem *Row = kTable; Row->Name != nullptr; ++Row) {
    const CHAR16 *Value = ParamPackageGetValue (Package, Row->Name);
    FUZZ_CHECK (Value == nullptr || ParamPackageHasFlag (Package, Row->Name), Show (Row->Name));
  }
  ParamPackageFree (Package);
  return 0;
}
