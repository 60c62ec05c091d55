// The end of every failed assertion: the report on the debug console, then
// the image's stop.
//
// The stop returns only when a debugger lets it (on the host, the emulated
// machine in its Continue mode), so every caller keeps a fallback after its
// assertion.
#include "foundation/debug/debug.h"

#include "base/hw.h"
#include "foundation/base/io_fifo.h"
#include "foundation/print/print.h"

VOID EFIAPI AssertReport (const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER];
  UINTN Length = AsciiFormat (Buffer, sizeof (Buffer), "ASSERT %a(%Lu): %a\n", FileName, (UINT64) LineNumber,
                              Description);
  if (DebugPortPresent ()) {
    IoFifoWrite8 (DEBUG_PORT, Length, Buffer);
  }
  MachineAssertRaised (FileName, LineNumber, Description);

  if (gAssertStopsAtBreakpoint) {
    CpuBreakpoint ();
  } else {
    volatile UINTN Counter = 0;
    CpuDeadLoop (&Counter);
  }
}
