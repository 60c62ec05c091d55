// Configuration headers: building one for a variable store and a driver,
// and matching and comparing sections of configuration strings.
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// Appends Count values of Width hexadecimal digits each (2 per byte, 4 per
// UCS-2 character), zero filled; returns the position after them.
CHAR16 *HexValues (CHAR16 *At, const VOID *Values, UINTN Count, UINTN Width) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Width also picks the element type: 2 reads bytes, anything else reads 16-bit units. With
    // Count 0 Values is not touched, so a NULL name or path is fine here.
    UINT64 Value = Width == 2 ? ((const UINT8 *) Values)[Index] : ((const UINT16 *) Values)[Index];
    (VOID) ValueToText (At, (Width + 1) * sizeof (CHAR16), VALUE_TEXT_ZERO_FILL | VALUE_TEXT_HEX, (INT64) Value,
                        Width);
    // Steps over the digits only, so the next value overwrites the NUL that the last one left.
    At += Width;
  }
  *At = u'\0';
  return At;
}

CHAR16 *Copy (CHAR16 *At, const CHAR16 *Text) {
  while (*Text != u'\0') {
    *At++ = *Text++;
  }
  *At = u'\0';
  return At;
}

}  // namespace

EFI_STRING HiiConfigHdrBuild (const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle) {
  UINTN NameLength = Name != NULL ? StrLen (Name) : 0;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  UINTN PathSize = 0;
  if (DriverHandle != NULL) {
    DevicePath = HandleDevicePathGet (DriverHandle);
    // A driver without a device path is a failure, while no driver at all gives an empty PATH
    // value.
    if (DevicePath == NULL) {
      return NULL;
    }
    PathSize = DevicePathSize (DevicePath);
  }
  // "GUID=" 32 "&NAME=" 4N "&PATH=" 2P and the NUL.
  UINTN Characters = 5 + 32 + 6 + 4 * NameLength + 6 + 2 * PathSize + 1;
  // Name "AB" without a driver needs 5 + 32 + 6 + 8 + 6 + 0 + 1 = 58 characters, which is 116
  // bytes.
  CHAR16 *Header = (CHAR16 *) PoolAllocZeroed (Characters * sizeof (CHAR16));
  if (Header == NULL) {
    return NULL;
  }
  CHAR16 *At = Copy (Header, u"GUID=");
  // The GUID goes out in memory order, so on a little-endian machine a first field of 0x8BE4DF61
  // reads 61dfe48b.
  At = HexValues (At, Guid, sizeof (EFI_GUID), 2);
  At = Copy (At, u"&NAME=");
  At = HexValues (At, Name, NameLength, 4);
  At = Copy (At, u"&PATH=");
  At = HexValues (At, DevicePath, PathSize, 2);

  // Values in lower case; the key words keep theirs.
  BOOLEAN InValue = FALSE;
  // The key words contain A and D themselves, so only text between '=' and '&' is changed.
  for (CHAR16 *Walk = Header; *Walk != u'\0'; ++Walk) {
    if (*Walk == u'=') {
      InValue = TRUE;
    } else if (*Walk == u'&') {
      InValue = FALSE;
    } else if (InValue && *Walk >= u'A' && *Walk <= u'F') {
      *Walk = (CHAR16) (*Walk - u'A' + u'a');
    }
  }
  // The caller owns the string and releases it with PoolFree.
  return Header;
}

BOOLEAN HiiConfigStrCompare (const EFI_STRING FirstString, const EFI_STRING SecondString,
                             const CHAR16 *StartSearchString, const CHAR16 *StopSearchString) {
  ASSERT_AS (FirstString != NULL, "FirstString != ((void *) 0)");
  ASSERT_AS (SecondString != NULL, "SecondString != ((void *) 0)");
  if (FirstString == NULL || SecondString == NULL) {
    return FALSE;
  }
  CHAR16 *FirstStart = StrStr (FirstString, StartSearchString);
  CHAR16 *SecondStart = StrStr (SecondString, StartSearchString);
  if (FirstStart == NULL || SecondStart == NULL) {
    return FALSE;
  }
  // The stop key is looked for from the start key on, so an earlier occurrence does not count.
  CHAR16 *FirstStop = StrStr (FirstStart, StopSearchString);
  CHAR16 *SecondStop = StrStr (SecondStart, StopSearchString);
  if (FirstStop == NULL || SecondStop == NULL) {
    return FALSE;
  }
  UINTN Length = (UINTN) (FirstStop - FirstStart);
  // The compared section includes the start key and ends before the stop key. Unequal lengths
  // settle it early: "A=1" against "A=11" differs.
  if (Length != (UINTN) (SecondStop - SecondStart)) {
    return FALSE;
  }
  return Length < 1 || StrnCompare (FirstStart, SecondStart, Length) == 0;
}

BOOLEAN HiiConfigHdrMatch (const EFI_STRING ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name) {
  ASSERT_AS (ConfigHdr != NULL, "ConfigHdr != ((void *) 0)");
  if (ConfigHdr == NULL) {
    return FALSE;
  }
  EFI_STRING Own = HiiConfigHdrBuild (Guid, Name, NULL);
  if (Own == NULL) {
    return FALSE;
  }
  // The path is left out of the comparison. Digits are compared as text, so a header with
  // upper-case digits does not match.
  BOOLEAN Match = HiiConfigStrCompare (ConfigHdr, Own, u"GUID=", u"&NAME=") &&
                  HiiConfigStrCompare (ConfigHdr, Own, u"&NAME=", u"&PATH=");
  PoolFree (Own);
  return Match;
}
