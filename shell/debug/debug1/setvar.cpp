// setvar: shows one UEFI variable or sets it from typed data words.
#include "foundation/devicepath/device_path.h"
#include "protocol/device_path_from_text.h"
#include "shell/debug/debug1/debug1.h"
#include "shell/debug/debug1/variables.h"

namespace {

// With just a name the variable is read and dumped in hex; with data words after it, their bytes
// are joined and written in one SetVariable call. SetVarDataParse runs over the words twice, first
// without a buffer to measure and check them, then to fill a buffer of the exact total. A
// malformed word is therefore found before anything is allocated or written. Its helpers follow
// the same size contract, which is what lets both passes share one parser.
constexpr EFI_STRING_ID STR_SETVAR_PRINT = 596;
constexpr EFI_STRING_ID STR_SETVAR_ERROR_SET = 597;
constexpr EFI_STRING_ID STR_SETVAR_ERROR_GET = 598;
constexpr EFI_STRING_ID STR_SETVAR_ERROR_DPFT = 599;

const ParamItem kSetVarParams[] = {
  {u"-guid", ParamValue}, {u"-bs", ParamFlag}, {u"-rt", ParamFlag}, {u"-nv", ParamFlag}, {NULL, ParamKindEnd},
};

// Found once and kept until the shell ends.
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *mFromText = NULL;

// A length of 0 gives TRUE, which is why the bare words "0x" and "H" are accepted as no bytes.
BOOLEAN AllHex (const CHAR16 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!ShellIsHexDigitChar (Text[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// Meant for characters that AllHex has accepted. Setting bit 0x20 folds upper case to lower: B is
// 0x42, becomes 0x62, and gives 1 + 10 = 11.
UINT8 HexValue (CHAR16 Char) {
  return (UINT8) (Char <= u'9' ? Char - u'0' : (Char | 0x20) - u'a' + 10);
}

// Reports Needed and copies Bytes when the buffer holds them.
EFI_STATUS Deliver (UINTN *Size, VOID *Buffer, const VOID *Bytes, UINTN Needed) {
  // Zero bytes succeed even without a buffer, so a caller that measures must accept both
  // EFI_SUCCESS and EFI_BUFFER_TOO_SMALL.
  if (Needed != 0 && (Buffer == NULL || *Size < Needed)) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Needed != 0) {
    MemCopy (Buffer, Bytes, Needed);
  }
  *Size = Needed;
  return EFI_SUCCESS;
}

// The caller must have checked that the text is all hex digits and even in length; an odd last
// digit would be dropped by the division.
EFI_STATUS HexBytes (const CHAR16 *Text, UINTN *Size, VOID *Buffer) {
  UINTN Length = StrLen (Text);
  UINTN Needed = Length / 2;
  if (Needed != 0 && (Buffer == NULL || *Size < Needed)) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < Needed; Index++) {
    ((UINT8 *) Buffer)[Index] = (UINT8) (HexValue (Text[2 * Index]) << 4 | HexValue (Text[2 * Index + 1]));
  }
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS DevicePathBytes (const CHAR16 *Text, UINTN *Size, VOID *Buffer) {
  // A failed lookup puts the pointer back to NULL, so the next device path word tries again.
  if (mFromText == NULL &&
      EFI_ERROR (gBS->LocateProtocol (&gEfiDevicePathFromTextProtocolGuid, NULL, (VOID **) &mFromText))) {
    mFromText = NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = mFromText != NULL ? mFromText->ConvertTextToDevicePath (Text) : NULL;
  if (Path == NULL) {
    DEBUG1_PRINT (STR_SETVAR_ERROR_DPFT, u"setvar");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Deliver (Size, Buffer, Path, DevicePathSize (Path));
  // The converted path is pool owned by this call. Measuring and filling each convert the text
  // anew and free the result.
  PoolFree (Path);
  return Status;
}

}  // namespace

EFI_STATUS SetVarDataParse (const CHAR16 *Text, UINTN *Size, VOID *Buffer) {
  UINTN Length = StrLen (Text);
  if ((Text[0] == u'0') && (Text[1] == u'x' || Text[1] == u'X')) {
    const CHAR16 *Digits = Text + 2;
    UINTN Count = Length - 2;
    // Sixteen digits fill the 64-bit value; a seventeenth would shift the first one out.
    if (Count > 16 || !AllHex (Digits, Count)) {
      return EFI_INVALID_PARAMETER;
    }
    UINT64 Value = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      Value = Value << 4 | HexValue (Digits[Index]);
    }
    // The digit count sets the width, leading zeros included: 0x1234 takes 2 bytes, but 0x01234
    // has five digits and takes 4.
    UINTN Bytes = Count == 0 ? 0 : Count <= 2 ? 1 : Count <= 4 ? 2 : Count <= 8 ? 4 : 8;
    return Deliver (Size, Buffer, &Value, Bytes);  // little-endian, as the value is held
  }
  if (Text[0] == u'H') {
    if ((Length - 1) % 2 != 0 || !AllHex (Text + 1, Length - 1)) {
      return EFI_INVALID_PARAMETER;
    }
    return HexBytes (Text + 1, Size, Buffer);
  }
  if (Text[0] == u'S' || Text[0] == u'L') {
    // The prefix letter is not data and no terminating NUL is added. "Shi" gives 68 69, and "Lhi"
    // gives 68 00 69 00, low byte first.
    UINTN Count = Length - 1;
    UINTN Width = Text[0] == u'S' ? 1 : 2;
    if (Count != 0 && (Buffer == NULL || *Size < Count * Width)) {
      *Size = Count * Width;
      return EFI_BUFFER_TOO_SMALL;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Width == 1) {
        ((UINT8 *) Buffer)[Index] = (UINT8) Text[1 + Index];
      } else {
        ((UINT8 *) Buffer)[2 * Index] = (UINT8) Text[1 + Index];
        ((UINT8 *) Buffer)[2 * Index + 1] = (UINT8) (Text[1 + Index] >> 8);
      }
    }
    *Size = Count * Width;
    return EFI_SUCCESS;
  }
  // The first P is taken off as the prefix, so a path that itself begins with P needs two, as in
  // "PPciRoot(0)", or the "--" form.
  if (Text[0] == u'P') {
    return DevicePathBytes (Text + 1, Size, Buffer);
  }
  if (Text[0] == u'-' && Text[1] == u'-') {
    return DevicePathBytes (Text + 2, Size, Buffer);
  }
  // "ABCD" becomes the two bytes AB CD, while "ABC" has an odd length and falls through to text.
  // An empty word passes here as no bytes.
  if (Length % 2 == 0 && AllHex (Text, Length)) {
    return HexBytes (Text, Size, Buffer);
  }
  // Anything else is 8-bit text, all of it.
  if (Length != 0 && (Buffer == NULL || *Size < Length)) {
    *Size = Length;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    ((UINT8 *) Buffer)[Index] = (UINT8) Text[Index];
  }
  *Size = Length;
  return EFI_SUCCESS;
}

namespace {

// True when a switch appears twice among the package's entries.
const CHAR16 *DuplicateFlag (ParamPackage *Package) {
  // Each entry is compared only with those after it, which covers every pair once. Entries without
  // a name are passed over on both sides.
  for (LIST_NODE *A = GetFirstNode (Package); !ListIsHead (Package, A); A = ListNextNode (Package, A)) {
    const ParamPackageEntry *First = BASE_CR (A, ParamPackageEntry, Link);
    if (First->Name == NULL) {
      continue;
    }
    for (LIST_NODE *B = ListNextNode (Package, A); !ListIsHead (Package, B); B = ListNextNode (Package, B)) {
      const ParamPackageEntry *Second = BASE_CR (B, ParamPackageEntry, Link);
      if (Second->Name != NULL && StrCompare (First->Name, Second->Name) == 0) {
        return First->Name;
      }
    }
  }
  return NULL;
}

SHELL_STATUS SetVarRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"setvar";
  if (const CHAR16 *Twice = DuplicateFlag (Package)) {
    DEBUG1_PRINT (STR_GEN_DUPLICATE, Cmd, Twice);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Positional = ParamPackageCount (Package);
  if (Positional < 2) {
    DEBUG1_PRINT (STR_GEN_TOO_FEW, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  const CHAR16 *GuidText = ParamPackageGetValue (Package, u"-guid");
  // The switch itself is tested, not its value, so a "-guid" with nothing usable after it is an
  // error and does not fall back to the global GUID.
  if (ParamPackageHasFlag (Package, u"-guid")) {
    if (!VariableGuidParse (GuidText, &Guid)) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, GuidText != NULL ? GuidText : u"");
      return SHELL_INVALID_PARAMETER;
    }
  }
  const CHAR16 *Name = ParamPackageGetRaw (Package, 1);
  if (Positional == 2) {
    UINT8 *Data = NULL;
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (EFI_ERROR (VariableRead (Name, &Guid, &Attributes, (VOID **) &Data, &Size))) {
      DEBUG1_PRINT (STR_SETVAR_ERROR_GET, Cmd, &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
    DEBUG1_PRINT (STR_SETVAR_PRINT, &Guid, Name, Size);
    for (UINTN Index = 0; Index < Size; Index++) {
      ShellPrintAt (-1, -1, u"%02x ", Data[Index]);
    }
    ShellPrintAt (-1, -1, u"\r\n");
    PoolFree (Data);
    return SHELL_SUCCESS;
  }

  // An existing variable keeps its attributes; the switches then do nothing.
  UINT32 Attributes = 0;
  VOID *Old = NULL;
  UINTN OldSize = 0;
  if (!EFI_ERROR (VariableRead (Name, &Guid, &Attributes, &Old, &OldSize))) {
    PoolFree (Old);
  } else {
    // The failed read may still have stored attributes, so they are cleared before the switches
    // are added up.
    Attributes = 0;
    if (ParamPackageHasFlag (Package, u"-bs")) {
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    // Runtime access is valid only together with boot service access, so this switch sets both
    // bits.
    if (ParamPackageHasFlag (Package, u"-rt")) {
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    }
    if (ParamPackageHasFlag (Package, u"-nv")) {
      Attributes |= EFI_VARIABLE_NON_VOLATILE;
    }
  }
  // Measure every word, then fill.
  UINTN Total = 0;
  for (UINTN Position = 2; Position < Positional; Position++) {
    const CHAR16 *Word = ParamPackageGetRaw (Package, Position);
    if (Word[0] != u'=') {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, Word);
      DEBUG1_PRINT (STR_SETVAR_ERROR_SET, Cmd, &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
    UINTN Size = 0;
    // Without a buffer, EFI_BUFFER_TOO_SMALL is the normal answer and carries the size.
    // EFI_SUCCESS means the word has no bytes.
    EFI_STATUS Status = SetVarDataParse (Word + 1, &Size, NULL);
    if (Status != EFI_BUFFER_TOO_SMALL && EFI_ERROR (Status)) {
      if (Status == EFI_INVALID_PARAMETER) {
        DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, Word + 1);
      }
      DEBUG1_PRINT (STR_SETVAR_ERROR_SET, Cmd, &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
    Total += Size;
  }
  POOL_GUARD Data{Total != 0 ? PoolAllocZeroed (Total) : NULL};
  if (Total != 0 && Data.Buffer == NULL) {
    DEBUG1_PRINT (STR_GEN_OUT_MEM, Cmd);
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Filled = 0;
  for (UINTN Position = 2; Position < Positional; Position++) {
    const CHAR16 *Word = ParamPackageGetRaw (Package, Position);
    // The parser is offered all the space left and returns what it used. For "=0x1234 =Shi" the
    // total is 4: the first word sees 4 and uses 2, the second sees 2 and lands at offset 2.
    UINTN Size = Total - Filled;
    if (EFI_ERROR (SetVarDataParse (Word + 1, &Size, (UINT8 *) Data.Buffer + Filled))) {
      DEBUG1_PRINT (STR_SETVAR_ERROR_SET, Cmd, &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
    Filled += Size;
  }
  UINT8 Nothing = 0;  // no data: a delete, with a buffer all the same
  if (EFI_ERROR (gRT->SetVariable (Name, &Guid, Attributes, Filled, Filled != 0 ? Data.Buffer : &Nothing))) {
    DEBUG1_PRINT (STR_SETVAR_ERROR_SET, Cmd, &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI SetVarCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"setvar", kSetVarParams, TRUE, SetVarRun);
}
