// %t: a time record as month/day/year  hour:minute (no seconds).
#include "foundation/print/format_internal.h"

namespace format {

// Formats the record into a local buffer with ValueFormat and passes the text to EmitRendered, so
// width and precision apply to it as a whole; a null pointer prints "<null time>" instead.
VOID ConvertTime (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section) {
  const EFI_TIME *Time = (const EFI_TIME *) (UINTN) Section.Value;
  if (Time == nullptr) {
    EmitRendered (Writer, Section, "<null time>");
    return;
  }
  CHAR8 Value[PRINT_VALUE_BUFFER];
  ValueFormat (Value, "%02d/%02d/%04d  %02d:%02d", (UINTN) Time->Month, (UINTN) Time->Day, (UINTN) Time->Year,
               (UINTN) Time->Hour, (UINTN) Time->Minute);
  EmitRendered (Writer, Section, Value);
}

}  // namespace format
