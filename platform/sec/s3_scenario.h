// The S3 cycle under QEMU, as the DXE phase and the operating system would
// leave it for a resume: on a normal boot the DXE IPL stand-in fills the
// lock boxes, the ACPI S3 context, the FACS (its waking vector pointing at
// a test stub) and a boot script, then asks the chipset for S3.  On the
// resume the PEI path runs in the S3 boot mode; Wakepath restores the
// boxes, enters the boot-script executor here, and wakes the stub, which
// says on the debug port what state it found and ends the QEMU run.
//
// Everything lies at fixed places in low RAM below the SEC's areas, which
// neither the reset-time code nor the resume's PEI memory touches.  The
// emulated machine's stand-in (platform/sec/dxe_ipl.cpp) makes the same
// cycle with the same layout.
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
#define S3_MP_RECORD_SLOT   0x12300  // 8 bytes: the previous boot's MP data record (0: none)
#define S3_SCRIPT_VALUE     0x5A5A1234
#define S3_CMOS_INDEX       0x4E     // the CMOS byte the script writes
#define S3_CMOS_VALUE       0x77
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

// The waking mode asked for: on QEMU through fw_cfg "opt/vantor/s3-wake"
// ("64", "32" or "16"), on the emulated machine through the runner's --s3.
enum class S3_WAKE_MODE { None, Wake64, Wake32, Wake16 };

// What differs between the builds in what the previous boot leaves: the
// executor's entry and the waking vectors.
struct S3_SAVE_INPUT {
  UINT64 ExecutorEntry;
  UINT64 XWakingVector;      // 0 for a 16-bit vector
  UINT32 WakingVector;       // used when XWakingVector is 0
  BOOLEAN Ask64BitWake;      // the FACS flags asking for a 64-bit wake
  // Where the normal boot's MP data record is (its MP data HOB's value; 0
  // for none).  The platform keeps that memory over the suspend, and on
  // the resume the S3 MP record stand-in hands it to Corewake.
  UINT64 MpRecord;
};

// The value of the first MP data HOB in the HOB list at HobList (at most
// Limit bytes, walked through the bounded reader); 0 when there is none.
UINT64 S3MpRecordInHobList (const VOID *HobList, UINTN Limit);

// Fills the lock-box page, the boxes' data (the in-place ones scribbled
// over where they belong), the boot script and the FACS.  Memory is
// reached through PhysicalAddressPointer, so both builds share it.
VOID S3SaveForResume (const S3_SAVE_INPUT *Input);

// Why the executor refused the boot script.
enum class BOOT_SCRIPT_REFUSAL : UINT8 { None, BadHeader, BadLength, NoEndRecord, UnknownOpcode, BadWidth, BadAddress };
const CHAR8 *BootScriptRefusalName (BOOT_SCRIPT_REFUSAL Reason);

// Runs the boot script at S3_BOOT_SCRIPT: it lies in memory the operating
// system could write, so it is read through the bounded reader over its
// fixed area and each record is checked before it runs.  *Count is the
// number of records run.
BOOT_SCRIPT_REFUSAL S3RunBootScript (UINTN *Count);

// What a waking stub checks the resume left: the boot script's memory
// write and CMOS byte, and the in-place lock box.
VOID S3ResumeMarks (BOOLEAN *Script, BOOLEAN *Cmos, BOOLEAN *Box);

// The firmware stand-in's parts ---------------------------------------------

// The mode fw_cfg asks for.
S3_WAKE_MODE S3WakeModeRequested (VOID);

// Fills what the resume needs for Mode, and requests S3.  Returns only
// when the chipset did not suspend.
VOID S3PrepareAndSuspend (S3_WAKE_MODE Mode);

// The resume: calls the S3 resume PPI; returns when there is none (the
// boot then ends as a normal one) and ends the run when the PPI returned.
VOID S3ResumeFromDxeIpl (VOID);
