// The test pointer's protocol members.
#include "platform/console/pointer.h"

namespace console {

namespace {

// Callers hold only the protocol pointer; the cast leads back to the Pointer and its queue because
// Protocol is Device's first member, and must stay first.
Pointer &Of (EFI_SIMPLE_POINTER_PROTOCOL *This) { return *reinterpret_cast<Pointer::Device *> (This)->Owner; }

EFI_STATUS EFIAPI PointerReset (EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN) {
  // Drops queued states but leaves GetStateCalls running.
  Of (This).States.clear ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PointerGetState (EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State) {
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Pointer &P = Of (This);
  // Counted before the queue check, so polls answered EFI_NOT_READY count too.
  ++P.GetStateCalls;
  if (P.States.empty ()) {
    return EFI_NOT_READY;
  }
  *State = P.States.front ();
  P.States.pop_front ();
  return EFI_SUCCESS;
}

}  // namespace

Pointer::Pointer () {
  Mode.ResolutionX = 1;
  Mode.ResolutionY = 1;
  Mode.LeftButton = TRUE;
  Mode.RightButton = TRUE;
  Record.Protocol.Reset = PointerReset;
  Record.Protocol.GetState = PointerGetState;
  // Mode and Owner are addresses within this object; a copy would still point at the original.
  Record.Protocol.Mode = &Mode;
  Record.Owner = this;
}

// The installed interface is part of this object, which must outlive it.
EFI_STATUS Pointer::Install (dxe::Firmware &Fw, EFI_HANDLE Handle) {
  return Fw.BootServices.InstallMultipleProtocolInterfaces (&Handle, &gEfiSimplePointerProtocolGuid, &Record.Protocol,
                                                            nullptr);
}

}  // namespace console
