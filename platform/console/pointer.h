// A simple pointer (a mouse) for tests: the states a test queues are handed
// out one GetState at a time, and the resolution is the test's to choose,
// an axis the device lacks included (resolution 0).
#pragma once

#include <deque>

#include "platform/dxe/firmware.h"
#include "protocol/simple_pointer.h"

namespace console {

class Pointer {
 public:
  Pointer ();
  // Installs the protocol on Handle (a new handle when it is null).
  EFI_STATUS Install (dxe::Firmware &Fw, EFI_HANDLE Handle = nullptr);

  // Injecting: one state per GetState; with none queued GetState answers
  // EFI_NOT_READY.
  void InjectState (const EFI_SIMPLE_POINTER_STATE &State) { States.push_back (State); }
  // Observing.
  size_t GetStateCalls = 0;

  struct Device {
    alignas (8) EFI_SIMPLE_POINTER_PROTOCOL Protocol;
    Pointer *Owner;
  };
  Device Record{};
  EFI_SIMPLE_POINTER_MODE Mode{};
  std::deque<EFI_SIMPLE_POINTER_STATE> States;
};

}  // namespace console
