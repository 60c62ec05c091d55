// The new authorisation comes from the TPM's own generator, or when the TPM
// gives none from the processor's (RDRAND), never from timer readings,
// which would give it a few tens of bits of entropy.  It lives only on the
// stack, is never dumped, and is zeroed once sent.
#include "pei/tpm/trustboard.h"

#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"
#include "pei/tpm/tpm2_transport.h"
#include "pei/tpm/tpm_registers.h"
#include "pi/ppi/signals.h"
#include "pi/ppi/tpm.h"

namespace {

constexpr UINT32 kTpmRhPlatform = 0x4000000C;
constexpr UINT32 kTpmRsPw = 0x40000009;
constexpr UINTN kAuthMax = 64;
constexpr UINT32 kChangeAuthResponseMax = 147;

EFI_PEI_NOTIFY_DESCRIPTOR mEndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiEndOfPeiSignalPpiGuid,
    PlatformHierarchyEndOfPeiNotify};

// The authorisation's length: the largest digest of the TPM's banks, at
// least 20.  Asked on each change (once a boot): the module may run in place
// from flash, where it keeps no writable state.
UINT16 AuthSize () {
  UINT16 Length = 20;
  TPML_PCR_SELECTION Pcrs;
  if (EFI_ERROR (Tpm2GetCapabilityPcrs (&Pcrs))) {
    DEBUG ((DEBUG_ERROR, "Tpm2GetCapabilityPcrs fail!\n"));
    return Length;
  }
  DEBUG ((DEBUG_ERROR, "Tpm2GetCapabilityPcrs - %08x\n", Pcrs.count));
  for (UINT32 Bank = 0; Bank < Pcrs.count; Bank++) {
    DEBUG ((DEBUG_ERROR, "alg - %x\n", Pcrs.pcrSelections[Bank].hash));
    UINT16 Size = Tpm2DigestSize (Pcrs.pcrSelections[Bank].hash);
    if (Size > Length) {
      Length = Size;
    }
  }
  return Length;
}

EFI_STATUS HierarchyChangeAuth (const UINT8 *NewAuth, UINT16 NewAuthSize, UINT8 *Command, UINT8 *Response) {
  UINT32 Size = 10 + 4 + 4 + 9 + 2 + NewAuthSize;
  UINT8 *P = Command;
  TpmPutBe16 (P, 0x8002);
  TpmPutBe32 (P + 2, Size);
  TpmPutBe32 (P + 6, kTpmCcHierarchyChangeAuth);
  TpmPutBe32 (P + 10, kTpmRhPlatform);
  TpmPutBe32 (P + 14, 9);  // the authorisation area: one empty password session
  TpmPutBe32 (P + 18, kTpmRsPw);
  TpmPutBe16 (P + 22, 0);  // nonce
  P[24] = 0;               // attributes
  TpmPutBe16 (P + 25, 0);  // password
  TpmPutBe16 (P + 27, NewAuthSize);
  MemCopy (P + 29, NewAuth, NewAuthSize);

  UINT32 ResponseSize = kChangeAuthResponseMax;
  EFI_STATUS Status = Tpm2SubmitCommand (Size, Command, &ResponseSize, Response);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    DEBUG ((DEBUG_ERROR, "HierarchyChangeAuth: Failed ExecuteCommand: Buffer Too Small\r\n"));
    return Status;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (ResponseSize > kChangeAuthResponseMax) {
    DEBUG ((DEBUG_ERROR, "HierarchyChangeAuth: Failed ExecuteCommand: Buffer Too Small\r\n"));
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT32 HeaderSize = TpmBe32 (Response + 2);
  if (HeaderSize > kChangeAuthResponseMax) {
    DEBUG ((DEBUG_ERROR, "HierarchyChangeAuth: Response size too large! %d\r\n", HeaderSize));
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT32 Code = TpmBe32 (Response + 6);
  if (Code != 0) {
    DEBUG ((DEBUG_ERROR, "HierarchyChangeAuth: Response Code error! 0x%08x\r\n", Code));
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Tries per 64-bit value before the generator counts as failed: a healthy
// one is ready within a few (the vendors' guidance is ten).
constexpr UINTN kRdRandRetries = 10;

// Size bytes from RDRAND.  EFI_UNSUPPORTED without the instruction,
// EFI_DEVICE_ERROR when it stays unready; Buffer is zeroed then.
EFI_STATUS RdRandBytes (UINT8 *Buffer, UINTN Size) {
  UINT32 Ecx = 0;
  CpuIdEx (1, 0, NULL, NULL, &Ecx, NULL);
  if ((Ecx & (1u << 30)) == 0) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Offset = 0; Offset < Size; Offset += sizeof (UINT64)) {
    UINT64 Value = 0;
    BOOLEAN Ready = FALSE;
    for (UINTN Try = 0; Try < kRdRandRetries && !Ready; Try++) {
      Ready = CpuRdRand64 (&Value);
    }
    if (!Ready) {
      MemZero (Buffer, Size);
      return EFI_DEVICE_ERROR;
    }
    MemCopy (Buffer + Offset, &Value, Size - Offset < sizeof (Value) ? Size - Offset : sizeof (Value));
    Value = 0;
  }
  return EFI_SUCCESS;
}

// The random authorisation: the TPM's generator, else the processor's;
// each failure is said, and without either nothing is drawn.
EFI_STATUS DrawPlatformAuth (UINT8 *Auth, UINTN Size) {
  EFI_STATUS Status = Tpm2GetRandom (Auth, Size);
  if (!EFI_ERROR (Status)) {
    return EFI_SUCCESS;
  }
  DEBUG ((DEBUG_WARN, "Trustboard: no random value from the TPM - %r; trying RDRAND\n", Status));
  Status = RdRandBytes (Auth, Size);
  if (EFI_ERROR (Status)) {
    // No weaker source stands in: the hierarchy is left as the TPM has it.
    DEBUG ((DEBUG_ERROR, "Trustboard: no random value from RDRAND either - %r\n", Status));
  }
  return Status;
}

}  // namespace

EFI_STATUS RandomizePlatformAuth (VOID) {
  UINT16 Size = AuthSize ();
  UINT8 Auth[kAuthMax];
  UINT8 Command[221];
  UINT8 Response[kChangeAuthResponseMax];
  EFI_STATUS Status = DrawPlatformAuth (Auth, Size);
  if (!EFI_ERROR (Status)) {
    Status = HierarchyChangeAuth (Auth, Size, Command, Response);
  }
  MemZero (Command, sizeof (Command));
  MemZero (Response, sizeof (Response));
  MemZero (Auth, sizeof (Auth));
  DEBUG ((DEBUG_INFO, "Tpm2HierarchyChangeAuth Result: - %r\n", Status));
  return Status;
}

EFI_STATUS EFIAPI PlatformHierarchyEndOfPeiNotify (EFI_PEI_SERVICES **PeiServices,
                                                   EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  if ((PeiHobFirstGuid (&gTcgEventEntryHobGuid) != NULL) || (PeiHobFirstGuid (&gTcgEvent2EntryHobGuid) != NULL)) {
    (VOID) RandomizePlatformAuth ();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TrustboardEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  (VOID) AcpiTimerLibConstructor ();
  TpmSettleInterfaceTokens ();
  EFI_BOOT_MODE BootMode = 0;
  EFI_STATUS Status = PeiLibGetBootMode (&BootMode);
  ASSERT_EFI_ERROR (Status);
  if (BootMode != BOOT_ON_S3_RESUME) {
    return EFI_SUCCESS;
  }
  return PeiLibNotifyPpi (&mEndOfPeiNotify);
}
