// Status-code reporting through the firmware's status code runtime protocol.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/uefi/library_caches.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// Both switches are on in this build; progress codes are always reported.
constexpr BOOLEAN kReportErrorCodes = TRUE;
constexpr BOOLEAN kReportDebugCodes = TRUE;

// Extended data up to this size is built on the stack.
constexpr UINTN kStackDataLimit = 492;

constexpr EFI_STATUS_CODE_VALUE kBootFailureBase = 0x03050000;

}  // namespace

// Masks off the severity bits first, so an error code of any severity counts as an error, while
// severity bits alone leave type 0 and are refused.
BOOLEAN StatusCodeEnabled (EFI_STATUS_CODE_TYPE Type) {
  switch (Type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      return TRUE;
    case EFI_ERROR_CODE:
      return kReportErrorCodes;
    case EFI_DEBUG_CODE:
      return kReportDebugCodes;
    default:
      return FALSE;
  }
}

// Looks the protocol up on the first enabled report and caches it.
EFI_STATUS StatusCodeReportCore (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                 const EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  if (!StatusCodeEnabled (Type)) {
    return EFI_UNSUPPORTED;
  }
  if (mStatusCodeProtocol == NULL) {
    if (gBS == NULL || EFI_ERROR (gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, NULL,
                                                       (VOID **) &mStatusCodeProtocol))) {
      // Keeps the cache empty after a failure, so the next report searches again and can find a
      // protocol installed later.
      mStatusCodeProtocol = NULL;
      return EFI_UNSUPPORTED;
    }
  }
  return mStatusCodeProtocol->ReportStatusCode (Type, Value, Instance, CallerId, Data);
}

EFI_STATUS StatusCodeReportEx (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                               const EFI_GUID *CallerId, const EFI_GUID *ExtendedDataGuid, const VOID *ExtendedData,
                               UINTN ExtendedDataSize) {
  ASSERT_AS (!((ExtendedData == NULL) && (ExtendedDataSize != 0)),
             "!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))");
  ASSERT_AS (!((ExtendedData != NULL) && (ExtendedDataSize == 0)),
             "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))");
  // If execution continues past the first assertion, a size without data becomes 0 and nothing is
  // read through the null pointer.
  if (ExtendedData == NULL) {
    ExtendedDataSize = 0;
  }
  // The header's size field holds 16 bits.
  if (ExtendedDataSize > STATUS_CODE_DATA_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  // UINT64 elements keep the record aligned, and adding 7 rounds up: (20 + 492 + 7) / 8 gives 64
  // elements, or 512 bytes, exactly the header plus the stack limit.
  UINT64 Stack[(sizeof (EFI_STATUS_CODE_DATA) + kStackDataLimit + 7) / 8];
  EFI_STATUS_CODE_DATA *Data = (EFI_STATUS_CODE_DATA *) Stack;
  BOOLEAN FromPool = FALSE;
  if (ExtendedDataSize > kStackDataLimit) {
    if (gBS == NULL || gBS->AllocatePool == NULL || gBS->FreePool == NULL) {
      return EFI_UNSUPPORTED;
    }
    // Pool may not be taken above TPL_NOTIFY: learn the level by raising.
    EFI_TPL Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
    // Restores the level at once; only the old value that RaiseTPL returned is wanted.
    gBS->RestoreTPL (Tpl);
    if (Tpl > TPL_NOTIFY) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The sum cannot wrap, since the size was bounded above. On success Data points at the pool
    // block instead of the stack.
    if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, sizeof (EFI_STATUS_CODE_DATA) + ExtendedDataSize,
                                      (VOID **) &Data))) {
      return EFI_OUT_OF_RESOURCES;
    }
    FromPool = TRUE;
  }
  Data->HeaderSize = (UINT16) sizeof (EFI_STATUS_CODE_DATA);
  Data->Size = (UINT16) ExtendedDataSize;
  Data->Type = ExtendedDataGuid != NULL ? *ExtendedDataGuid : gEfiStatusCodeSpecificDataGuid;
  if (ExtendedDataSize != 0) {
    MemCopy (Data + 1, ExtendedData, ExtendedDataSize);
  }
  // The record lives only until this call returns: it is either on the stack or freed just below.
  EFI_STATUS Status = StatusCodeReportCore (Type, Value, Instance, CallerId != NULL ? CallerId : &gImageFileGuid, Data);
  if (FromPool) {
    gBS->FreePool (Data);
  }
  return Status;
}

// Sends no extended data and uses instance 0, with this image as the caller.
EFI_STATUS StatusCodeReport (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return StatusCodeReportCore (Type, Value, 0, &gImageFileGuid, NULL);
}

VOID BootLoadFailureReport (EFI_STATUS_CODE_VALUE ErrorCode, EFI_STATUS FailureStatus) {
  if (!StatusCodeEnabled (EFI_ERROR_CODE)) {
    return;
  }
  // A return-status record (header, alignment, status) less its header.
  UINT8 Data[12] = {0};
  // The status starts at offset 4 because the 20-byte header plus 4 bytes of padding puts it at
  // 24, a multiple of 8. The payload is therefore 4 + 8 = 12 bytes.
  MemCopy (Data + 4, &FailureStatus, sizeof (FailureStatus));
  // The error code is merged into the base value: 0x0007 gives 0x03050007.
  StatusCodeReportEx (EFI_ERROR_CODE | EFI_ERROR_MINOR, kBootFailureBase | ErrorCode, 0, NULL, NULL, Data,
                      sizeof (Data));
}
