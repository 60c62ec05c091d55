// Test support for the network support library: every test of this
// executable starts on a fresh emulated machine (its processor side and its
// DXE side), with the library's image globals pointing at the machine's
// tables as at image entry.  Pool accounting and allocation failures are
// the machine's own.
#pragma once

#include "platform/dxe/firmware.h"

namespace netlib_test {

// The machine the running test started on.
dxe::Firmware &Machine ();

// Pool blocks currently allocated.
long LivePoolBlocks ();

// Lets the next Count allocations succeed and fails every one after; a
// negative Count stops injecting.
void FailPoolAfter (long Count);

}  // namespace netlib_test
