// Wakepath: the S3 resume module.  On a normal boot it only installs the S3
// resume PPI; on a resume the DXE IPL calls the PPI, which restores the lock
// boxes the previous boot filled, hands over to SMM where the platform has
// it, runs the saved boot script through the boot-script executor and
// enters the operating system's waking vector from the FACS.
//
// The module may run in place from flash, so it keeps no writable globals:
// its state travels in arguments, on the stack and in PEI pool.
//
// Everything the previous boot left (the lock-box page, the records it
// points to, the S3 context, the FACS) lies in memory the operating system
// could write, so every address and length is checked before it is used,
// and each refusal names its reason (WAKEPATH_REFUSAL) in one debug line.
#pragma once

#include "base/hw.h"
#include "pi/hob.h"
#include "pi/pei_services.h"
#include "pi/ppi/s3_resume.h"
#include "pi/s3_records.h"

// Why a record or address left by the previous boot was refused.
enum class WAKEPATH_REFUSAL : UINT8 {
  None,
  NoLockBoxSignature,      // the lock-box page lost its signature
  RecordSizeTooLarge,      // a box larger than any this path saves
  CopyWraps,               // the saved copy's range wraps the address space
  CopyAbove4Gb,            // the saved copy lies beyond the identity-mapped 4 GiB
  TargetWraps,             // the in-place target's range wraps
  TargetAbove4Gb,          // the in-place target lies beyond 4 GiB
  TargetInLockBoxArea,     // restoring would overwrite the lock-box records
  TargetInPeiFixedAreas,   // ... the page tables, SEV work area or temporary RAM
  TargetInPeiMemory,       // ... the memory this PEI phase runs in
  TargetInFirmwareOrMmio,  // ... the firmware device or the fixed MMIO window
  AddressZero,             // the S3 context or executor variable address is 0
  AddressAbove4Gb,         // a record read through an address beyond 4 GiB
  BootScriptStackBad,      // the executor's stack is empty, wraps or lies beyond 4 GiB
  FacsMissing,
  FacsBadSignature,
  FacsNoWakingVector,
  WakingVectorAbove4Gb,    // a 32-bit waking vector that 32-bit code cannot reach
  NoTransferRoutine,       // the executor left no routine for a 16-bit vector
};

// The reason's name, for debug lines and tests.
const CHAR8 *WakepathRefusalName (WAKEPATH_REFUSAL Reason);

// Largest lock box restored: far above what the resume path saves, far
// below what would let a box sweep across memory.
#define WAKEPATH_LOCK_BOX_MAX_SIZE 0x1000000u

// Status code values of the module (progress and error).
#define WAKEPATH_CODE_BOOT_SCRIPT_FAILED  0x03031003u
#define WAKEPATH_CODE_NO_WAKING_VECTOR    0x03031004u
#define WAKEPATH_CODE_BOOT_SCRIPT         0x03031005u
#define WAKEPATH_CODE_RESUME_FAILED       0x03031005u
#define WAKEPATH_CODE_OS_WAKE             0x03031006u

// Selectors of the module's GDT.
#define WAKEPATH_CODE32_SELECTOR 0x10
#define WAKEPATH_DATA_SELECTOR   0x18
#define WAKEPATH_CODE16_SELECTOR 0x28
#define WAKEPATH_DATA16_SELECTOR 0x30
#define WAKEPATH_CODE64_SELECTOR 0x38

extern "C" EFI_STATUS EFIAPI WakepathEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

// Lock boxes ------------------------------------------------------------------

// Restores the box named Guid: into Buffer (*Length bytes; *Length becomes
// the box's size) or, with neither, in place at its original address.
// EFI_INVALID_PARAMETER when only one of Buffer and Length is given,
// EFI_NOT_FOUND without such a box, EFI_WRITE_PROTECTED for an in-place
// restore of a box not marked so, EFI_BUFFER_TOO_SMALL, and
// EFI_SECURITY_VIOLATION for a record refused by the checks.
EFI_STATUS RestoreLockBox (const EFI_GUID *Guid, VOID *Buffer, UINTN *Length);

// Restores every box marked restore-in-place, in table order.  A refused
// record is skipped with its debug line and makes the result
// EFI_SECURITY_VIOLATION; the others are still restored.
EFI_STATUS RestoreAllLockBoxInPlace (VOID);

// The check applied to each record before it is restored: the copy must be
// readable, and when InPlace the original address must be one the resume
// may write.
WAKEPATH_REFUSAL LockBoxRecordCheck (const LOCK_BOX_RECORD &Record, BOOLEAN InPlace);

// The resume ----------------------------------------------------------------

// The PPI member: restores and resumes; returns only when the resume cannot
// start (a box missing or refused), after its status code, so the DXE IPL
// can reset the machine.
EFI_STATUS EFIAPI S3RestoreConfig2 (EFI_PEI_S3_RESUME2_PPI *This);

// Sends a message of no data named Guid to MM, when the platform has the
// MM communication PPI.
VOID SignalGuidToMm (const EFI_GUID *Guid);

// Runs the boot script through the executor (entered on its own stack;
// it comes back through S3ResumeBootOs).  Context is the ACPI S3 context,
// Executor the executor variable.  Returns only when the executor returned
// instead, or could not be entered.
VOID EFIAPI S3ResumeExecuteBootScript (VOID *Context, VOID *Executor);

// Where the executor returns: loads the saved IDT, signals the end of the
// boot script and of PEI, and enters the waking vector in the mode it
// needs.  Returns only on the host when the run was stopped.
VOID EFIAPI S3ResumeBootOs (VOID *Context, VOID *ResumeState);

// Checks a read of Size bytes at the physical Address (below 4 GiB, no wrap).
WAKEPATH_REFUSAL WakepathReadableRange (UINT64 Address, UINT64 Size);

// Reports error Value with the major severity and stops the processor:
// nothing of the previous boot can be trusted further.  Returns only when
// the emulated machine lets a stopped image go on.
VOID WakepathStop (UINT32 Value);

// The module's GDT descriptor (9 entries, limit 0x47).
const IA32_DESCRIPTOR *WakepathGdtr (IA32_DESCRIPTOR *Gdtr);

// Moves every present gate of the IDT Idtr describes from code selector
// OldCs to NewCs; gates naming another selector are left as they are.
VOID WakepathRetargetGates (const IA32_DESCRIPTOR *Idtr, UINT16 OldCs, UINT16 NewCs);
