// Small text files of fw_cfg as a string, a boolean or a decimal number.
// File sizes come from the directory, so every read is checked against the
// buffer before it happens.
#include "pei/platform/fw_cfg.h"

#include "foundation/strings/strings.h"

namespace {

// The buffer sizes the file formats allow: ten characters (or an 11-byte
// file ending in NUL) for a boolean, 22 for a number.
constexpr UINTN kBoolBufferSize = 11;
constexpr UINTN kDecimalBufferSize = 23;

CHAR8 AsciiLower (CHAR8 C) { return (C >= 'A' && C <= 'Z') ? (CHAR8) (C - 'A' + 'a') : C; }

// Compares ignoring case for A to Z only.
BOOLEAN EqualsIgnoringCase (const CHAR8 *Text, const CHAR8 *Word) {
  for (;; ++Text, ++Word) {
    if (AsciiLower (*Text) != *Word) {
      return FALSE;
    }
    if (*Text == '\0') {
      return TRUE;
    }
  }
}

// The file as a string in a buffer of Capacity bytes with one line end
// trimmed; EFI_UNSUPPORTED without the interface.
EFI_STATUS ReadTrimmedString (const CHAR8 *Name, UINTN Capacity, CHAR8 *Buffer) {
  if (!FwCfgSupported) {
    return EFI_UNSUPPORTED;
  }
  UINTN Size = Capacity;
  EFI_STATUS Status = FwCfgReadFileAsString (Name, &Size, Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  FwCfgTrimNewline (&Size, Buffer);
  return EFI_SUCCESS;
}

constexpr const CHAR8 *kTrueWords[] = {"true", "yes", "y", "enable", "enabled", "1"};
constexpr const CHAR8 *kFalseWords[] = {"false", "no", "n", "disable", "disabled", "0"};

}  // namespace

EFI_STATUS FwCfgReadFileAsString (const CHAR8 *Name, UINTN *Capacity, CHAR8 *Buffer) {
  UINT16 Key;
  UINTN Size;
  EFI_STATUS Status = QemuFwCfgLocateItem (Name, &Key, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Size > *Capacity) {
    return EFI_PROTOCOL_ERROR;
  }
  QemuFwCfgSetSelector (Key);
  QemuFwCfgReadData (Size, Buffer);
  if (Size > 0 && Buffer[Size - 1] == '\0') {
    *Capacity = Size;
    return EFI_SUCCESS;
  }
  if (Size == *Capacity) {
    return EFI_PROTOCOL_ERROR;
  }
  Buffer[Size] = '\0';
  *Capacity = Size + 1;
  return EFI_SUCCESS;
}

VOID FwCfgTrimNewline (UINTN *Size, CHAR8 *Buffer) {
  UINTN NewSize = *Size;
  if (NewSize >= 3 && Buffer[NewSize - 3] == '\r' && Buffer[NewSize - 2] == '\n') {
    NewSize -= 2;
  } else if (NewSize >= 2 && Buffer[NewSize - 2] == '\n') {
    NewSize -= 1;
  }
  if (NewSize != *Size) {
    Buffer[NewSize - 1] = '\0';
    *Size = NewSize;
  }
}

EFI_STATUS FwCfgParseBool (const CHAR8 *Name, BOOLEAN *Value) {
  CHAR8 Text[kBoolBufferSize];
  EFI_STATUS Status = ReadTrimmedString (Name, sizeof (Text), Text);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  for (const CHAR8 *Word : kTrueWords) {
    if (EqualsIgnoringCase (Text, Word)) {
      *Value = TRUE;
      return EFI_SUCCESS;
    }
  }
  for (const CHAR8 *Word : kFalseWords) {
    if (EqualsIgnoringCase (Text, Word)) {
      *Value = FALSE;
      return EFI_SUCCESS;
    }
  }
  return EFI_PROTOCOL_ERROR;
}

EFI_STATUS FwCfgParseDecimal (const CHAR8 *Name, UINT64 *Value) {
  CHAR8 Text[kDecimalBufferSize];
  EFI_STATUS Status = ReadTrimmedString (Name, sizeof (Text), Text);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CHAR8 *End = NULL;
  UINT64 Number = 0;
  Status = AsciiStrDecimalToUint64S (Text, &End, &Number);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (End == Text || *End != '\0' || Number > 0xFFFFFFFFULL) {
    return EFI_PROTOCOL_ERROR;
  }
  *Value = Number;
  return EFI_SUCCESS;
}
