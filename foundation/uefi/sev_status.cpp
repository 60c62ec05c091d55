// Whether this DXE image runs in an SEV guest: decided once per image and
// remembered, for the code that programs DMA.
//
// As in the string-I/O check, the maximum extended leaf is compared unsigned,
// so a processor without extended leaves never reaches the SEV leaf or MSR.
#include "foundation/uefi/uefi_lib.h"

#include "base/hw.h"
#include "foundation/base/io_fifo.h"

// Configuration token of the page-table encryption mask (64-bit).
#define PCD_TOKEN_PTE_ENCRYPTION_MASK 5

static BOOLEAN mSevStatusChecked;
static BOOLEAN mSevEnabled;

BOOLEAN SevStatusProbe (VOID) {
  if (mSevStatusChecked) {
    return mSevEnabled;
  }
  BOOLEAN ReadStatus = FALSE;
  if (LibPcdGet64 (PCD_TOKEN_PTE_ENCRYPTION_MASK) != 0) {
    ReadStatus = TRUE;
  } else {
    UINT32 Eax = 0;
    CpuIdEx (CPUID_EXTENDED_FUNCTION, 0, &Eax, NULL, NULL, NULL);
    if (Eax >= CPUID_MEMORY_ENCRYPTION) {
      CpuIdEx (CPUID_MEMORY_ENCRYPTION, 0, &Eax, NULL, NULL, NULL);
      ReadStatus = (BOOLEAN) ((Eax & 0x2) != 0);
    }
  }
  if (ReadStatus) {
    mSevEnabled = (BOOLEAN) ((MsrRead (MSR_SEV_STATUS) & 0x1) != 0);
  }
  mSevStatusChecked = TRUE;
  return mSevEnabled;
}
