// Driver binding: connecting drivers to controllers (recursively to the
// children they create) and disconnecting them again.
#include <algorithm>

#include "platform/dxe/services.h"
#include "protocol/driver_binding.h"

namespace dxe {

namespace {

// Matches drivers to controllers through the driver binding protocol, and undoes the match again.
// ConnectController has ConnectSingle offer the controller to the bindings in the order Candidates
// gives, then on request does the same for the handles Children finds. DisconnectController reads
// the open records the other way round, to learn which agents manage a controller and which
// children belong to each, and calls their Stop. The handle database in Firmware is the shared
// state. Driver calls may change it, so handles are copied into lists first and looked up again
// before use.
struct Binding {
  EFI_DRIVER_BINDING_PROTOCOL *Protocol;
  EFI_HANDLE Handle;
};

// Every driver binding, those the caller named first, then by version,
// highest first.
std::vector<Binding> Candidates (Firmware &Fw, EFI_HANDLE *DriverImageHandles) {
  std::vector<Binding> All;
  for (EFI_HANDLE Handle : Fw.AllHandles ()) {
    if (ProtocolEntry *Entry = static_cast<HandleRecord *> (Handle)->Find (gEfiDriverBindingProtocolGuid)) {
      All.push_back ({static_cast<EFI_DRIVER_BINDING_PROTOCOL *> (Entry->Interface), Handle});
    }
  }
  std::vector<Binding> Ordered;
  if (DriverImageHandles != nullptr) {
    for (EFI_HANDLE *Named = DriverImageHandles; *Named != nullptr; ++Named) {
      for (Binding &B : All) {
        if (B.Protocol != nullptr && (B.Protocol->ImageHandle == *Named || B.Handle == *Named)) {
          Ordered.push_back (B);
          // Clearing the pointer marks the binding as taken: one named twice, or by both its image
          // and its own handle, is listed once, and the pass over the rest skips it.
          B.Protocol = nullptr;
        }
      }
    }
  }
  std::vector<Binding> Rest;
  for (const Binding &B : All) {
    if (B.Protocol != nullptr) {
      Rest.push_back (B);
    }
  }
  // Versions are compared only among the bindings the caller did not name; the stable sort leaves
  // equal versions in handle order.
  std::stable_sort (Rest.begin (), Rest.end (),
                    [] (const Binding &A, const Binding &B) { return A.Protocol->Version > B.Protocol->Version; });
  Ordered.insert (Ordered.end (), Rest.begin (), Rest.end ());
  return Ordered;
}

// Handles opened BY_CHILD_CONTROLLER on one of the controller's protocols,
// by Agent when given.
std::vector<EFI_HANDLE> Children (Firmware &Fw, EFI_HANDLE Controller, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> List;
  HandleRecord *Record = Fw.Lookup (Controller);
  if (Record == nullptr) {
    return List;
  }
  for (const ProtocolEntry &Entry : Record->Protocols) {
    for (const OpenRecord &Open : Entry.Opens) {
      // A child can hold opens on several protocols of the controller; the search of List keeps it
      // from being handled twice.
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && (Agent == nullptr || Open.Agent == Agent) &&
          std::find (List.begin (), List.end (), Open.Controller) == List.end ()) {
        List.push_back (Open.Controller);
      }
    }
  }
  return List;
}

// Starts again from the first candidate after each driver that accepts, because a started driver
// may change what a better placed one supports. Each further round uses up one binding, so the
// loop ends.
EFI_STATUS ConnectSingle (Firmware &Fw, EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                          EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  std::vector<Binding> Drivers = Candidates (Fw, DriverImageHandles);
  bool Started = false;
  for (bool Found = true; Found;) {
    Found = false;
    for (Binding &B : Drivers) {
      // A driver started in an earlier round may have removed handles, so the binding's handle is
      // checked before its protocol is called.
      if (B.Protocol == nullptr || Fw.Lookup (B.Handle) == nullptr) {
        continue;
      }
      if (!EFI_ERROR (B.Protocol->Supported (B.Protocol, Controller, Remaining))) {
        EFI_DRIVER_BINDING_PROTOCOL *Driver = B.Protocol;
        // Used up before Start runs, so a driver whose Start fails is not asked again, while the
        // others still are.
        B.Protocol = nullptr;
        Found = true;
        if (!EFI_ERROR (Driver->Start (Driver, Controller, Remaining))) {
          Started = true;
        }
        break;
      }
    }
  }
  if (Started) {
    return EFI_SUCCESS;
  }
  // A remaining path that is just the end node counts as success even when no driver started.
  if (Remaining != nullptr && Remaining->Type == END_DEVICE_PATH_TYPE &&
      Remaining->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS EFIAPI ConnectController (EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  Firmware &Fw = Current ();
  if (Fw.Lookup (ControllerHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = ConnectSingle (Fw, ControllerHandle, DriverImageHandle, RemainingDevicePath);
  if (Recursive) {
    // Read after ConnectSingle so that new children are included. Their results do not change
    // Status, and the caller's driver list and remaining path are not passed down.
    for (EFI_HANDLE Child : Children (Fw, ControllerHandle, nullptr)) {
      if (Fw.Lookup (Child) != nullptr) {
        ConnectController (Child, nullptr, nullptr, TRUE);
      }
    }
  }
  return Status;
}

EFI_STATUS EFIAPI DisconnectController (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                        EFI_HANDLE ChildHandle) {
  Firmware &Fw = Current ();
  HandleRecord *Record = Fw.Lookup (ControllerHandle);
  if (Record == nullptr || (DriverImageHandle != nullptr && Fw.Lookup (DriverImageHandle) == nullptr) ||
      (ChildHandle != nullptr && Fw.Lookup (ChildHandle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The drivers managing the controller: agents of its by-driver opens.
  std::vector<EFI_HANDLE> Agents;
  // Agents are gathered before the first Stop, which may change the open records walked here.
  for (const ProtocolEntry &Entry : Record->Protocols) {
    for (const OpenRecord &Open : Entry.Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          std::find (Agents.begin (), Agents.end (), Open.Agent) == Agents.end ()) {
        Agents.push_back (Open.Agent);
      }
    }
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_HANDLE Agent : Agents) {
    HandleRecord *AgentRecord = Fw.Lookup (Agent);
    ProtocolEntry *Entry = AgentRecord ? AgentRecord->Find (gEfiDriverBindingProtocolGuid) : nullptr;
    if (Entry == nullptr) {
      continue;
    }
    auto *Driver = static_cast<EFI_DRIVER_BINDING_PROTOCOL *> (Entry->Interface);
    if (DriverImageHandle != nullptr && Agent != DriverImageHandle && Driver->ImageHandle != DriverImageHandle) {
      continue;
    }
    std::vector<EFI_HANDLE> Kids = Children (Fw, ControllerHandle, Agent);
    std::vector<EFI_HANDLE> ToStop;
    for (EFI_HANDLE Kid : Kids) {
      if (ChildHandle == nullptr || Kid == ChildHandle) {
        ToStop.push_back (Kid);
      }
    }
    // This driver has no such child, so it keeps the controller.
    if (ChildHandle != nullptr && ToStop.empty ()) {
      continue;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (!ToStop.empty ()) {
      Status = Driver->Stop (Driver, ControllerHandle, ToStop.size (), ToStop.data ());
    }
    // The controller itself is released once no child of the driver is left.
    if (!EFI_ERROR (Status) && (ChildHandle == nullptr || ToStop.size () == Kids.size ())) {
      // With three children and one named, 1 differs from 3 and the driver stays; if the named
      // child was its only one, the controller is released too.
      Status = Driver->Stop (Driver, ControllerHandle, 0, nullptr);
    }
    if (EFI_ERROR (Status)) {
      Result = EFI_DEVICE_ERROR;
    }
  }
  return Result;
}

}  // namespace dxe
