// The handler keeps no pointer to its ring: the HOB list moves into
// permanent memory during PEI, so the ring is looked up on every report.
#include "pei/statuscode/memory_record.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"

namespace {

struct STATUS_CODE_RING {
  MEMORY_STATUSCODE_PACKET_HEADER Header;
  MEMORY_STATUSCODE_RECORD Record[MEMORY_STATUS_CODE_RECORDS];
};

STATUS_CODE_RING *FindRing () {
  VOID *Hob = PeiHobFirstGuid (&gMemoryStatusCodeRecordGuid);
  if ((Hob == NULL) || (((EFI_HOB_GENERIC_HEADER *) Hob)->HobLength < kMemoryStatusCodeRingHobLength)) {
    return NULL;
  }
  return (STATUS_CODE_RING *) ((UINT8 *) Hob + sizeof (EFI_HOB_GUID_TYPE));
}

}  // namespace

EFI_STATUS EFIAPI RecordStatusCodeInMemory (const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                            EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                            const EFI_STATUS_CODE_DATA *Data) {
  STATUS_CODE_RING *R = FindRing ();
  if (R == NULL) {
    return EFI_SUCCESS;
  }
  // The header lies in memory anyone may write: an index or a count past
  // the records starts the ring over rather than writing beyond it.
  UINT32 Max = R->Header.MaxRecordsNumber;
  if ((Max == 0) || (Max > MEMORY_STATUS_CODE_RECORDS)) {
    Max = MEMORY_STATUS_CODE_RECORDS;
  }
  if (R->Header.RecordIndex >= Max) {
    R->Header.RecordIndex = 0;
  }
  MEMORY_STATUSCODE_RECORD &Slot = R->Record[R->Header.RecordIndex];
  Slot.CodeType = CodeType;
  Slot.Value = Value;
  Slot.Instance = Instance;
  R->Header.RecordIndex++;
  if (R->Header.RecordIndex >= Max) {
    R->Header.PacketIndex++;
    R->Header.RecordIndex = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalsinkPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_RSC_HANDLER_PPI *Rsc = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi (PeiServices, &gEfiPeiRscHandlerPpiGuid, 0, NULL, (VOID **) &Rsc);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Without room for the ring nothing is registered: a handler without its
  // ring would only look for it on every report.
  EFI_HOB_GUID_TYPE *Hob = NULL;
  Status = PeiLibCreateHob (EFI_HOB_TYPE_GUID_EXTENSION, kMemoryStatusCodeRingHobLength, (VOID **) &Hob);
  if (EFI_ERROR (Status) || (Hob == NULL)) {
    DEBUG ((DEBUG_ERROR, "Signalsink: no room for the status-code ring\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy (&Hob->Name, &gMemoryStatusCodeRecordGuid, sizeof (EFI_GUID));
  auto *R = (STATUS_CODE_RING *) (Hob + 1);
  MemZero (R, kMemoryStatusCodeRingHobLength - sizeof (EFI_HOB_GUID_TYPE));
  R->Header.MaxRecordsNumber = MEMORY_STATUS_CODE_RECORDS;

  Status = Rsc->Register (RecordStatusCodeInMemory);
  ASSERT_EFI_ERROR (Status);
  return Status;
}
