// The debug-message body of the PEI foundation and the platform module: the
// level is tested inside the routine, so dispatch (0x80) and MTRR
// (0x200000) traces never reach the port.  Linked ahead of the library's
// own body by those images.
#include "foundation/base/io_fifo.h"
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"

VOID EFIAPI DebugMessage (UINTN ErrorLevel, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  DebugMessageMarker (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

VOID EFIAPI DebugMessageMarker (UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  if ((ErrorLevel & DEBUG_ENABLED_LEVELS) == 0) {
    return;
  }
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER];
  UINTN Length = AsciiFormatList (Buffer, sizeof (Buffer), Format, Marker);
  if (DebugPortPresent ()) {
    IoFifoWrite8 (DEBUG_PORT, Length, Buffer);
  }
}

BOOLEAN EFIAPI DebugOutputEnabled (VOID) { return TRUE; }

BOOLEAN EFIAPI DebugCodeBlocksEnabled (VOID) { return TRUE; }
