// The deferred-call wrappers every network image uses: link-layer and child
// completions queue their real work through QueueDeferredCall, and each
// driver calls DispatchDeferredCalls right after the operations that may
// have queued some, so the work has run before the operation returns.
#pragma once

#include "protocol/deferred_call.h"
#include "uefi/types.h"

// Locates the platform's deferred-call service for this image; called at
// image entry.  A missing service is an assertion.
EFI_STATUS DeferredCallLibStart (VOID);

// QueueCall of the service; NOT_READY before DeferredCallLibStart found it.
EFI_STATUS QueueDeferredCall (EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context);

// DispatchCalls of the service; NOT_READY before DeferredCallLibStart.
EFI_STATUS DispatchDeferredCalls (VOID);
