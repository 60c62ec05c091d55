/*
 * Probes the TPM's register block, settles which interface it speaks and gives both transports
 * their shared waits, locality requests and FIFO copies. TpmSettleInterfaceTokens stores the
 * probe's answer in tokens 8 and 9, which keep it for later callers, as nothing is cached here.
 * The masked register waits measure time on the ACPI timer, while the burst-count and CRB locality
 * polls count tries instead. TisWriteFifo and TisReadFifo move only as many bytes as
 * TisReadBurstCount last allowed, then ask again.
 */
#include "pei/tpm/tpm_registers.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/pcd_lib.h"

UINTN TpmRegister (UINTN Offset) { return kTpmBase + Offset; }

BOOLEAN TpmAbsent (VOID) { return MmioRead8 (TpmRegister (kTisAccess)) == 0xFF; }

TPM_INTERFACE_TYPE TpmProbeInterfaceType (VOID) {
  // An ID of 0x4011 gives CRB: the low byte is 0x11 and bit 14 is set. An ID of 0x2000 gives FIFO
  // only if bits 28 to 30 of the capability register hold 3; any other reading falls back to TIS.
  UINT32 InterfaceId = MmioRead32 (TpmRegister (kTisInterfaceId));
  if (((InterfaceId & 0xFF) == 0x11) && ((InterfaceId & (1u << 14)) != 0)) {
    return TpmInterfaceCrb;
  }
  if (((InterfaceId & 0xFF) == 0x00) && ((InterfaceId & (1u << 13)) != 0)) {
    UINT32 Capability = MmioRead32 (TpmRegister (kTisInterfaceCapability));
    if (((Capability >> 28) & 0x7) == 3) {
      return TpmInterfaceFifo;
    }
  }
  return TpmInterfaceTis;
}

UINT8 TpmCrbIdleBypass (VOID) { return (UINT8) ((MmioRead32 (TpmRegister (kTisInterfaceId)) >> 9) & 1); }

VOID TpmSettleInterfaceTokens (VOID) {
  if (PeiPcdGet8 (kPcdTpmInterfaceType) == TpmInterfaceUnknown) {
    // Absence has to be tested first: an all-ones ID matches neither pattern, so the probe alone
    // would call a missing TPM a TIS one.
    PeiPcdSet8 (kPcdTpmInterfaceType, TpmAbsent () ? (UINT8) TpmInterfaceNone : (UINT8) TpmProbeInterfaceType ());
  }
  if ((PeiPcdGet8 (kPcdTpmInterfaceType) == TpmInterfaceCrb) && (PeiPcdGet8 (kPcdCrbIdleBypass) == 0xFF)) {
    PeiPcdSet8 (kPcdCrbIdleBypass, TpmCrbIdleBypass ());
  }
}

namespace {

// The elapsed time is measured on the PM timer, not counted in polls: a
// slow register read makes the wait end no later than its time-out.
template <typename T, typename Reader>
EFI_STATUS WaitBits (Reader Read, T BitSet, T BitClear, UINTN TimeOut) {
  // Whole seconds and the remainder are converted separately, keeping the products small; 750000
  // becomes 0 plus three quarters of the timer's frequency.
  UINT64 Limit = (UINT64) (TimeOut / 1000000) * ACPI_TIMER_FREQUENCY +
                 (UINT64) (TimeOut % 1000000) * ACPI_TIMER_FREQUENCY / 1000000;
  UINT64 Elapsed = 0;
  UINT32 Last = AcpiTimerRead ();
  for (;;) {
    T Value = Read ();
    if (((Value & BitSet) == BitSet) && ((Value & BitClear) == 0)) {
      return EFI_SUCCESS;
    }
    // Tested after the register read, so even a zero time-out gets one look and bits that settle
    // during the last delay still count.
    if (Elapsed >= Limit) {
      return EFI_TIMEOUT;
    }
    DelayThirtyMicroseconds ();
    UINT32 Now = AcpiTimerRead ();
    // The mask makes the difference right across a counter wrap, and summing the steps lets a wait
    // outlast the counter's period, provided one pass is shorter than that.
    Elapsed += (Now - Last) & ACPI_TIMER_COUNT_MASK;
    Last = Now;
  }
}

}  // namespace

EFI_STATUS TisWaitRegisterBits8 (UINTN Register, UINT8 BitSet, UINT8 BitClear, UINTN TimeOut) {
  return WaitBits<UINT8> ([Register] { return MmioRead8 (Register); }, BitSet, BitClear, TimeOut);
}

EFI_STATUS TisWaitRegisterBits32 (UINTN Register, UINT32 BitSet, UINT32 BitClear, UINTN TimeOut) {
  return WaitBits<UINT32> ([Register] { return MmioRead32 (Register); }, BitSet, BitClear, TimeOut);
}

EFI_STATUS TisRequestUseTpm (UINTN Base) {
  if (Base == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (MmioRead8 (Base + kTisAccess) == 0xFF) {
    return EFI_NOT_FOUND;
  }
  MmioWrite8 (Base + kTisAccess, kTisAccessRequestUse);
  return TisWaitRegisterBits8 (Base + kTisAccess, kTisAccessValid | kTisAccessActiveLocality, 0, kTisTimeoutA);
}

EFI_STATUS TisReadBurstCount (UINT16 *BurstCount) {
  for (UINTN Try = 0; Try < kTpmPollTries; Try++) {
    UINT8 Low = MmioRead8 (TpmRegister (kTisBurstCount));
    UINT8 High = MmioRead8 (TpmRegister (kTisBurstCount + 1));
    *BurstCount = (UINT16) ((High << 8) | Low);
    if (*BurstCount != 0) {
      return EFI_SUCCESS;
    }
    DelayThirtyMicroseconds ();
  }
  return EFI_TIMEOUT;
}

BOOLEAN CrbRequestLocality (VOID) {
  MmioWrite32 (TpmRegister (kCrbLocalityControl), 1);
  for (UINTN Try = 0; Try < kTpmPollTries; Try++) {
    if ((MmioRead32 (TpmRegister (kCrbLocalityStatus)) & 1) != 0) {
      return TRUE;
    }
    DelayThirtyMicroseconds ();
  }
  return FALSE;
}

VOID TpmDumpBytes (const CHAR8 *Title, const UINT8 *Bytes, UINTN Size, BOOLEAN Abridge) {
  DEBUG ((DEBUG_VERBOSE, "%a", Title));
  if (Abridge && (Size > 256)) {
    for (UINTN Index = 0; Index < 64; Index++) {
      DEBUG ((DEBUG_VERBOSE, "%02x ", Bytes[Index]));
    }
    DEBUG ((DEBUG_VERBOSE, "...... "));
    for (UINTN Index = Size - 32; Index < Size; Index++) {
      DEBUG ((DEBUG_VERBOSE, "%02x ", Bytes[Index]));
    }
  } else {
    for (UINTN Index = 0; Index < Size; Index++) {
      DEBUG ((DEBUG_VERBOSE, "%02x ", Bytes[Index]));
    }
  }
  DEBUG ((DEBUG_VERBOSE, "\n"));
}

EFI_STATUS TisWriteFifo (const UINT8 *Bytes, UINTN Size) {
  UINTN Index = 0;
  while (Index < Size) {
    UINT16 Burst = 0;
    if (EFI_ERROR (TisReadBurstCount (&Burst))) {
      return EFI_DEVICE_ERROR;
    }
    // A burst of 32 with 34 bytes to send writes 32, polls for a new count, then writes the last
    // 2.
    for (; (Burst > 0) && (Index < Size); Burst--) {
      MmioWrite8 (TpmRegister (kTisDataFifo), Bytes[Index++]);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS TisReadFifo (UINT8 *Bytes, UINTN Size) {
  UINTN Index = 0;
  while (Index < Size) {
    UINT16 Burst = 0;
    if (EFI_ERROR (TisReadBurstCount (&Burst))) {
      return EFI_DEVICE_ERROR;
    }
    for (; (Burst > 0) && (Index < Size); Burst--) {
      Bytes[Index++] = MmioRead8 (TpmRegister (kTisDataFifo));
    }
  }
  return EFI_SUCCESS;
}
