// The TPM 2.0 command transport over the TIS/FIFO and CRB interfaces, and
// the TPM 2.0 commands the PEI modules send through it.
#pragma once

#include "uefi/types.h"

inline constexpr UINT32 kTpmCcHierarchyChangeAuth = 0x129;
inline constexpr UINT32 kTpmCcGetCapability = 0x17A;
inline constexpr UINT32 kTpmCcGetRandom = 0x17B;

// Sends Command through the interface of token 8. *ResponseSize: in, the
// buffer's size; out, the response's.
EFI_STATUS Tpm2SubmitCommand (UINT32 CommandSize, const UINT8 *Command, UINT32 *ResponseSize, UINT8 *Response);
EFI_STATUS Tpm2TisTpmCommand (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize);
EFI_STATUS PtpCrbTpmCommand (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize);

#define TPM2_MAX_PCR_BANKS 5
#define TPM2_PCR_SELECT_MAX 3

#pragma pack(push, 1)
struct TPMS_PCR_SELECTION {
  UINT16 hash;
  UINT8 sizeofSelect;
  UINT8 pcrSelect[TPM2_PCR_SELECT_MAX];
};
struct TPML_PCR_SELECTION {
  UINT32 count;
  TPMS_PCR_SELECTION pcrSelections[TPM2_MAX_PCR_BANKS];
};
#pragma pack(pop)
static_assert (sizeof (TPMS_PCR_SELECTION) == 6);
static_assert (sizeof (TPML_PCR_SELECTION) == 34);

EFI_STATUS Tpm2GetCapabilityPcrs (TPML_PCR_SELECTION *Pcrs);

// Size random bytes from the TPM's own generator.
EFI_STATUS Tpm2GetRandom (UINT8 *Buffer, UINTN Size);

// The digest size of a hash algorithm identifier (20 for any unknown one).
UINT16 Tpm2DigestSize (UINT16 HashAlgorithm);
