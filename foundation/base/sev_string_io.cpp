// Whether string port instructions must be unrolled in this guest.
//
// The maximum extended leaf is compared unsigned: a hypervisor reporting a
// value below 0x80000000 has no extended leaves at all, and asking leaf
// 0x8000001F or the SEV status MSR on such a processor reads undefined data
// or faults.
#include "foundation/base/io_fifo.h"

#include "base/hw.h"

BOOLEAN SevStringIoMustUnroll (VOID) {
  UINT32 Eax = 0;
  UINT32 Ecx = 0;

  CpuIdEx (CPUID_VERSION_INFO, 0, NULL, NULL, &Ecx, NULL);
  if ((Ecx & 0x80000000U) == 0) {
    return FALSE;  // not under a hypervisor
  }
  CpuIdEx (CPUID_EXTENDED_FUNCTION, 0, &Eax, NULL, NULL, NULL);
  if (Eax < CPUID_MEMORY_ENCRYPTION) {
    return FALSE;
  }
  CpuIdEx (CPUID_MEMORY_ENCRYPTION, 0, &Eax, NULL, NULL, NULL);
  if ((Eax & 0x2) == 0) {
    return FALSE;  // SEV not supported
  }
  // SEV active and SEV-ES not: an SEV-ES guest's #VC handler does emulate
  // the string forms.
  return (BOOLEAN) ((MsrRead (MSR_SEV_STATUS) & 0x3) == 0x1);
}
