// Protocol-notify events and the empty notify routine.
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"

EFI_EVENT ProtocolNotifyEventCreate (const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID *NotifyContext, VOID **Registration) {
  ASSERT_AS (Registration != NULL, "Registration != ((void *) 0)");
  if (Registration == NULL) {
    return NULL;
  }
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return NULL;
  }
  Status = gBS->RegisterProtocolNotify (ProtocolGuid, Event, Registration);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    // No installation would ever signal it.
    (VOID) gBS->CloseEvent (Event);
    return NULL;
  }
  // Once at once, for the interfaces installed before the registration.
  Status = gBS->SignalEvent (Event);
  ASSERT_EFI_ERROR (Status);
  return Event;
}

VOID EFIAPI EventNotifyNoop (EFI_EVENT Event, VOID *Context) {
}
