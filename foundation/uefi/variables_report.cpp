// Variable writes whose failure is reported as a status code.  Apart from
// the reads, so an image that only reads variables reports nothing.
#include "foundation/base/memory.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// Extended data of a failed variable write, ahead of the name and the data.
#pragma pack(push, 1)
struct VARIABLE_FAILURE_RECORD {
  EFI_GUID VendorGuid;
  UINT64 NameSize;
  UINT64 DataSize;
  UINT64 SetStatus;
  UINT32 Attributes;
  UINT32 Pad;
};
#pragma pack(pop)
static_assert (sizeof (VARIABLE_FAILURE_RECORD) == 48);
static_assert (OFFSET_OF (VARIABLE_FAILURE_RECORD, NameSize) == 16);
static_assert (OFFSET_OF (VARIABLE_FAILURE_RECORD, SetStatus) == 32);
static_assert (OFFSET_OF (VARIABLE_FAILURE_RECORD, Attributes) == 40);

constexpr EFI_STATUS_CODE_VALUE kVariableWriteFailure = 0x03058002;
constexpr EFI_GUID kVariableFailureDataGuid = {0xF6EE6DBB, 0xD67F, 0x4EA0, {0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD}};

}  // namespace

EFI_STATUS VariableSetReportOnError (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                     const VOID *Data) {
  EFI_STATUS Status = gRT->SetVariable (Name, Guid, Attributes, DataSize, Data);
  if (!EFI_ERROR (Status) || !StatusCodeEnabled (EFI_ERROR_CODE)) {
    return Status;
  }
  // The record must fit one status-code header; the data is cut to fit, its
  // full size still stated.  A size the write refused (any size at all, with
  // or without data) must not make the copy below run past either buffer.
  UINTN NameSize = StrSize (Name);
  UINTN Room = STATUS_CODE_DATA_MAX - sizeof (VARIABLE_FAILURE_RECORD);
  if (NameSize > Room) {
    return Status;
  }
  UINTN DataCopied = (Data == NULL) ? 0 : (DataSize < Room - NameSize ? DataSize : Room - NameSize);
  UINTN RecordSize = sizeof (VARIABLE_FAILURE_RECORD) + NameSize + DataCopied;
  UINT8 *Record = (UINT8 *) PoolAlloc (RecordSize);
  if (Record == NULL) {
    return Status;
  }
  VARIABLE_FAILURE_RECORD Head = {*Guid, NameSize, DataSize, Status, Attributes, 0};
  MemCopy (Record, &Head, sizeof (Head));
  MemCopy (Record + sizeof (Head), Name, NameSize);
  if (DataCopied != 0) {
    MemCopy (Record + sizeof (Head) + NameSize, Data, DataCopied);
  }
  StatusCodeReportEx (EFI_ERROR_CODE, kVariableWriteFailure, 0, NULL, &kVariableFailureDataGuid, Record, RecordSize);
  PoolFree (Record);
  return Status;
}
