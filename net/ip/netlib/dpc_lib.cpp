// Deferred-call wrappers over the platform's DEFERRED_CALL_PROTOCOL.
#include "net/ip/netlib/dpc_lib.h"

#include "net/ip/netlib/net_support.h"

namespace {

// One per image, found at entry.
DEFERRED_CALL_PROTOCOL *mDeferredCall = NULL;

}  // namespace

EFI_STATUS DeferredCallLibStart (VOID) {
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->LocateProtocol (&gDeferredCallProtocolGuid, NULL, &Interface);
  ASSERT_EFI_ERROR (Status);
  // A failed look-up leaves no pointer from an earlier start behind.
  mDeferredCall = EFI_ERROR (Status) ? NULL : (DEFERRED_CALL_PROTOCOL *) Interface;
  return Status;
}

EFI_STATUS QueueDeferredCall (EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context) {
  NET_CHECK (mDeferredCall != NULL, return EFI_NOT_READY);
  return mDeferredCall->QueueCall (mDeferredCall, Tpl, Procedure, Context);
}

EFI_STATUS DispatchDeferredCalls (VOID) {
  NET_CHECK (mDeferredCall != NULL, return EFI_NOT_READY);
  return mDeferredCall->DispatchCalls (mDeferredCall);
}
