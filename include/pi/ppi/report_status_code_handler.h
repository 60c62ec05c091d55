// Registration of status-code handlers in PEI, and the GUID HOB that keeps
// the registered handlers so that they reach the later phases.
#pragma once

#include "pi/pei_services.h"

typedef EFI_STATUS (EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK) (const EFI_PEI_SERVICES **PeiServices,
                                                          EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                          UINT32 Instance, const EFI_GUID *CallerId,
                                                          const EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS (EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER) (EFI_PEI_RSC_HANDLER_CALLBACK Callback);
typedef EFI_STATUS (EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER) (EFI_PEI_RSC_HANDLER_CALLBACK Callback);

#pragma pack(push, 1)
struct EFI_PEI_RSC_HANDLER_PPI {
  EFI_PEI_RSC_HANDLER_REGISTER Register;
  EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
};

#define STATUS_CODE_HANDLER_TABLE_SLOTS 64

// Data of one handler-table HOB: the slots in use at the front (emptied
// ones included), then the handler addresses, 0 for an empty slot.
struct STATUS_CODE_HANDLER_TABLE {
  UINT64 NumberOfEntries;
  UINT64 Handler[STATUS_CODE_HANDLER_TABLE_SLOTS];
};
#pragma pack(pop)
static_assert (sizeof (EFI_PEI_RSC_HANDLER_PPI) == 16);
static_assert (sizeof (STATUS_CODE_HANDLER_TABLE) == 520);
static_assert (offsetof (STATUS_CODE_HANDLER_TABLE, Handler) == 8);

inline constexpr EFI_GUID gEfiPeiRscHandlerPpiGuid = {0x0065D394, 0x9951, 0x4144, {0x82, 0xA3, 0x0A, 0xFC, 0x8F, 0x4D, 0x47, 0x83}};
inline constexpr EFI_GUID gStatusCodeHandlerTableHobGuid = {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};
