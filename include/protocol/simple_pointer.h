// The simple pointer protocol: relative movement and two buttons of a mouse
// or similar device, and the resolution that scales its counts.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID gEfiSimplePointerProtocolGuid = {
    0x31878C87, 0x0B75, 0x11D5, {0x9A, 0x4F, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_SIMPLE_POINTER_PROTOCOL;

#pragma pack(push, 1)
struct EFI_SIMPLE_POINTER_STATE {
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
#pragma pack(pop)
static_assert (sizeof (EFI_SIMPLE_POINTER_STATE) == 14);

// Counts per millimetre on each axis; 0 for an axis the device lacks.
struct EFI_SIMPLE_POINTER_MODE {
  UINT64 ResolutionX;
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
static_assert (sizeof (EFI_SIMPLE_POINTER_MODE) == 32);

typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_POINTER_RESET) (EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN ExtendedVerification);
// EFI_NOT_READY when nothing changed since the last call.
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_POINTER_GET_STATE) (EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                           EFI_SIMPLE_POINTER_STATE *State);

struct EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_SIMPLE_POINTER_RESET Reset;
  EFI_SIMPLE_POINTER_GET_STATE GetState;
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE *Mode;
};
static_assert (sizeof (EFI_SIMPLE_POINTER_PROTOCOL) == 32);
