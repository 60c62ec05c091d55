// The service-binding shape shared by every network service: create and
// destroy a child handle that carries the service's protocol.  Each service
// publishes it under its own GUID.
#pragma once

#include "uefi/types.h"

struct EFI_SERVICE_BINDING_PROTOCOL;

// *ChildHandle NULL creates a new handle; otherwise the protocol is added to
// the handle given.
typedef EFI_STATUS (EFIAPI *EFI_SERVICE_BINDING_CREATE_CHILD) (EFI_SERVICE_BINDING_PROTOCOL *This,
                                                              EFI_HANDLE *ChildHandle);
typedef EFI_STATUS (EFIAPI *EFI_SERVICE_BINDING_DESTROY_CHILD) (EFI_SERVICE_BINDING_PROTOCOL *This,
                                                               EFI_HANDLE ChildHandle);

#pragma pack(push, 1)
struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_SERVICE_BINDING_CREATE_CHILD CreateChild;
  EFI_SERVICE_BINDING_DESTROY_CHILD DestroyChild;
};
#pragma pack(pop)
static_assert (sizeof (EFI_SERVICE_BINDING_PROTOCOL) == 16);
