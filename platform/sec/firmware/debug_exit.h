// Ends a QEMU run through its isa-debug-exit device with a status the boot
// test reads (see sec_layout.h); halts where the device is missing.
#pragma once

#include "base/hw.h"
#include "platform/sec/firmware/sec_layout.h"

[[noreturn]] inline VOID SecDebugExit (UINT8 Code) {
  PortWrite8 (SEC_DEBUG_EXIT_PORT, Code);
  for (;;) {
    CpuDisableInterrupts ();
    CpuHalt ();
  }
}
