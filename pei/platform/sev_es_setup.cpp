// The SEV-ES set-up: per-CPU GHCB pages shared with the hypervisor, their
// backups for nested #VC, the tokens that publish them, this processor's
// GHCB MSR, and a copy of the GDT in RAM (the one the SEC left may lie in
// flash).
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/pcd_lib.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "pei/platform/platform_tokens.h"

namespace {

// Prepares the guest when SEV-ES is active and otherwise changes nothing. One reserved block holds
// two pages per processor: the even page is the GHCB, shared with the hypervisor, and the odd page
// keeps its encryption and stores the address of that processor's backup page. The block is
// published through tokens before the first GHCB goes into the MSR, and the GDT moves last. A
// failed allocation ends the set-up at that point.
constexpr UINTN kPageSize = 0x1000;

}  // namespace

VOID AmdSevEsInitialize (UINT32 MaxCpuCount) {
  if (!SevEsIsActive ()) {
    return;
  }
  PlatformTokenWriteCheck (PeiPcdSetBool (PCD_TOKEN_SEV_ES_ACTIVE, TRUE));

  // Four processors take eight pages, with processor N's GHCB at page 2N.
  UINTN GhcbPageCount = 2 * (UINTN) MaxCpuCount;
  UINT8 *GhcbBase = (UINT8 *) PeiPagesAllocType (EfiReservedMemoryType, GhcbPageCount);
  ASSERT_AS (GhcbBase != NULL, "GhcbBase != ((void *) 0)");
  if (GhcbBase == NULL) {
    return;
  }
  for (UINTN Page = 0; Page < GhcbPageCount; Page += 2) {
    EFI_STATUS DecryptStatus =
      SetMemoryEncDec (0, (UINT64) (UINTN) (GhcbBase + Page * kPageSize), kPageSize, SevDecrypt, TRUE);
    ASSERT_AS (!EFI_ERROR (DecryptStatus), "!(((INTN)(RETURN_STATUS)(DecryptStatus)) < 0)");
  }
  // Clearing has to follow the change to shared, because bytes written under the other encryption
  // setting read back as garbage. It also has to precede the backup addresses stored below, which
  // it would erase.
  MemZero (GhcbBase, GhcbPageCount * kPageSize);
  PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_GHCB_BASE, (UINT64) (UINTN) GhcbBase));
  PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_GHCB_SIZE, (UINT64) GhcbPageCount * kPageSize));
  DEBUG ((DEBUG_INFO, "SEV-ES is enabled, %lu GHCB pages allocated starting at 0x%p\n", (UINT64) GhcbPageCount,
          GhcbBase));

  UINT8 *BackupBase = (UINT8 *) PeiPagesAllocType (EfiBootServicesData, MaxCpuCount);
  ASSERT_AS (BackupBase != NULL, "GhcbBackupBase != ((void *) 0)");
  if (BackupBase == NULL) {
    return;
  }
  for (UINTN Cpu = 0; Cpu < MaxCpuCount; Cpu++) {
    UINT64 Backup = (UINT64) (UINTN) (BackupBase + Cpu * kPageSize);
    MemCopy (GhcbBase + (2 * Cpu + 1) * kPageSize + SEV_ES_PER_CPU_GHCB_BACKUP, &Backup, sizeof (Backup));
  }
  DEBUG ((DEBUG_INFO, "SEV-ES is enabled, %lu GHCB backup pages allocated starting at 0x%p\n", (UINT64) MaxCpuCount,
          BackupBase));

  MsrWrite (MSR_SEV_ES_GHCB, (UINT64) (UINTN) GhcbBase);

  IA32_DESCRIPTOR Gdtr;
  CpuReadGdtr (&Gdtr);
  // The limit is the last valid offset: 0x37 means 0x38 bytes, rounded up to one page.
  UINTN GdtSize = (UINTN) Gdtr.Limit + 1;
  VOID *Gdt = PeiPagesAllocType (EfiBootServicesData, (GdtSize + kPageSize - 1) / kPageSize);
  ASSERT_AS (Gdt != NULL, "Gdt != ((void *) 0)");
  if (Gdt == NULL) {
    return;
  }
  MemCopy (Gdt, (const VOID *) Gdtr.Base, GdtSize);
  Gdtr.Base = (UINTN) Gdt;
  CpuWriteGdtr (&Gdtr);
}
