// The form browser 2 protocol: showing forms, and the browser's current
// answers of a variable store.
#pragma once

#include "protocol/hii_config_access.h"

// Gives a caller one table of two services: showing forms, and exchanging the answers the browser
// currently holds for a variable store. The forward declaration lets the function types take the
// table that in turn holds pointers of those types.
struct EFI_FORM_BROWSER2_PROTOCOL;

// Bounds count text columns and rows, not pixels.
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert (sizeof (EFI_SCREEN_DESCRIPTOR) == 32);

typedef EFI_STATUS (EFIAPI *EFI_SEND_FORM2) (const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                             UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                             const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                             EFI_BROWSER_ACTION_REQUEST *ActionRequest);
// RetrieveData picks the direction: TRUE copies answers out to ResultsData, FALSE feeds
// ResultsData in.
typedef EFI_STATUS (EFIAPI *EFI_BROWSER_CALLBACK2) (const EFI_FORM_BROWSER2_PROTOCOL *This,
                                                    UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                                    BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                                    const CHAR16 *VariableName);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
static_assert (sizeof (EFI_FORM_BROWSER2_PROTOCOL) == 16);
