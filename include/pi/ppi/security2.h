// The platform's verdict on a module before it is dispatched.
#pragma once

#include "pi/pei_services.h"

// Defines a one-function interface that takes a file's authentication status, with handles for the
// file and its firmware volume, and answers in two ways: through the returned EFI_STATUS and
// through the BOOLEAN that DeferExecution points to.
struct EFI_PEI_SECURITY2_PPI;
typedef EFI_STATUS (EFIAPI *EFI_PEI_SECURITY_AUTHENTICATION_STATE) (const EFI_PEI_SERVICES **PeiServices,
                                                                   const EFI_PEI_SECURITY2_PPI *This,
                                                                   UINT32 AuthenticationStatus,
                                                                   EFI_PEI_FV_HANDLE FvHandle,
                                                                   EFI_PEI_FILE_HANDLE FileHandle,
                                                                   BOOLEAN *DeferExecution);

#pragma pack(push, 1)
// Completes the type declared above, which the function type needs for its This parameter.
struct EFI_PEI_SECURITY2_PPI {
  EFI_PEI_SECURITY_AUTHENTICATION_STATE AuthenticationState;
};
#pragma pack(pop)

inline constexpr EFI_GUID gEfiPeiSecurity2PpiGuid = {0xDCD0BE23, 0x9586, 0x40F4, {0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE}};
