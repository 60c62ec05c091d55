// The bounded package and opcode walkers.
#include "foundation/base/unaligned.h"
#include "foundation/hii/ifr_walk.h"
#include "protocol/hii_package.h"

HiiPackageWalker::HiiPackageWalker (const UINT8 *List, UINTN Size)
  : Base (List), Limit (0), Cursor (sizeof (EFI_HII_PACKAGE_LIST_HEADER)), Broken (TRUE) {
  if (List != NULL && Size >= sizeof (EFI_HII_PACKAGE_LIST_HEADER)) {
    UINT32 Declared = ReadUnalignedU32 (List + OFFSET_OF (EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
    if (Declared >= sizeof (EFI_HII_PACKAGE_LIST_HEADER) && Declared <= Size) {
      Limit = Declared;
      Broken = FALSE;
    }
  }
}

const UINT8 *HiiPackageWalker::Next (UINTN *Length, UINT8 *Type) {
  if (Broken) {
    return NULL;
  }
  if (Limit - Cursor < sizeof (EFI_HII_PACKAGE_HEADER)) {
    // A list must end with its end package.
    Broken = TRUE;
    return NULL;
  }
  UINT32 Word = ReadUnalignedU32 (Base + Cursor);
  UINTN PackageLength = Word & 0xFFFFFF;
  UINT8 PackageType = (UINT8) (Word >> 24);
  if (PackageLength < sizeof (EFI_HII_PACKAGE_HEADER) || PackageLength > Limit - Cursor) {
    Broken = TRUE;
    return NULL;
  }
  const UINT8 *Package = Base + Cursor;
  Cursor += PackageLength;
  if (PackageType == EFI_HII_PACKAGE_END) {
    return NULL;
  }
  *Length = PackageLength;
  *Type = PackageType;
  return Package;
}

const UINT8 *HiiOpCodeWalker::Next (UINTN *Length) {
  if (Broken || Cursor == Limit) {
    return NULL;
  }
  if (Limit - Cursor < 2 || IfrLength (Base + Cursor) < 2 || IfrLength (Base + Cursor) > Limit - Cursor) {
    Broken = TRUE;
    return NULL;
  }
  const UINT8 *OpCode = Base + Cursor;
  *Length = IfrLength (OpCode);
  Cursor += *Length;
  return OpCode;
}
