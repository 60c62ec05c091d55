// %g: a GUID in its registry form, upper case.
#include "foundation/print/format_internal.h"

namespace format {

VOID ConvertGuid (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section) {
  const UINT8 *Guid = (const UINT8 *) (UINTN) Section.Value;
  if (Guid == nullptr) {
    EmitRendered (Writer, Section, "<null guid>");
    return;
  }
  // Field by field from bytes: the GUID may sit at any address.
  UINTN Data1 = (UINTN) Guid[0] | ((UINTN) Guid[1] << 8) | ((UINTN) Guid[2] << 16) | ((UINTN) Guid[3] << 24);
  UINTN Data2 = (UINTN) Guid[4] | ((UINTN) Guid[5] << 8);
  UINTN Data3 = (UINTN) Guid[6] | ((UINTN) Guid[7] << 8);
  CHAR8 Value[PRINT_VALUE_BUFFER];
  ValueFormat (Value, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Data1, Data2, Data3, (UINTN) Guid[8],
               (UINTN) Guid[9], (UINTN) Guid[10], (UINTN) Guid[11], (UINTN) Guid[12], (UINTN) Guid[13],
               (UINTN) Guid[14], (UINTN) Guid[15]);
  EmitRendered (Writer, Section, Value);
}

}  // namespace format
