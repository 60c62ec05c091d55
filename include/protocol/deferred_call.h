// The platform's deferred-call service: network completions queue their
// real work at a task priority level, and DispatchCalls runs every queued
// call at or above the current level, each at its own level.
#pragma once

#include "uefi/types.h"

inline constexpr EFI_GUID gDeferredCallProtocolGuid = {0x480F8AE9, 0x0C46, 0x4AA9, {0xBC, 0x89, 0xDB, 0x9F, 0xBA, 0x61, 0x98, 0x06}};

struct DEFERRED_CALL_PROTOCOL;

typedef VOID (EFIAPI *DEFERRED_PROCEDURE) (VOID *Context);

// INVALID_PARAMETER without a procedure or for a level outside
// TPL_APPLICATION..TPL_HIGH_LEVEL; OUT_OF_RESOURCES when the call cannot be
// recorded.
typedef EFI_STATUS (EFIAPI *DEFERRED_CALL_QUEUE) (DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                                                 DEFERRED_PROCEDURE Procedure, VOID *Context);

// SUCCESS when at least one call ran, NOT_FOUND when none was due.
typedef EFI_STATUS (EFIAPI *DEFERRED_CALL_DISPATCH) (DEFERRED_CALL_PROTOCOL *This);

#pragma pack(push, 1)
struct DEFERRED_CALL_PROTOCOL {
  DEFERRED_CALL_QUEUE QueueCall;
  DEFERRED_CALL_DISPATCH DispatchCalls;
};
#pragma pack(pop)
static_assert (sizeof (DEFERRED_CALL_PROTOCOL) == 16);
