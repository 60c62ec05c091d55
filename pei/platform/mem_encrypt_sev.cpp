// SEV status and encryption mask, read once per image from the work area
// the reset-time code left, the processor's SEV leaf and the status MSR.
#include "pei/platform/mem_encrypt_sev.h"

#include "base/hw.h"
#include "foundation/base/memory.h"

namespace {

BOOLEAN mSevStatusRead;
BOOLEAN mSevEnabled;
BOOLEAN mSevEsEnabled;
BOOLEAN mEncryptionMaskKnown;
UINT64 mEncryptionMask;

// The work area's guest type and mask, copied out (the page is plain RAM,
// but not necessarily aligned for a host type).
VOID ReadWorkArea (UINT8 *GuestType, UINT64 *Mask) {
  const UINT8 *Area = static_cast<const UINT8 *> (PhysicalAddressPointer (SEV_WORK_AREA_ADDRESS));
  *GuestType = Area[SEV_WORK_AREA_GUEST_TYPE];
  MemCopy (Mask, Area + SEV_WORK_AREA_ENCRYPTION_MASK, sizeof (*Mask));
}

VOID ReadSevStatus (VOID) {
  UINT8 GuestType;
  UINT64 Mask;
  ReadWorkArea (&GuestType, &Mask);
  BOOLEAN ReadMsr = FALSE;
  if (GuestType == SEV_GUEST_TYPE_SEV && Mask != 0) {
    ReadMsr = TRUE;
  } else {
    // The extended-leaf maximum is compared unsigned: a processor without
    // the SEV leaf never reaches the MSR, which would fault there.
    UINT32 MaxLeaf = 0;
    CpuIdEx (0x80000000, 0, &MaxLeaf, NULL, NULL, NULL);
    if (MaxLeaf > 0x8000001E) {
      UINT32 Eax = 0;
      CpuIdEx (CPUID_SEV_LEAF, 0, &Eax, NULL, NULL, NULL);
      ReadMsr = (BOOLEAN) ((Eax & 0x2) != 0);
    }
  }
  if (ReadMsr) {
    UINT64 Status = MsrRead (MSR_SEV_STATUS_ADDRESS);
    mSevEnabled = (BOOLEAN) ((Status & 0x1) != 0);
    mSevEsEnabled = (BOOLEAN) ((Status & 0x2) != 0);
  }
  mSevStatusRead = TRUE;
}

}  // namespace

BOOLEAN MemEncryptSevIsEnabled (VOID) {
  if (!mSevStatusRead) {
    ReadSevStatus ();
  }
  return mSevEnabled;
}

BOOLEAN SevEsIsActive (VOID) {
  if (!mSevStatusRead) {
    ReadSevStatus ();
  }
  return mSevEsEnabled;
}

UINT64 SevGetEncryptionMask (VOID) {
  if (!mEncryptionMaskKnown) {
    UINT8 GuestType;
    UINT64 Mask;
    ReadWorkArea (&GuestType, &Mask);
    if (GuestType == SEV_GUEST_TYPE_SEV) {
      mEncryptionMask = Mask;
    } else {
      UINT32 Ebx = 0;
      CpuIdEx (CPUID_SEV_LEAF, 0, NULL, &Ebx, NULL, NULL);
      mEncryptionMask = 1ULL << (Ebx & 0x3F);
    }
    mEncryptionMaskKnown = TRUE;
  }
  return mEncryptionMask;
}

UINT64 SevPageTableAddressMask (VOID) { return SevGetEncryptionMask () & PAGE_TABLE_ENCRYPTION_BITS; }

VOID SevResetCachedState (VOID) {
  mSevStatusRead = FALSE;
  mSevEnabled = FALSE;
  mSevEsEnabled = FALSE;
  mEncryptionMaskKnown = FALSE;
  mEncryptionMask = 0;
}
