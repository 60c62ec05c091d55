// The S3 cycle under QEMU, as the DXE phase and the operating system would
// leave it for a resume: on a normal boot the DXE IPL stand-in fills the
// lock boxes, the ACPI S3 context, the FACS (its waking vector pointing at
// a test stub) and a boot script, then asks the chipset for S3.  On the
// resume the PEI path runs in the S3 boot mode; Wakepath restores the
// boxes, enters the boot-script executor here, and wakes the stub, which
// says on the debug port what state it found and ends the QEMU run.
//
// Everything lies at fixed places in low RAM below the SEC's areas, which
// neither the reset-time code nor the resume's PEI memory touches.
#pragma once

#include "uefi/types.h"

#define S3_FACS             0x10000
#define S3_CONTEXT          0x10100  // where the S3 context belongs; its copy follows
#define S3_CONTEXT_COPY     0x10200
#define S3_EXECUTOR         0x10300  // the executor variable; its copy follows
#define S3_EXECUTOR_COPY    0x10380
#define S3_ADDRESS_COPIES   0x10400  // the two 8-byte boxes holding those addresses
#define S3_BOOT_SCRIPT      0x11000
#define S3_BOOT_SCRIPT_MAX  0x1000
#define S3_MARKER_BOX       0x12000  // a box restored in place, scribbled over before the suspend
#define S3_MARKER_BOX_COPY  0x12100
#define S3_MARKER_BOX_SIZE  16
#define S3_SCRIPT_MARKER    0x12200  // written by the boot script
#define S3_SCRIPT_VALUE     0x5A5A1234
#define S3_EXECUTOR_STACK   0x20000
#define S3_EXECUTOR_STACK_SIZE 0x10000
#define S3_STUB_STACK_TOP   0x31000
#define S3_REAL_MODE_STUB   0x40000  // the 16-bit stub and the executor's real-mode thunk

// isa-debug-exit codes of the stub: status 35 when the state was right,
// 37 when it was not, 39 when the resume came back to the DXE IPL.
#define S3_EXIT_WAKE_OK     0x11
#define S3_EXIT_WAKE_WRONG  0x12
#define S3_EXIT_RESUME_FAILED 0x13

// The boot script: a header {Signature 'BSCR', Length (all bytes)} and
// records of S3_SCRIPT_RECORD_SIZE bytes {Opcode u8, Width u8 (1, 2, 4, 8),
// 6 reserved, Address u64, Value u64}.  Opcode 1 writes memory, 2 writes an
// I/O port, 0 ends the script.
#define S3_SCRIPT_SIGNATURE 0x52435342u
#define S3_SCRIPT_RECORD_SIZE 24
#define S3_SCRIPT_END       0
#define S3_SCRIPT_MEM_WRITE 1
#define S3_SCRIPT_IO_WRITE  2

// The waking mode the test asks for through fw_cfg "opt/vantor/s3-wake"
// ("64", "32" or "16"); without the file no S3 cycle is made.
enum class S3_WAKE_MODE { None, Wake64, Wake32, Wake16 };
S3_WAKE_MODE S3WakeModeRequested (VOID);

// Fills what the resume needs for Mode, and requests S3.  Returns only
// when the chipset did not suspend.
VOID S3PrepareAndSuspend (S3_WAKE_MODE Mode);

// The resume: calls the S3 resume PPI; returns when there is none (the
// boot then ends as a normal one) and ends the run when the PPI returned.
VOID S3ResumeFromDxeIpl (VOID);
