// Building a string package from a table of rows.
#include "shell/core/string_package.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/base/unaligned.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/hii_package.h"

namespace {

// Writes the package's bytes, or (Out NULL) only counts them.
class PACKAGE_WRITER {
 public:
  explicit PACKAGE_WRITER (UINT8 *Out) : Out (Out) {}
  VOID U8 (UINT8 Value) {
    if (Out != NULL) {
      Out[Size] = Value;
    }
    // Size advances even without a buffer, so the counting pass and the writing pass arrive at the
    // same offsets.
    Size++;
  }
  // Low byte first, at any alignment: 0x1234 goes out as 0x34, 0x12.
  VOID U16 (UINT16 Value) {
    U8 ((UINT8) Value);
    U8 ((UINT8) (Value >> 8));
  }
  // Fills in a field whose place was already written as zeros, so Size does not move.
  VOID U32At (UINTN Offset, UINT32 Value) {
    if (Out != NULL) {
      WriteUnalignedU32 (Out + Offset, Value);
    }
  }
  UINTN Size = 0;

 private:
  UINT8 *Out;
};

// The whole array; FALSE when the rows are out of order.  Gaps are skip
// blocks, or with FillGaps empty strings, so the ids stay the same.
BOOLEAN Write (PACKAGE_WRITER &W, const SHELL_STRING_ROW *Rows, const CHAR8 *Language, BOOLEAN FillGaps) {
  W.U8 (0), W.U8 (0), W.U8 (0), W.U8 (0);  // the array's length, set below
  const UINTN PackageStart = W.Size;
  // The header's fields depend on sizes not known yet; zeros hold their place until the U32At
  // calls at the end.
  for (UINTN Index = 0; Index < sizeof (EFI_HII_STRING_PACKAGE_HDR); Index++) {
    W.U8 (0);
  }
  for (const CHAR8 *Walker = Language; *Walker != 0; Walker++) {
    W.U8 ((UINT8) *Walker);
  }
  W.U8 (0);
  const UINTN HeaderSize = W.Size - PackageStart;
  UINTN NextId = 1;
  for (const SHELL_STRING_ROW *Row = Rows; Row->Text != NULL; Row++) {
    // NextId is one past the previous id, so this refuses duplicates and id 0 as well as
    // descending ids. It also keeps the gap subtractions below from wrapping.
    if (Row->Id < NextId) {
      return FALSE;
    }
    // Each missing id becomes a string with only its terminator, three bytes long.
    for (UINTN Gap = Row->Id - NextId; FillGaps && Gap != 0; Gap--) {
      W.U8 (EFI_HII_SIBT_STRING_UCS2);
      W.U16 (0);
    }
    // Ids 2 and then 5 leave NextId at 3 and Gap at 2: one skip block with count 2, three bytes,
    // where filling takes six.
    for (UINTN Gap = FillGaps ? 0 : Row->Id - NextId; Gap != 0;) {
      UINTN Step = Gap > MAX_UINT16 ? MAX_UINT16 : Gap;
      W.U8 (EFI_HII_SIBT_SKIP2);
      W.U16 ((UINT16) Step);
      Gap -= Step;
    }
    W.U8 (EFI_HII_SIBT_STRING_UCS2);
    for (const CHAR16 *Walker = Row->Text; *Walker != 0; Walker++) {
      W.U16 (*Walker);
    }
    W.U16 (0);
    NextId = Row->Id + 1;
  }
  W.U8 (EFI_HII_SIBT_END);
  // The package's own length leaves out the four-byte array length in front of it, which W.Size
  // includes.
  const UINTN PackageSize = W.Size - PackageStart;
  W.U32At (0, (UINT32) W.Size);
  // One word holds the length in the low 24 bits and the package type in the top 8.
  W.U32At (PackageStart, (UINT32) PackageSize | ((UINT32) EFI_HII_PACKAGE_STRINGS << 24));
  W.U32At (PackageStart + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, HdrSize), (UINT32) HeaderSize);
  // The string blocks start right behind the header and language name, so their offset equals the
  // header size.
  W.U32At (PackageStart + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), (UINT32) HeaderSize);
  return TRUE;
}

// Tells whether FillGaps would change the bytes at all; without gaps both forms are identical.
BOOLEAN RowsHaveGaps (const SHELL_STRING_ROW *Rows) {
  UINTN NextId = 1;
  for (const SHELL_STRING_ROW *Row = Rows; Row->Text != NULL; Row++) {
    if (Row->Id != NextId) {
      return TRUE;
    }
    NextId = Row->Id + 1;
  }
  return FALSE;
}

}  // namespace

UINT8 *StringPackageArrayBuild (const SHELL_STRING_ROW *Rows, const CHAR8 *Language, BOOLEAN FillGaps) {
  // The first pass has no buffer: it checks the order of the rows and finds the exact size to
  // allocate.
  PACKAGE_WRITER Count (NULL);
  if (Rows == NULL || Language == NULL || !Write (Count, Rows, Language, FillGaps) || Count.Size > MAX_UINT32) {
    return NULL;
  }
  UINT8 *Array = (UINT8 *) PoolAllocZeroed (Count.Size);
  if (Array == NULL) {
    return NULL;
  }
  PACKAGE_WRITER Out (Array);
  // The result needs no check, as the same rows passed the counting pass.
  Write (Out, Rows, Language, FillGaps);
  // The language's name is the package's first string.
  WriteUnalignedU16 (Array + sizeof (UINT32) + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageName), 1);
  return Array;
}

EFI_HII_HANDLE StringPackageRegister (const EFI_GUID *PackageListGuid, EFI_HANDLE ImageHandle,
                                      const SHELL_STRING_ROW *Rows) {
  // Skip blocks first: the smaller package, and the one every database here
  // takes.
  const BOOLEAN Forms[] = {FALSE, TRUE};
  for (BOOLEAN FillGaps : Forms) {
    if (FillGaps && (Rows == NULL || !RowsHaveGaps (Rows))) {
      break;  // the same bytes again
    }
    if (FillGaps) {
      DEBUG ((DEBUG_WARN, "%a: package %g refused with skipped ids; offering it with the gaps filled\n", __func__,
              PackageListGuid));
    }
    UINT8 *Array = StringPackageArrayBuild (Rows, "en-US", FillGaps);
    if (Array == NULL) {
      // A failed build ends the attempt at once; only a refusal by HII leads to the second form.
      return NULL;
    }
    EFI_HII_HANDLE Handle = HiiPackagesRegister (PackageListGuid, ImageHandle, Array, NULL);
    // Freed whether or not HII took the package, since the next turn builds its own array.
    PoolFree (Array);
    if (Handle != NULL) {
      return Handle;
    }
  }
  DEBUG ((DEBUG_ERROR, "%a: package %g refused\n", __func__, PackageListGuid));
  return NULL;
}
