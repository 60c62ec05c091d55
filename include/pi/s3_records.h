// The records the S3 resume path reads and writes: the lock-box page the
// previous boot filled, the ACPI S3 context and boot-script executor
// variable saved in its boxes, the resume state handed to the boot-script
// executor, the SMM S3 resume state, and the ACPI FACS with the waking
// vectors.  Everything but the resume state is written outside this phase
// (by the previous boot, and the FACS by the operating system too), so its
// readers check every address and length.
#pragma once

#include "uefi/types.h"

// The lock-box page, reserved by the platform module.
#define LOCK_BOX_AREA_BASE        0x806000u
#define LOCK_BOX_AREA_SIZE        0x1000u
#define LOCK_BOX_AREA_SIGNATURE   0x5347424Cu  // 'LBGS'
#define LOCK_BOX_HEADER_SIZE      12u
#define LOCK_BOX_RECORDS_END      0x806FDCu    // 92 records of 44 bytes
#define LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE 0x1ull

#define FACS_SIGNATURE            0x53434146u  // 'FACS'
#define FACS_FLAG_64BIT_WAKE_SUPPORTED  0x02u
#define FACS_OSPM_FLAG_64BIT_WAKE       0x01u

#pragma pack(push, 1)
struct LOCK_BOX_RECORD {
  EFI_GUID Guid;
  UINT64 OrigAddress;  // where the data belongs
  UINT64 CopyAddress;  // the saved copy
  UINT32 Size;         // 0 ends the table
  UINT64 Attributes;
};

struct ACPI_S3_CONTEXT {
  UINT64 AcpiFacsTable;
  UINT64 IdtrProfile;
  UINT64 S3NvsPageTableAddress;
  UINT64 BootScriptStackBase;
  UINT64 BootScriptStackSize;
  UINT64 S3DebugBufferAddress;
};

struct BOOT_SCRIPT_EXECUTOR_VARIABLE {
  UINT64 BootScriptExecutorEntrypoint;
};

struct PEI_S3_RESUME_IDTR {
  UINT16 Limit;
  UINT64 Base;
};

// Handed to the boot-script executor, which returns through
// ReturnEntryPoint on ReturnStackPointer with (S3 context, this record).
struct PEI_S3_RESUME_STATE {
  UINT16 ReturnCs;
  UINT64 ReturnStatus;         // written by the executor
  UINT64 ReturnEntryPoint;
  UINT64 ReturnStackPointer;
  UINT64 AsmTransferControl;   // written by the executor: enters a 16-bit waking vector
  PEI_S3_RESUME_IDTR Idtr;
};

struct SMM_S3_RESUME_STATE {
  UINT64 Signature;            // "SMMS3_32" or "SMMS3_64"
  UINT64 SmmS3ResumeEntryPoint;
  UINT64 SmmS3StackBase;
  UINT64 SmmS3StackSize;
  UINT64 SmmS3Cr0;
  UINT64 SmmS3Cr3;
  UINT64 SmmS3Cr4;
  UINT16 ReturnCs;
  UINT64 ReturnEntryPoint;
  UINT64 ReturnContext1;
  UINT64 ReturnContext2;
  UINT64 ReturnStackPointer;
  UINT64 Smst;
};

struct ACPI_FACS {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
#pragma pack(pop)

static_assert (sizeof (LOCK_BOX_RECORD) == 44);
static_assert ((LOCK_BOX_RECORDS_END - LOCK_BOX_AREA_BASE - LOCK_BOX_HEADER_SIZE) == 92 * sizeof (LOCK_BOX_RECORD));
static_assert (sizeof (ACPI_S3_CONTEXT) == 48);
static_assert (sizeof (PEI_S3_RESUME_STATE) == 44);
static_assert (OFFSET_OF (PEI_S3_RESUME_STATE, AsmTransferControl) == 26);
static_assert (OFFSET_OF (PEI_S3_RESUME_STATE, Idtr) == 34);
static_assert (sizeof (SMM_S3_RESUME_STATE) == 98);
static_assert (OFFSET_OF (SMM_S3_RESUME_STATE, ReturnEntryPoint) == 58);
static_assert (sizeof (ACPI_FACS) == 64);
static_assert (OFFSET_OF (ACPI_FACS, XFirmwareWakingVector) == 24);
static_assert (OFFSET_OF (ACPI_FACS, OspmFlags) == 36);

// The lock boxes of the S3 resume path.  The first also names the SMRAM
// descriptor GUID HOB.
inline constexpr EFI_GUID gEfiAcpiVariableGuid = {0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};
inline constexpr EFI_GUID gEfiAcpiS3ContextGuid = {0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}};
inline constexpr EFI_GUID gEfiBootScriptExecutorVariableGuid = {0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}};
inline constexpr EFI_GUID gEfiBootScriptExecutorContextGuid = {0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}};
