// Weak stand-ins for the debug routines, so the test links before the debug
// family is in the library; the library's own definitions win once present.
#include "base/hw.h"
#include "foundation/debug/debug.h"

__attribute__ ((weak)) BOOLEAN EFIAPI DebugOutputEnabled (VOID) { return TRUE; }
__attribute__ ((weak)) BOOLEAN EFIAPI DebugCodeBlocksEnabled (VOID) { return TRUE; }
__attribute__ ((weak)) VOID EFIAPI DebugMessage (UINTN, const CHAR8 *, ...) {}
__attribute__ ((weak)) VOID EFIAPI AssertReport (const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  MachineAssertRaised (FileName, LineNumber, Description);
  volatile UINTN Counter = 0;
  CpuDeadLoop (&Counter);
}
