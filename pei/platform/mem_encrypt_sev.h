// SEV queries of the PEI images: whether the guest runs with AMD SEV memory
// encryption and SEV-ES register encryption, and the encryption bit (the
// C-bit) as a page-table mask.  Each image decides once and remembers.
#pragma once

#include "uefi/types.h"

// The page the reset-time code fills before PEI.
#define SEV_WORK_AREA_ADDRESS         0x80B000
#define SEV_WORK_AREA_GUEST_TYPE      0x00  // UINT8: 1 = SEV guest
#define SEV_WORK_AREA_ENCRYPTION_MASK 0x14  // UINT64, valid for guest type 1
#define SEV_GUEST_TYPE_SEV            1

#define MSR_SEV_STATUS_ADDRESS  0xC0010131  // bit 0 SEV, bit 1 SEV-ES
#define MSR_SEV_ES_GHCB         0xC0010130
#define CPUID_SEV_LEAF          0x8000001F  // EAX bit 1 SEV, EBX bits 0-5 C-bit

// Bits of the encryption mask that a page-table entry can carry as the C-bit.
#define PAGE_TABLE_ENCRYPTION_BITS 0x000FFFFFC0000000ULL

BOOLEAN MemEncryptSevIsEnabled (VOID);
BOOLEAN SevEsIsActive (VOID);

// The C-bit as a mask: the work area's when it describes an SEV guest, the
// processor's C-bit position otherwise.
UINT64 SevGetEncryptionMask (VOID);

// The encryption mask limited to the page-table address bits; 0 when no
// usable mask exists.
UINT64 SevPageTableAddressMask (VOID);

// Forgets what this image decided, as a freshly loaded image would (tests
// that change the processor model between cases).
VOID SevResetCachedState (VOID);

// --- Page tables ------------------------------------------------------------
//
// Page-table entries hold the addresses this processor reaches the tables
// at: physical addresses in firmware, the emulated machine's host pointers
// on the host, where product code holds nothing else.

// The module name the page-table messages carry; each image defines it.
extern "C" const CHAR8 gEfiCallerBaseName[];

enum MEM_ENCRYPT_MODE { SevDecrypt, SevEncrypt };

// Clears (SevDecrypt) or sets (SevEncrypt) the C-bit of every page of
// [Physical, Physical + Length) in the 4-level tables at Cr3Base (0: the
// current CR3), splitting 1 GiB and 2 MiB pages that the range covers only
// in part.  CR0.WP is lifted for the edit; when it was set, the page-table
// pool is protected afterwards.  EFI_ACCESS_DENIED without a usable mask,
// EFI_NO_MAPPING when a level is not present (the walk stops there).
EFI_STATUS SetMemoryEncDec (UINT64 Cr3Base, UINT64 Physical, UINT64 Length, MEM_ENCRYPT_MODE Mode,
                            BOOLEAN CacheFlush);

// One zeroed page for page tables from the 2 MiB pools; NULL when no pool
// can be had.
VOID *AllocatePageTableMemory (UINTN Pages);

// Forgets the pool ring (tests that start a fresh PEI heap).
VOID SevResetPageTablePool (VOID);

// --- SEV-ES set-up ----------------------------------------------------------

// Configuration tokens the set-up writes (PEI local numbers).
#define PCD_TOKEN_GHCB_BASE    3
#define PCD_TOKEN_GHCB_SIZE    4
#define PCD_TOKEN_SEV_ES_ACTIVE 16

// Offset in a CPU's per-CPU variable page of its GHCB backup page address.
#define SEV_ES_PER_CPU_GHCB_BACKUP 0x18

// Boardinit's SEV-ES set-up for MaxCpuCount possible CPUs; returns at once
// unless SEV-ES is active.  Two reserved pages per CPU (its GHCB, decrypted,
// and its per-CPU variable page), a backup page per CPU, the GHCB MSR of
// this processor, and the GDT moved to RAM.  Failures are assertions.
VOID AmdSevEsInitialize (UINT32 MaxCpuCount);
