// Driver diagnostics, both versions: one RunDiagnostics member and the
// languages it answers in (ISO 639-2 codes run together for version 1,
// RFC 4646 codes separated by ";" for version 2).
#pragma once

#include "uefi/types.h"

enum EFI_DRIVER_DIAGNOSTIC_TYPE : UINT32 {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
};

struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS) (
    EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType, CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize,
    CHAR16 **Buffer);

#pragma pack(push, 1)
struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS RunDiagnostics;
  CHAR8 *SupportedLanguages;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DRIVER_DIAGNOSTICS_PROTOCOL) == 16);

typedef EFI_DRIVER_DIAGNOSTICS_PROTOCOL EFI_DRIVER_DIAGNOSTICS2_PROTOCOL;

inline constexpr EFI_GUID gEfiDriverDiagnosticsProtocolGuid = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiDriverDiagnostics2ProtocolGuid = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};
