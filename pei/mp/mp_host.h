// Host build only: what stands in for the AP start-up code.  In firmware
// the start-up code is the bytes the SIPI runs; on the host each processor
// is a thread of the emulated machine, which calls this instead.
#pragma once

#include "uefi/types.h"

// Run by the emulated machine on an AP's thread when a start-up IPI names
// the page at BufferAddress: if the page begins with the real start-up code
// it does what that code does (the 16- and 32-bit steps on the thread's
// registers, the index or the APIC ID lookup, the BIST below the stack top)
// and enters the AP routine of the exchange block, never returning.  FALSE
// at once when the page holds something else.
extern "C" BOOLEAN EFIAPI ApStartupHostEntry (UINT64 BufferAddress, UINT32 Bist);

