// A PEI core stand-in for the boot test that faults at once: it reads a
// non-canonical address, so the processor raises a general-protection
// fault with an error code, which the SEC's exception reporting must name
// with the faulting instruction's address.
#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "pi/sec_handoff.h"

extern "C" VOID EFIAPI SecFaultProbeEntry (const EFI_SEC_PEI_HAND_OFF *, const EFI_PEI_PPI_DESCRIPTOR *) {
  DEBUG ((DEBUG_INFO, "SEC fault probe: reading a non-canonical address\n"));
  (VOID) * (volatile UINT64 *) 0x8000000000000000ULL;
  for (;;) {
    CpuHalt ();
  }
}
