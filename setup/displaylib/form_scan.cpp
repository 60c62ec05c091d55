// The banner and style scan: which statements make a form the front-page
// style, and the banner cells a front-page form fills.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/displaylib/display_lib.h"

// Looks at one form opcode per call and records what it finds in FormStyle and gBannerData. A
// front-page GUID or subclass switches the style, and banner statements are stored only once that
// has happened, so opcodes must be passed in form order. Nothing here sets the style back to
// normal.
UINT16 (*gBannerData)[BANNER_COLUMNS];

namespace {

BOOLEAN IsFrontPageGuid (const UINT8 *Bytes) { return MemCompare (Bytes, &gFrontPageFormSetGuid, sizeof (EFI_GUID)) == 0; }

}  // namespace

VOID ScanBannerAndStyle (const EFI_IFR_OP_HEADER *OpCode) {
  if (OpCode == NULL) {
    return;
  }
  const UINT8 *Bytes = (const UINT8 *) OpCode;
  UINTN Length = OpCode->Length;
  if (OpCode->OpCode == EFI_IFR_FORM_SET_OP) {
    if (Length < sizeof (EFI_IFR_FORM_SET)) {
      return;
    }
    const EFI_IFR_FORM_SET *FormSet = (const EFI_IFR_FORM_SET *) OpCode;
    if (IsFrontPageGuid (Bytes + OFFSET_OF (EFI_IFR_FORM_SET, Guid))) {
      FormStyle = FORM_STYLE_FRONT_PAGE;
      return;
    }
    // Class GUIDs follow the fixed part; only those inside the opcode count.
    UINTN Classes = FormSet->Flags & 3;
    for (UINTN Index = 0; Index < Classes; ++Index) {
      UINTN At = sizeof (EFI_IFR_FORM_SET) + Index * sizeof (EFI_GUID);
      // A count larger than the opcode has room for ends the scan instead of reading past it.
      if (At + sizeof (EFI_GUID) > Length) {
        break;
      }
      if (IsFrontPageGuid (Bytes + At)) {
        FormStyle = FORM_STYLE_FRONT_PAGE;
        return;
      }
    }
    return;
  }
  // The extra byte is the extended opcode read just below, so a bare GUID opcode is turned away
  // first.
  if (OpCode->OpCode != EFI_IFR_GUID_OP || Length < sizeof (EFI_IFR_GUID) + 1 ||
      MemCompare (Bytes + OFFSET_OF (EFI_IFR_GUID, Guid), &gEfiIfrTianoGuid, sizeof (EFI_GUID)) != 0) {
    return;
  }
  UINT8 Extended = Bytes[sizeof (EFI_IFR_GUID)];
  if (Extended == EFI_IFR_EXTEND_OP_SUBCLASS && Length >= sizeof (EFI_IFR_GUID_SUBCLASS)) {
    EFI_IFR_GUID_SUBCLASS SubClass;
    // Opcodes are packed in a byte stream, so the fields are read from an aligned local copy.
    MemCopy (&SubClass, Bytes, sizeof (SubClass));
    if (SubClass.SubClass == EFI_FRONT_PAGE_SUBCLASS) {
      FormStyle = FORM_STYLE_FRONT_PAGE;
    }
  } else if (Extended == EFI_IFR_EXTEND_OP_BANNER && Length >= sizeof (EFI_IFR_GUID_BANNER) &&
             FormStyle == FORM_STYLE_FRONT_PAGE) {
    EFI_IFR_GUID_BANNER Banner;
    MemCopy (&Banner, Bytes, sizeof (Banner));
    // Allocated on first use and kept for later banner statements. Zeroed memory makes a cell that
    // no statement filled read as 0.
    if (gBannerData == NULL) {
      gBannerData = (UINT16 (*)[BANNER_COLUMNS]) PoolAllocZeroed (BANNER_ROWS * BANNER_COLUMNS * sizeof (UINT16));
      ASSERT_AS (gBannerData != NULL, "gBannerData != ((void *) 0)");
      if (gBannerData == NULL) {
        return;
      }
    }
    // The cell comes from the form: one outside the banner is refused, not
    // asserted on.
    if (Banner.LineNumber < BANNER_ROWS && Banner.Alignment < BANNER_COLUMNS) {
      gBannerData[Banner.LineNumber][Banner.Alignment] = Banner.Title;
    } else {
      DEBUG ((DEBUG_ERROR, "[Formview] banner cell (%d, %d) outside the banner\n", (UINTN) Banner.LineNumber,
              (UINTN) Banner.Alignment));
    }
  }
}
