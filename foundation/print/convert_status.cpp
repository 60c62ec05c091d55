// %r: a status by name, or as eight hexadecimal digits.
//
// The names are fixed-width, NUL-padded records, one table for
// success and the warnings (indexed by the value) and one for the errors
// (indexed by the code without the top bit, minus 1).
#include "foundation/print/format_internal.h"

namespace format {

static constexpr CHAR8 kWarningNames[][25] = {
  "Success",
  "Warning Unknown Glyph",
  "Warning Delete Failure",
  "Warning Write Failure",
  "Warning Buffer Too Small",
  "Warning Stale Data",
};

static constexpr CHAR8 kErrorNames[][21] = {
  "Load Error",           "Invalid Parameter",  "Unsupported",      "Bad Buffer Size",  "Buffer Too Small",
  "Not Ready",            "Device Error",       "Write Protected",  "Out of Resources", "Volume Corrupt",
  "Volume Full",          "No Media",           "Media changed",    "Not Found",        "Access Denied",
  "No Response",          "No mapping",         "Time out",         "Not started",      "Already started",
  "Aborted",              "ICMP Error",         "TFTP Error",       "Protocol Error",   "Incompatible Version",
  "Security Violation",   "CRC Error",          "End of Media",     "Reserved (29)",    "Reserved (30)",
  "End of File",          "Invalid Language",   "Compromised Data",
};
static_assert (ARRAY_SIZE (kWarningNames) == 6);
static_assert (ARRAY_SIZE (kErrorNames) == 33);

const CHAR8 *StatusName (UINT64 Status) {
  if (Status < ARRAY_SIZE (kWarningNames)) {
    return kWarningNames[Status];
  }
  if ((Status & MAX_BIT) != 0) {
    UINT64 Code = Status & ~MAX_BIT;
    if ((Code >= 1) && (Code <= ARRAY_SIZE (kErrorNames))) {
      return kErrorNames[Code - 1];
    }
  }
  return nullptr;
}

VOID ConvertStatus (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section) {
  const CHAR8 *Name = StatusName (Section.Value);
  if (Name != nullptr) {
    EmitRendered (Writer, Section, Name);
    return;
  }
  CHAR8 Value[PRINT_VALUE_BUFFER];
  ValueFormat (Value, "%08X", (UINTN) Section.Value);
  EmitRendered (Writer, Section, Value);
}

}  // namespace format
