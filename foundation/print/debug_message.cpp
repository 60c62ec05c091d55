// Debug messages: formatted into a 512-byte stack buffer with the print
// engine and written to the debug console port in one FIFO write.  The
// debug port is one more sink of the engine, beside the console; the
// interface and the port probe stay in the debug family, below everything
// that asserts.
#include "foundation/debug/debug.h"

#include "foundation/base/io_fifo.h"
#include "foundation/print/print.h"

VOID EFIAPI DebugMessage (UINTN ErrorLevel, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  DebugMessageMarker (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

/**
  Every image tests the level here.  The shell and DXE call sites only pass
  enabled levels, so for them the test changes nothing; in the PEI images it
  drops the dispatch and MTRR traces.
**/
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
