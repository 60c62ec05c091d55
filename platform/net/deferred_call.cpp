// Deferred calls of the emulated platform.
#include "platform/net/deferred_call.h"

namespace platform {

DeferredCalls::DeferredCalls (EFI_BOOT_SERVICES *BootServices) : Bs (BootServices) {
  Record.Interface.QueueCall = ProtocolQueueCall;
  Record.Interface.DispatchCalls = ProtocolDispatchCalls;
  Record.Owner = this;
}

EFI_STATUS EFIAPI DeferredCalls::ProtocolQueueCall (DEFERRED_CALL_PROTOCOL *This, EFI_TPL Tpl,
                                                   DEFERRED_PROCEDURE Procedure, VOID *Context) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<ProtocolRecord *> (This)->Owner->QueueCall (Tpl, Procedure, Context);
}

EFI_STATUS EFIAPI DeferredCalls::ProtocolDispatchCalls (DEFERRED_CALL_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<ProtocolRecord *> (This)->Owner->DispatchCalls ();
}

// The caller's level: raising to the top returns it.
EFI_TPL DeferredCalls::CurrentTpl () {
  EFI_TPL Old = Bs->RaiseTPL (TPL_HIGH_LEVEL);
  Bs->RestoreTPL (Old);
  return Old;
}

EFI_STATUS DeferredCalls::QueueCall (EFI_TPL Tpl, DEFERRED_PROCEDURE Procedure, VOID *Context) {
  if ((Procedure == nullptr) || (Tpl < TPL_APPLICATION) || (Tpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The queues are shared with notify functions: change them at the top
  // level only.
  EFI_TPL Old = Bs->RaiseTPL (TPL_HIGH_LEVEL);
  Queues[Tpl].push_back ({Procedure, Context});
  Bs->RestoreTPL (Old);
  return EFI_SUCCESS;
}

// Takes the oldest call of the highest non-empty level at or above Floor.
bool DeferredCalls::PopHighest (EFI_TPL Floor, Call &Next, EFI_TPL &Level) {
  EFI_TPL Old = Bs->RaiseTPL (TPL_HIGH_LEVEL);
  bool Found = false;
  for (EFI_TPL Tpl = TPL_HIGH_LEVEL; Tpl >= Floor && !Found; Tpl--) {
    if (!Queues[Tpl].empty ()) {
      Next = Queues[Tpl].front ();
      Queues[Tpl].pop_front ();
      Level = Tpl;
      Found = true;
    }
    if (Tpl == 0) {
      break;
    }
  }
  Bs->RestoreTPL (Old);
  return Found;
}

EFI_STATUS DeferredCalls::DispatchCalls () {
  EFI_TPL Floor = CurrentTpl ();
  bool Ran = false;
  Call Next;
  EFI_TPL Level;
  // Looking from the top again after every call lets calls queued by a
  // procedure at a higher level run before older ones at lower levels.
  while (PopHighest (Floor, Next, Level)) {
    EFI_TPL Old = Bs->RaiseTPL (Level);
    History.push_back ({Next.Procedure, Next.Context, Level});
    Next.Procedure (Next.Context);
    Bs->RestoreTPL (Old);
    Ran = true;
  }
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace platform
