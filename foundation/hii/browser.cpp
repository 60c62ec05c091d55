// The form browser's current answers: read and written as configuration
// strings, and read into a buffer store's block.
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// The browser, located on first use and kept; NULL while there is none.
EFI_FORM_BROWSER2_PROTOCOL *Browser () {
  if (mUefiFormBrowser2 == NULL &&
      EFI_ERROR (gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **) &mUefiFormBrowser2))) {
    mUefiFormBrowser2 = NULL;
  }
  return mUefiFormBrowser2;
}

// The header ConfigToBlock skips in front of the browser's answers, which
// come without one.
constexpr CHAR16 kDummyHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

}  // namespace

EFI_STRING HiiBrowserDataExchange (const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                   const EFI_STRING SetResultsData) {
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser = Browser ();
  if (FormBrowser == NULL) {
    return NULL;
  }
  if (SetResultsData != NULL) {
    UINTN Size = StrSize (SetResultsData);
    EFI_STATUS Status = FormBrowser->BrowserCallback (FormBrowser, &Size, SetResultsData, FALSE, VariableGuid,
                                                      VariableName);
    return EFI_ERROR (Status) ? NULL : SetResultsData;
  }
  UINTN Size = 0;
  CHAR16 Probe = u'\0';
  EFI_STATUS Status = FormBrowser->BrowserCallback (FormBrowser, &Size, &Probe, TRUE, VariableGuid, VariableName);
  if (Status == EFI_SUCCESS) {
    // No data: an empty string.
    return (EFI_STRING) PoolAllocZeroed (sizeof (CHAR16));
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  EFI_STRING Results = (EFI_STRING) PoolAllocZeroed (Size);
  if (Results == NULL) {
    return NULL;
  }
  Status = FormBrowser->BrowserCallback (FormBrowser, &Size, Results, TRUE, VariableGuid, VariableName);
  if (EFI_ERROR (Status)) {
    PoolFree (Results);
    return NULL;
  }
  return Results;
}

BOOLEAN HiiBrowserBlockRead (const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                             UINT8 *Block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = HiiConfigRoutingGet ();
  if (Routing == NULL) {
    return FALSE;
  }
  EFI_STRING Results = HiiBrowserDataExchange (VariableGuid, VariableName, NULL);
  if (Results == NULL) {
    return FALSE;
  }
  EFI_STRING Response = FormatAppend (NULL, u"%s&%s", kDummyHeader, Results);
  PoolFree (Results);
  if (Response == NULL) {
    return FALSE;
  }
  EFI_STRING Progress = NULL;
  EFI_STATUS Status = Routing->ConfigToBlock (Routing, Response, Block, &BlockSize, &Progress);
  PoolFree (Response);
  return !EFI_ERROR (Status);
}
