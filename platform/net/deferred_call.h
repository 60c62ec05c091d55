// The emulated platform's deferred-call service (DEFERRED_CALL_PROTOCOL):
// one first-in first-out queue per task priority level.  DispatchCalls runs
// every queued call at or above the caller's level, highest level first and
// each at its own level, including calls queued while it runs, until none
// is left at or above that level.
//
// The service reaches the task priority only through the boot services'
// RaiseTPL and RestoreTPL, as a firmware driver would.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "protocol/deferred_call.h"
#include "uefi/uefi.h"

namespace platform {

class DeferredCalls {
 public:
  explicit DeferredCalls (EFI_BOOT_SERVICES *BootServices);

  // The protocol table to install; its members find this object again.
  DEFERRED_CALL_PROTOCOL *Protocol () { return &Record.Interface; }
  // The service behind a table that Protocol () handed out (for tests that
  // located it).
  static DeferredCalls *From (DEFERRED_CALL_PROTOCOL *Interface) {
    return reinterpret_cast<ProtocolRecord *> (Interface)->Owner;
  }

  EFI_STATUS QueueCall (EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context);
  EFI_STATUS DispatchCalls ();

  // Observation for tests: calls still queued at a level.
  size_t Pending (EFI_TPL Tpl) const { return Tpl <= TPL_HIGH_LEVEL ? Queues[Tpl].size () : 0; }

  // Every call run so far, in order, with the level it ran at.
  struct Ran {
    DEFERRED_PROCEDURE Procedure;
    VOID *Context;
    EFI_TPL Tpl;
  };
  std::vector<Ran> History;

 private:
  struct Call {
    DEFERRED_PROCEDURE Procedure;
    VOID *Context;
  };
  // The interface first, so a member's This pointer leads back here.
  struct ProtocolRecord {
    DEFERRED_CALL_PROTOCOL Interface;
    DeferredCalls *Owner;
  };

  static EFI_STATUS EFIAPI ProtocolQueueCall (DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                                             DEFERRED_PROCEDURE Procedure, VOID *Context);
  static EFI_STATUS EFIAPI ProtocolDispatchCalls (DEFERRED_CALL_PROTOCOL *This);

  EFI_TPL CurrentTpl ();
  bool PopHighest (EFI_TPL Floor, Call &Next, EFI_TPL &Level);

  EFI_BOOT_SERVICES *Bs;
  ProtocolRecord Record;
  std::array<std::deque<Call>, TPL_HIGH_LEVEL + 1> Queues;
};

}  // namespace platform
