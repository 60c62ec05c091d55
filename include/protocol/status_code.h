// Status-code reporting: the runtime protocol, the code types and the
// extended-data header.
#pragma once

#include "uefi/types.h"

// Describes the single-function interface through which code reports progress, errors and debug
// events, each as a type, a value and optional extended data.
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

#define EFI_STATUS_CODE_TYPE_MASK 0x000000FF
#define EFI_PROGRESS_CODE         0x00000001
#define EFI_ERROR_CODE            0x00000002
#define EFI_DEBUG_CODE            0x00000003

#define EFI_STATUS_CODE_SEVERITY_MASK 0xFF000000
// Severity sits in the top byte and combines with the code type in the low byte: a major error is
// 0x80000000 | 0x02 = 0x80000002.
#define EFI_ERROR_MINOR               0x40000000
#define EFI_ERROR_MAJOR               0x80000000
#define EFI_ERROR_UNRECOVERED         0x90000000
#define EFI_ERROR_UNCONTAINED         0xA0000000

#pragma pack(push, 1)
struct EFI_STATUS_CODE_DATA {
  // HeaderSize covers this header, 20 bytes; Size counts just the data after it.
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
#pragma pack(pop)
static_assert (sizeof (EFI_STATUS_CODE_DATA) == 20);

typedef EFI_STATUS (EFIAPI *EFI_REPORT_STATUS_CODE) (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                     UINT32 Instance, const EFI_GUID *CallerId,
                                                     EFI_STATUS_CODE_DATA *Data);

#pragma pack(push, 1)
struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
#pragma pack(pop)
static_assert (sizeof (EFI_STATUS_CODE_PROTOCOL) == 8);
