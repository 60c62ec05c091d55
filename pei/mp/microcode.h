// Processor microcode updates: the checks of one update in the published x86
// update format (48-byte header, data, optional extended signature table),
// the scan of a microcode region for the calling processor's best update,
// and loading it.
#pragma once

#include "uefi/types.h"

#define MICROCODE_HEADER_SIZE        48
#define MICROCODE_DEFAULT_DATA_SIZE  2000
#define MICROCODE_DEFAULT_TOTAL_SIZE 2048

#define MSR_IA32_PLATFORM_ID    0x17
#define MSR_IA32_BIOS_UPDT_TRIG 0x79
#define MSR_IA32_BIOS_SIGN_ID   0x8B

#pragma pack(push, 1)
struct CPU_MICROCODE_HEADER {
  UINT32 HeaderVersion;
  UINT32 UpdateRevision;
  UINT32 Date;
  UINT32 ProcessorSignature;
  UINT32 Checksum;
  UINT32 LoaderRevision;
  UINT32 ProcessorFlags;
  UINT32 DataSize;
  UINT32 TotalSize;
  UINT8 Reserved[12];
};
struct CPU_MICROCODE_EXTENDED_TABLE_HEADER {
  UINT32 ExtendedSignatureCount;
  UINT32 ExtendedChecksum;
  UINT8 Reserved[12];
};
struct CPU_MICROCODE_EXTENDED_TABLE {
  UINT32 ProcessorSignature;
  UINT32 ProcessorFlag;
  UINT32 ProcessorChecksum;
};
#pragma pack(pop)
static_assert (sizeof (CPU_MICROCODE_HEADER) == MICROCODE_HEADER_SIZE);
static_assert (sizeof (CPU_MICROCODE_EXTENDED_TABLE_HEADER) == 20);
static_assert (sizeof (CPU_MICROCODE_EXTENDED_TABLE) == 12);

// A processor as an update names it: CPUID 1 EAX and the platform ID (0-7).
struct EDKII_PEI_MICROCODE_CPU_ID {
  UINT32 ProcessorSignature;
  UINT8 PlatformId;
};

// Why CheckMicrocodeEntry refused an update (debug output only).
enum class MICROCODE_REFUSAL : UINT8 {
  None,
  TooShort,
  AddressWraps,
  HeaderVersion,
  LoaderRevision,
  NotNewer,
  DataSizeAlignment,
  TotalSizeAlignment,
  TotalPastRegion,
  DataPastTotal,
  Checksum,
  NoExtendedTable,
  ExtendedTableAlignment,
  ExtendedCountTooLarge,
  ExtendedChecksum,
  NoMatchingProcessor,
};

// TRUE when the Length bytes at Microcode begin with a well-formed update
// newer than MinimumRevision for one of the CpuIdCount processors (any
// processor when CpuIdCount is 0).  Why it was refused goes to *Reason when
// given.  The update is read only within Length bytes.
BOOLEAN CheckMicrocodeEntry (const CPU_MICROCODE_HEADER *Microcode, UINTN Length, UINT32 MinimumRevision,
                             const EDKII_PEI_MICROCODE_CPU_ID *CpuIds, UINTN CpuIdCount, BOOLEAN VerifyChecksum,
                             MICROCODE_REFUSAL *Reason = nullptr);

// The calling processor's signature and platform ID (the platform-ID MSR is
// not read on processors from AuthenticAMD).
VOID GetProcessorMicrocodeCpuId (EDKII_PEI_MICROCODE_CPU_ID *CpuId);

// The revision loaded on the calling processor.
UINT32 GetProcessorMicrocodeRevision (VOID);

// Loads Microcode on the calling processor.
VOID LoadMicrocode (const CPU_MICROCODE_HEADER *Microcode);

// A processor's microcode record.
struct MICROCODE_CPU_RECORD {
  EDKII_PEI_MICROCODE_CPU_ID Id;
  UINTN MicrocodeEntryAddr;   // 0 when no update was found
  UINT32 MicrocodeRevision;   // the revision loaded afterwards
};

// Finds and loads the best update in the region [PatchAddress, PatchAddress
// + PatchSize) for the calling processor (thread 0 of each core only), and
// fills Self.  Bsp is the boot processor's record, or NULL on the boot
// processor: an AP of the same kind takes the boot processor's update
// without scanning.
VOID MicrocodeDetect (UINTN PatchAddress, UINTN PatchSize, const MICROCODE_CPU_RECORD *Bsp, MICROCODE_CPU_RECORD *Self);
