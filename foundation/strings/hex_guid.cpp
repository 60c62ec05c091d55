// Hexadecimal byte text and GUID text.
#include "foundation/strings/internal.h"

using namespace strings_internal;

RETURN_STATUS EFIAPI StrHexToBytes (const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize) {
  const CHAR8 *Routine = "StrHexToBytes";
  ASSERT_UCS2_ALIGNED (String, "String");
  SAFE_STRING_CONSTRAINT_CHECK (Routine, String != NULL, "(String != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Buffer != NULL, "(Buffer != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Length <= MAX_UNICODE_STRING_LENGTH, STRING_FORM<CHAR16>::kLengthText,
                                RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, (Length & 1) == 0, "((Length & 0x00000001) == 0)", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, MaxBufferSize >= Length / 2, "(MaxBufferSize >= Length / 2)",
                                RETURN_BUFFER_TOO_SMALL);

  // The scan stops at the first non-digit, which a NUL is, so it never
  // passes the end of a text shorter than Length.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsHex (String[Index])) {
      return RETURN_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < Length; Index += 2) {
    Buffer[Index / 2] = (UINT8) ((HexValue (String[Index]) << 4) | HexValue (String[Index + 1]));
  }
  return RETURN_SUCCESS;
}

namespace {

// Reads Digits hexadecimal characters as one big-endian number.
BOOLEAN ReadHexGroup (const CHAR16 *&String, UINTN Digits, UINT8 *Bytes) {
  if (StrHexToBytes (String, Digits, Bytes, Digits / 2) != RETURN_SUCCESS) {
    return FALSE;
  }
  String += Digits;
  return TRUE;
}

BOOLEAN ReadDash (const CHAR16 *&String) {
  if (*String != u'-') {
    return FALSE;
  }
  String++;
  return TRUE;
}

}  // namespace

RETURN_STATUS EFIAPI StrToGuid (const CHAR16 *String, EFI_GUID *Guid) {
  const CHAR8 *Routine = "StrToGuid";
  ASSERT_UCS2_ALIGNED (String, "String");
  SAFE_STRING_CONSTRAINT_CHECK (Routine, String != NULL, "(String != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Guid != NULL, "(Guid != ((void *) 0))", RETURN_INVALID_PARAMETER);

  UINT8 Data1[4], Data2[2], Data3[2], Data4[8];
  if (!ReadHexGroup (String, 8, Data1) || !ReadDash (String) ||  //
      !ReadHexGroup (String, 4, Data2) || !ReadDash (String) ||  //
      !ReadHexGroup (String, 4, Data3) || !ReadDash (String) ||  //
      !ReadHexGroup (String, 4, Data4) || !ReadDash (String) ||  //
      !ReadHexGroup (String, 12, Data4 + 2)) {
    return RETURN_UNSUPPORTED;
  }

  // The first three groups are written most significant digit first and
  // stored in the GUID's little-endian fields.
  Guid->Data1 = ((UINT32) Data1[0] << 24) | ((UINT32) Data1[1] << 16) | ((UINT32) Data1[2] << 8) | Data1[3];
  Guid->Data2 = (UINT16) ((Data2[0] << 8) | Data2[1]);
  Guid->Data3 = (UINT16) ((Data3[0] << 8) | Data3[1]);
  for (UINTN Index = 0; Index < 8; Index++) {
    Guid->Data4[Index] = Data4[Index];
  }
  return RETURN_SUCCESS;
}
