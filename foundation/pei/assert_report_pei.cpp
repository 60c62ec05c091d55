// The assertion body of every PEI image: the report on the debug console,
// then an endless pause loop (PEI has no debugger trap to fall into).
#include "base/hw.h"
#include "foundation/base/io_fifo.h"
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"

VOID EFIAPI AssertReport (const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER];
  UINTN Length = AsciiFormat (Buffer, sizeof (Buffer), "ASSERT %a(%Lu): %a\n", FileName, (UINT64) LineNumber,
                              Description);
  if (DebugPortPresent ()) {
    IoFifoWrite8 (DEBUG_PORT, Length, Buffer);
  }
  MachineAssertRaised (FileName, LineNumber, Description);
  volatile UINTN Counter = 0;
  CpuDeadLoop (&Counter);
}
