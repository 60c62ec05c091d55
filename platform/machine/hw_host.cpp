// Host side of the hardware-access seam (include/base/hw.h): every routine
// that is an instruction in firmware is a call into the emulated machine.
#include "base/hw.h"

#include "platform/machine/ap_threads.h"
#include "platform/machine/hw_host.h"
#include "platform/machine/machine.h"

using machine::BusRead;
using machine::BusWrite;
using machine::Current;
using machine::Machine;

extern "C" {

UINT8 PortRead8 (UINT16 Port) { return BusRead<UINT8> (&Machine::PortRead, Port); }
UINT16 PortRead16 (UINT16 Port) { return BusRead<UINT16> (&Machine::PortRead, Port); }
UINT32 PortRead32 (UINT16 Port) { return BusRead<UINT32> (&Machine::PortRead, Port); }

UINT8 PortWrite8 (UINT16 Port, UINT8 Value) { return BusWrite (&Machine::PortWrite, Port, Value); }
UINT16 PortWrite16 (UINT16 Port, UINT16 Value) { return BusWrite (&Machine::PortWrite, Port, Value); }
UINT32 PortWrite32 (UINT16 Port, UINT32 Value) { return BusWrite (&Machine::PortWrite, Port, Value); }

VOID PortReadString8 (UINT16 Port, UINTN Count, VOID *Buffer) { Current ().PortReadString (Port, 1, Count, Buffer); }
VOID PortReadString16 (UINT16 Port, UINTN Count, VOID *Buffer) { Current ().PortReadString (Port, 2, Count, Buffer); }
VOID PortReadString32 (UINT16 Port, UINTN Count, VOID *Buffer) { Current ().PortReadString (Port, 4, Count, Buffer); }
VOID PortWriteString8 (UINT16 Port, UINTN Count, const VOID *Buffer) { Current ().PortWriteString (Port, 1, Count, Buffer); }
VOID PortWriteString16 (UINT16 Port, UINTN Count, const VOID *Buffer) { Current ().PortWriteString (Port, 2, Count, Buffer); }
VOID PortWriteString32 (UINT16 Port, UINTN Count, const VOID *Buffer) { Current ().PortWriteString (Port, 4, Count, Buffer); }

VOID CpuIdEx (UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  auto Value = Current ().Cpu.CpuId (Leaf, SubLeaf);
  if (Eax) *Eax = Value.Eax;
  if (Ebx) *Ebx = Value.Ebx;
  if (Ecx) *Ecx = Value.Ecx;
  if (Edx) *Edx = Value.Edx;
}

UINT64 MsrRead (UINT32 Index) { return Current ().Cpu.ReadMsr (Index); }

UINT64 MsrWrite (UINT32 Index, UINT64 Value) {
  Current ().Cpu.WriteMsr (Index, Value);
  return Value;
}

// A pause hint lets a little virtual time pass, so busy waits end.
VOID CpuPause (VOID) {
  ++Current ().Pauses;
  if (machine::ApThreads *Aps = Current ().Aps.get (); Aps != nullptr && !Aps->PauseMayAdvanceClock ()) {
    return;
  }
  Current ().Clock.Advance (Current ().Clock.PauseStepNs);
}

VOID CpuBreakpoint (VOID) { Current ().ImageStopped ("breakpoint"); }

// The emulated debugger: in Continue mode it writes the counter at once, so
// the spin ends after one turn.
VOID CpuDeadLoop (volatile UINTN *Counter) {
  Current ().ImageStopped ("deadloop");
  *Counter = 1;
}

VOID MachineAssertRaised (const CHAR8 *FileName, UINT64 LineNumber, const CHAR8 *Description) {
  Current ().AssertionRaised (FileName, LineNumber, Description);
}
}
