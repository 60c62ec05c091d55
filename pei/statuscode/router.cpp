// Handler tables are GUID HOBs of 64 slots each, walked in HOB-list order;
// a new table is added only when every existing one is full.
#include "pei/statuscode/router.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"

namespace {

EFI_PEI_RSC_HANDLER_PPI mRscHandlerPpi = {SignalhubRegister, SignalhubUnregister};
EFI_PEI_PROGRESS_CODE_PPI mStatusCodePpi = {SignalhubReportStatusCode};

EFI_PEI_PPI_DESCRIPTOR mRscHandlerPpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             &gEfiPeiRscHandlerPpiGuid, &mRscHandlerPpi};
EFI_PEI_PPI_DESCRIPTOR mStatusCodePpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             &gEfiPeiStatusCodePpiGuid, &mStatusCodePpi};

STATUS_CODE_HANDLER_TABLE *TableOf (VOID *Hob) {
  return (STATUS_CODE_HANDLER_TABLE *) ((UINT8 *) Hob + sizeof (EFI_HOB_GUID_TYPE));
}

// The next table after Hob (the first when Hob is NULL), or NULL.
VOID *NextTableHob (VOID *Hob) {
  if (Hob == NULL) {
    return PeiHobFirstGuid (&gStatusCodeHandlerTableHobGuid);
  }
  VOID *After = (UINT8 *) Hob + ((EFI_HOB_GENERIC_HEADER *) Hob)->HobLength;
  return PeiHobNextGuid (&gStatusCodeHandlerTableHobGuid, After);
}

// A new, empty table; NULL when the HOB list has no room for it, which is
// no assertion: the handler is refused, reports go on.
STATUS_CODE_HANDLER_TABLE *CreateTable () {
  EFI_HOB_GUID_TYPE *Hob = NULL;
  if (EFI_ERROR (PeiLibCreateHob (EFI_HOB_TYPE_GUID_EXTENSION,
                                  (UINT16) (sizeof (EFI_HOB_GUID_TYPE) + sizeof (STATUS_CODE_HANDLER_TABLE)),
                                  (VOID **) &Hob)) ||
      (Hob == NULL)) {
    return NULL;
  }
  MemCopy (&Hob->Name, &gStatusCodeHandlerTableHobGuid, sizeof (EFI_GUID));
  auto *Table = (STATUS_CODE_HANDLER_TABLE *) (Hob + 1);
  Table->NumberOfEntries = 0;
  return Table;
}

// Slots in use of a table; the count is kept in memory anyone may write,
// so it never reaches past the array.
UINTN UsedSlots (const STATUS_CODE_HANDLER_TABLE *Table) {
  return (Table->NumberOfEntries < STATUS_CODE_HANDLER_TABLE_SLOTS) ? (UINTN) Table->NumberOfEntries
                                                                    : STATUS_CODE_HANDLER_TABLE_SLOTS;
}

}  // namespace

EFI_STATUS EFIAPI SignalhubRegister (EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Address = (UINT64) (UINTN) Callback;
  STATUS_CODE_HANDLER_TABLE *Offer = NULL;
  UINTN OfferIndex = 0;
  for (VOID *Hob = NextTableHob (NULL); Hob != NULL; Hob = NextTableHob (Hob)) {
    STATUS_CODE_HANDLER_TABLE *Table = TableOf (Hob);
    UINTN Used = UsedSlots (Table);
    for (UINTN Index = 0; Index < Used; Index++) {
      if (Table->Handler[Index] == Address) {
        return EFI_ALREADY_STARTED;
      }
      if ((Offer == NULL) && (Used == STATUS_CODE_HANDLER_TABLE_SLOTS) && (Table->Handler[Index] == 0)) {
        Offer = Table;
        OfferIndex = Index;
      }
    }
    if ((Offer == NULL) && (Used < STATUS_CODE_HANDLER_TABLE_SLOTS)) {
      Offer = Table;
      OfferIndex = Used;
    }
  }
  if (Offer == NULL) {
    Offer = CreateTable ();
    if (Offer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    OfferIndex = 0;
  }
  Offer->Handler[OfferIndex] = Address;
  if (OfferIndex == Offer->NumberOfEntries) {
    Offer->NumberOfEntries++;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalhubUnregister (EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Address = (UINT64) (UINTN) Callback;
  for (VOID *Hob = NextTableHob (NULL); Hob != NULL; Hob = NextTableHob (Hob)) {
    STATUS_CODE_HANDLER_TABLE *Table = TableOf (Hob);
    UINTN Used = UsedSlots (Table);
    for (UINTN Index = 0; Index < Used; Index++) {
      if (Table->Handler[Index] == Address) {
        Table->Handler[Index] = 0;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SignalhubReportStatusCode (const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                             const EFI_STATUS_CODE_DATA *Data) {
  // A handler that reports a code itself is dispatched again, on purpose:
  // its report reaches every handler like any other.
  for (VOID *Hob = NextTableHob (NULL); Hob != NULL; Hob = NextTableHob (Hob)) {
    STATUS_CODE_HANDLER_TABLE *Table = TableOf (Hob);
    for (UINTN Index = 0; Index < UsedSlots (Table); Index++) {
      if (Table->Handler[Index] != 0) {
        auto Handler = (EFI_PEI_RSC_HANDLER_CALLBACK) (UINTN) Table->Handler[Index];
        Handler (PeiServices, Type, Value, Instance, CallerId, Data);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalhubPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  // Without room for the first table Register makes one when it can.
  (VOID) CreateTable ();

  EFI_STATUS Status = (*PeiServices)->InstallPpi (PeiServices, &mRscHandlerPpiList);
  ASSERT_EFI_ERROR (Status);

  EFI_PEI_PPI_DESCRIPTOR *Old = NULL;
  VOID *OldPpi = NULL;
  Status = (*PeiServices)->LocatePpi (PeiServices, &gEfiPeiStatusCodePpiGuid, 0, &Old, &OldPpi);
  if (!EFI_ERROR (Status)) {
    Status = (*PeiServices)->ReInstallPpi (PeiServices, Old, &mStatusCodePpiList);
  } else {
    Status = (*PeiServices)->InstallPpi (PeiServices, &mStatusCodePpiList);
  }
  ASSERT_EFI_ERROR (Status);
  return EFI_SUCCESS;
}
