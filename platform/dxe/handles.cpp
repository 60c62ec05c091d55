// The handle and protocol database: installing and removing interfaces,
// opening them with open-protocol records, and finding handles by protocol,
// by registration or by device path.
#include <cstring>

#include "platform/dxe/services.h"

namespace dxe {

bool SameGuid (const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp (&A, &B, sizeof (EFI_GUID)) == 0;
}

// ProtocolsPerHandle hands out GUID pointers that must outlive any handle.
const EFI_GUID *InternGuid (const EFI_GUID &Guid) {
  // The byte order serves the map as a consistent ordering and has no meaning beyond that.
  struct Less {
    bool operator() (const EFI_GUID &A, const EFI_GUID &B) const { return std::memcmp (&A, &B, sizeof A) < 0; }
  };
  // Entries are not removed, and each GUID sits in its own allocation, so a pointer handed out
  // stays valid as the map grows.
  static std::map<EFI_GUID, std::unique_ptr<EFI_GUID>, Less> Interned;
  auto &Slot = Interned[Guid];
  if (!Slot) {
    Slot = std::make_unique<EFI_GUID> (Guid);
  }
  return Slot.get ();
}

// Walks the nodes and returns the path's size with its end node, or 0 when a length is impossible
// or no end comes within Limit. A 12-byte node followed by the 4-byte end gives 16.
size_t DevicePathBytes (const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (Path);
  size_t Offset = 0;
  while (Offset + sizeof (EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // A length below the node header would stall the walk or make it overlap itself; one beyond
    // the remainder would lead it out of the limit.
    if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return 0;
    }
    // Both type and subtype must match: an end node that merely closes one instance of a
    // multi-instance path is walked over like any other node.
    bool End = Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Offset += Length;
    if (End) {
      return Offset;
    }
  }
  return 0;
}

// The result points into the Protocols vector. Installing or removing a protocol on this handle
// can invalidate it, so callers look it up again after anything that may run driver code.
ProtocolEntry *HandleRecord::Find (const EFI_GUID &Guid) {
  for (ProtocolEntry &Entry : Protocols) {
    if (SameGuid (Entry.Guid, Guid)) {
      return &Entry;
    }
  }
  return nullptr;
}

// A handle is the address of its record. Checking it against the live set before the cast means
// that a stale or made-up value is not dereferenced.
HandleRecord *Firmware::Lookup (EFI_HANDLE Handle) {
  if (Handle == nullptr || LiveHandles.count (Handle) == 0) {
    return nullptr;
  }
  return static_cast<HandleRecord *> (Handle);
}

// Handles owns the record, and LiveHandles is the index that Lookup consults. Retiring a handle
// leaves its record in Handles, so the serial numbers, counted from 1, do not repeat and the
// address is not reused.
EFI_HANDLE Firmware::NewHandle () {
  auto Record = std::make_unique<HandleRecord> ();
  Record->Serial = Handles.size () + 1;
  EFI_HANDLE Handle = Record.get ();
  LiveHandles.insert (Handle);
  Handles.push_back (std::move (Record));
  return Handle;
}

// Returns a snapshot in order of creation, which is also the order in which the locate services
// meet the handles.
std::vector<EFI_HANDLE> Firmware::AllHandles () const {
  std::vector<EFI_HANDLE> List;
  for (const auto &Record : Handles) {
    if (Record->Live) {
      List.push_back (Record.get ());
    }
  }
  return List;
}

// Memory for results that pass to the caller of a boot service, allocated on behalf of the current
// image. Null means that the allocation failed.
VOID *ServicePool (Firmware &Fw, size_t Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR (Fw.Mem.AllocatePool (EfiBootServicesData, Size, &Buffer, Fw.CurrentImage ()))) {
    return nullptr;
  }
  return Buffer;
}

namespace {

// Tells every registration for the protocol about a new interface.
void NotifyInstall (Firmware &Fw, EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  for (auto &Registration : Fw.Registrations) {
    if (Registration->Live && SameGuid (Registration->Guid, Guid)) {
      // Queued before the event is signalled, so that the notify function finds the new interface
      // when it asks with its registration key.
      Registration->Pending.emplace_back (Handle, Interface);
      if (EventRecord *Event = Fw.LookupEvent (Registration->Event)) {
        Fw.Signal (Event);
      }
    }
  }
}

// Ends a handle once its last protocol is gone; with protocols left it does nothing. Live and
// LiveHandles change together because AllHandles reads the one and Lookup the other. Queued
// notifications for the handle are dropped too, so they cannot resurface if the same record is
// revived later.
void Retire (Firmware &Fw, HandleRecord *Record) {
  if (Record->Protocols.empty ()) {
    Record->Live = false;
    Fw.LiveHandles.erase (Record);
    for (auto &Registration : Fw.Registrations) {
      std::erase_if (Registration->Pending, [&] (const auto &P) { return P.first == Record; });
    }
  }
}

// A raised TPL for the span of one database change, so notifies queue up
// and run once the change is whole.
class TplGuard {
 public:
  explicit TplGuard (EFI_TPL Level) : Old (RaiseTpl (Level)) {}
  ~TplGuard () { RestoreTpl (Old); }

 private:
  // The level in force before the raise. The destructor restores it on early returns as well.
  EFI_TPL Old;
};

// Adds one interface to an existing handle, or to a new one when *Handle is null. The checks come
// before any change, so a refused call leaves the database and *Handle as they were.
EFI_STATUS Install (Firmware &Fw, EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = Fw.Lookup (*Handle);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A handle carries at most one interface per GUID, which is what lets Find stop at the first
    // match.
    if (Record->Find (*Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    *Handle = Fw.NewHandle ();
    Record = static_cast<HandleRecord *> (*Handle);
  }
  Record->Protocols.push_back (ProtocolEntry{*Protocol, Interface, {}});
  Fw.HandleLog.push_back ({"install", *Handle, *Protocol});
  NotifyInstall (Fw, *Handle, *Protocol, Interface);
  return EFI_SUCCESS;
}

// Finds the entry that holds Interface and frees it of its users.  The
// entry is looked up again afterwards: stopping drivers changes the handle.
EFI_STATUS FreeFromUsers (Firmware &Fw, EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface,
                          HandleRecord *&Record, ProtocolEntry *&Entry) {
  // Record and Entry are outputs for the caller to use after success. Entry stays good until the
  // handle's protocol list next changes.
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Record = Fw.Lookup (Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Entry = Record->Find (*Protocol);
  // The GUID alone is not enough: the caller must also name the interface now installed, so an
  // outdated pointer cannot remove its successor.
  if (Entry == nullptr || Entry->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = DisconnectUsers (Fw, Handle, Entry);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Entry = Record->Find (*Protocol);
  // A driver's Stop may itself have removed the protocol, in which case there is nothing left for
  // the caller to change.
  return Entry == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// The (GUID, interface) pairs of a multiple-interface call, up to the NULL
// GUID that ends them.
std::vector<std::pair<const EFI_GUID *, VOID *>> ReadPairs (VA_LIST &Args) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
  for (;;) {
    const EFI_GUID *Guid = VA_ARG (Args, const EFI_GUID *);
    if (Guid == nullptr) {
      return Pairs;
    }
    // The interface is fetched after its GUID proved non-null, since the terminator has no partner
    // to read. A null interface is a valid value and does not end the list.
    Pairs.emplace_back (Guid, VA_ARG (Args, VOID *));
  }
}

// Removes an interface with its users' consent: FreeFromUsers stops the drivers first, and a
// refusal leaves the interface installed.
EFI_STATUS Uninstall (Firmware &Fw, EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  HandleRecord *Record;
  ProtocolEntry *Entry;
  EFI_STATUS Status = FreeFromUsers (Fw, Handle, Protocol, Interface, Record, Entry);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Turns the pointer into an index and then an iterator, which works because FreeFromUsers has
  // just fetched Entry from the current vector.
  Record->Protocols.erase (Record->Protocols.begin () + (Entry - Record->Protocols.data ()));
  Fw.HandleLog.push_back ({"uninstall", Handle, *Protocol});
  // Comes after the erase, because Retire judges the handle by whether its protocol list is empty.
  Retire (Fw, Record);
  return EFI_SUCCESS;
}

}  // namespace

// Removes an interface without asking anyone: unlike Uninstall it stops no drivers, and the open
// records vanish with the entry. It returns false when the handle is not live or does not carry
// exactly this interface.
bool Firmware::Withdraw (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  HandleRecord *Record = Lookup (Handle);
  ProtocolEntry *Entry = Record == nullptr ? nullptr : Record->Find (Guid);
  if (Entry == nullptr || Entry->Interface != Interface) {
    return false;
  }
  Record->Protocols.erase (Record->Protocols.begin () + (Entry - Record->Protocols.data ()));
  HandleLog.push_back ({"uninstall", Handle, Guid});
  Retire (*this, Record);
  return true;
}

// Clears the way for removing or replacing an interface. Managing drivers are disconnected one at
// a time, passing lookups are forgotten, and whatever opens remain then block the change. Success
// can also mean that the entry disappeared along the way.
EFI_STATUS DisconnectUsers (Firmware &Fw, EFI_HANDLE Handle, ProtocolEntry *Entry) {
  HandleRecord *Record = Fw.Lookup (Handle);
  // Copied because Entry may move or vanish once a driver is stopped, while the GUID is needed for
  // each new lookup.
  EFI_GUID Guid = Entry->Guid;
  EFI_STATUS Status = EFI_SUCCESS;
  for (bool Again = true; Again && !EFI_ERROR (Status);) {
    Again = false;
    // Record can still be read even if the handle was retired meanwhile, since Handles keeps it;
    // Find then returns null.
    Entry = Record->Find (Guid);
    if (Entry == nullptr) {
      return EFI_SUCCESS;
    }
    for (const OpenRecord &Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        Status = DisconnectController (Handle, Open.Agent, nullptr);
        // Stopping a driver can change the list being walked, so the scan breaks off and starts
        // afresh. With one managing driver, the first pass stops it and the second finds none and
        // ends the loop.
        Again = true;
        break;
      }
    }
  }
  Entry = Record->Find (Guid);
  if (Entry == nullptr) {
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR (Status)) {
    // These kinds of open just fetched or tested the interface and claim no hold on it. Opens for
    // exclusive use or by child controllers stay and lead to the refusal below.
    std::erase_if (Entry->Opens, [] (const OpenRecord &Open) {
      return (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL |
                                 EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) != 0;
    });
  }
  // On a refusal some drivers may already be stopped, so the handle is connected again. The caller
  // sees access denied whatever status the disconnect gave.
  if (EFI_ERROR (Status) || !Entry->Opens.empty ()) {
    ConnectController (Handle, nullptr, nullptr, TRUE);
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallProtocolInterface (EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                            EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  if (InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  // Guard outlives the call in the return statement, so the level drops after the entry is in
  // place and its notifications are queued.
  TplGuard Guard (TPL_NOTIFY);
  return Install (Current (), Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  // No raised TPL here: the drivers' Stop members may run.
  return Uninstall (Current (), Handle, Protocol, Interface);
}

// Swaps the interface in place, so the handle survives even when this is its one protocol. Passing
// the same pointer as old and new is allowed and serves to announce changed contents.
EFI_STATUS EFIAPI ReinstallProtocolInterface (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                              VOID *NewInterface) {
  Firmware &Fw = Current ();
  HandleRecord *Record;
  ProtocolEntry *Entry;
  EFI_STATUS Status = FreeFromUsers (Fw, Handle, Protocol, OldInterface, Record, Entry);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  {
    // The block ends the raised level before drivers are connected: queued notifies run first, and
    // the drivers' Start members then run at the caller's own level.
    TplGuard Guard (TPL_NOTIFY);
    Entry->Interface = NewInterface;
    Fw.HandleLog.push_back ({"reinstall", Handle, *Protocol});
    NotifyInstall (Fw, Handle, *Protocol, NewInterface);
  }
  // Drivers that were stopped get a chance to manage the new interface.
  ConnectController (Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

// Installs the pairs as a unit: either they are all on the handle at the end, or the ones already
// added are taken off again and *Handle gets its old value.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces (EFI_HANDLE *Handle, ...) {
  Firmware &Fw = Current ();
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Args;
  VA_START (Args, Handle);
  // Collected up front because the pairs are walked more than once, and the argument list can be
  // read through just once.
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs = ReadPairs (Args);
  VA_END (Args);

  TplGuard Guard (TPL_NOTIFY);
  // A device path that another handle already carries would make two
  // handles for one device.
  for (const auto &[Guid, Interface] : Pairs) {
    if (!SameGuid (*Guid, gEfiDevicePathProtocolGuid)) {
      continue;
    }
    // LocateDevicePath moves the pointer it is given, so it works on a local copy and the pair
    // keeps its interface.
    EFI_DEVICE_PATH_PROTOCOL *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *> (Interface);
    EFI_HANDLE Existing = nullptr;
    // What remains of the path after the match tells a full match from a partial one. If another
    // handle covers the first 12 of 24 node bytes, Path stops at a further node and the install
    // goes on; if it covers all 24, Path stops at the end node and the call is refused.
    if (Path != nullptr && LocateDevicePath (&gEfiDevicePathProtocolGuid, &Path, &Existing) == EFI_SUCCESS &&
        Path->Type == END_DEVICE_PATH_TYPE && Path->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return EFI_ALREADY_STARTED;
    }
  }
  // May be null, in which case the first Install creates the handle and the undo below takes it
  // away with its last protocol.
  EFI_HANDLE Original = *Handle;
  size_t Done = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Done < Pairs.size (); ++Done) {
    Status = Install (Fw, Handle, Pairs[Done].first, Pairs[Done].second);
    if (EFI_ERROR (Status)) {
      break;
    }
  }
  if (EFI_ERROR (Status)) {
    // Done is the index of the pair that failed, and the decrement follows the test, so undoing
    // starts one before it. A failure at index 2 removes pairs 1 and 0; a failure at index 0
    // removes nothing.
    while (Done-- > 0) {
      Uninstall (Fw, *Handle, Pairs[Done].first, Pairs[Done].second);
    }
    *Handle = Original;
  }
  return Status;
}

// Removes the pairs in order and restores them if one is refused. An empty list succeeds without
// Handle being looked at.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces (EFI_HANDLE Handle, ...) {
  Firmware &Fw = Current ();
  VA_LIST Args;
  VA_START (Args, Handle);
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs = ReadPairs (Args);
  VA_END (Args);

  size_t Done = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Done < Pairs.size (); ++Done) {
    Status = Uninstall (Fw, Handle, Pairs[Done].first, Pairs[Done].second);
    if (EFI_ERROR (Status)) {
      break;
    }
  }
  if (EFI_ERROR (Status)) {
    // All or nothing: put back what was removed.
    while (Done-- > 0) {
      // Install takes a pointer to a handle, and a copy keeps Handle unchanged. The interfaces
      // return as new entries at the end of the list, without their former open records, and
      // registrations are notified of them again.
      EFI_HANDLE Same = Handle;
      if (!Fw.Lookup (Handle)) {
        // The handle died with its last protocol; it comes back as itself.
        HandleRecord *Record = static_cast<HandleRecord *> (Handle);
        // Install would reject the handle while Lookup cannot find it. Revival works because
        // Retire left the record in Handles, and both marks of life must be set again.
        Record->Live = true;
        Fw.LiveHandles.insert (Handle);
      }
      Install (Fw, &Same, Pairs[Done].first, Pairs[Done].second);
    }
    // One status stands for every cause of failure, including a driver that refused to let go.
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Opens an interface in stages: the handles are checked as the attributes demand, a matching
// earlier open is looked for, conflicts are settled, and the new open is recorded. Attributes must
// be one of the listed values exactly; the sole accepted combination is by-driver with exclusive.
EFI_STATUS OpenProtocolChecked (Firmware &Fw, EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A test open writes nothing through Interface, so there it may be null.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = Fw.Lookup (Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // A child controller is a different handle from the parent whose protocol it uses, hence the
      // last condition.
      if (Fw.Lookup (Agent) == nullptr || Fw.Lookup (Controller) == nullptr || Handle == Controller) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Fw.Lookup (Agent) == nullptr || Fw.Lookup (Controller) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      // Exclusive use without by-driver needs an agent but no controller, which suits an
      // application that manages no device.
      if (Fw.Lookup (Agent) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  ProtocolEntry *Entry = Record->Find (*Protocol);
  // Gives the result back along with the interface. An unsupported protocol sets *Interface to
  // null, while access denied leaves it untouched. The entry is looked up once more because
  // stopping drivers may have moved it.
  auto Finish = [&] (EFI_STATUS Result) {
    if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      // A bus driver asking again is told so and still gets the interface.
      if (!EFI_ERROR (Result) || Result == EFI_ALREADY_STARTED) {
        *Interface = Record->Find (*Protocol)->Interface;
      } else if (Result == EFI_UNSUPPORTED) {
        *Interface = nullptr;
      }
    }
    return Result;
  };
  if (Entry == nullptr) {
    return Finish (EFI_UNSUPPORTED);
  }

  bool ByDriver = false;
  bool Exclusive = false;
  for (OpenRecord &Open : Entry->Opens) {
    // Two opens are the same when agent, controller and attributes agree; a difference in one of
    // them makes a separate record.
    bool Same = Open.Agent == Agent && Open.Attributes == Attributes && Open.Controller == Controller;
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      ByDriver = true;
      if (Same) {
        return Finish (EFI_ALREADY_STARTED);
      }
    }
    // A repeated exclusive open is not counted up. It sets Exclusive and is turned down below,
    // even for the agent that holds it.
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
      Exclusive = true;
    } else if (Same) {
      // Repeats share one record: two HandleProtocol calls for the same interface leave a single
      // entry with a count of 2.
      Open.OpenCount++;
      return Finish (EFI_SUCCESS);
    }
  }

  // The kinds that fall to the default neither claim the protocol nor conflict with a claim, so
  // they succeed even while it is held exclusively.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      // One driver at a time may manage a protocol, and none may join while it is held
      // exclusively.
      if (Exclusive || ByDriver) {
        return Finish (EFI_ACCESS_DENIED);
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Exclusive) {
        return Finish (EFI_ACCESS_DENIED);
      }
      // Exclusive use takes the protocol away from the drivers managing it.
      while (ByDriver) {
        // Cleared before each pass and set again if a by-driver record turns up, so the loop ends
        // with a pass that finds none.
        ByDriver = false;
        Entry = Record->Find (*Protocol);
        if (Entry == nullptr) {
          return Finish (EFI_UNSUPPORTED);
        }
        for (const OpenRecord &Open : Entry->Opens) {
          if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
            ByDriver = true;
            if (EFI_ERROR (DisconnectController (Handle, Open.Agent, nullptr))) {
              return Finish (EFI_ACCESS_DENIED);
            }
            // The disconnect may have altered Opens, which makes the iterator unusable; the next
            // pass begins with a fresh lookup.
            break;
          }
        }
      }
      break;
    default:
      break;
  }

  // Without an agent the interface is handed out but nothing is recorded, so such a use cannot
  // hold up a later uninstall.
  if (Agent != nullptr) {
    Entry = Record->Find (*Protocol);
    Entry->Opens.push_back (OpenRecord{Agent, Controller, Attributes, 1});
  }
  return Finish (Status);
}

EFI_STATUS EFIAPI OpenProtocol (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return OpenProtocolChecked (Current (), Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

// The simple form of OpenProtocol. Its records do not keep an interface from being removed, as
// DisconnectUsers discards this kind.
EFI_STATUS EFIAPI HandleProtocol (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  // Recorded against the platform's own handle, as a core would.
  return OpenProtocol (Handle, Protocol, Interface, Current ().HostImage, nullptr,
                       EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI CloseProtocol (EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                 EFI_HANDLE ControllerHandle) {
  Firmware &Fw = Current ();
  HandleRecord *Record = Fw.Lookup (Handle);
  if (Record == nullptr || Protocol == nullptr || Fw.Lookup (AgentHandle) == nullptr ||
      (ControllerHandle != nullptr && Fw.Lookup (ControllerHandle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Entry = Record->Find (*Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Matches agent and controller but neither attributes nor count, so one close removes several
  // kinds of open at once and also ends an open whose count is 2.
  size_t Removed = std::erase_if (Entry->Opens, [&] (const OpenRecord &Open) {
    return Open.Agent == AgentHandle && Open.Controller == ControllerHandle;
  });
  return Removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Copies the open records into a pool buffer that the caller frees. It is a snapshot: later opens
// and closes do not show in it.
EFI_STATUS EFIAPI OpenProtocolInformation (EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                           EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  Firmware &Fw = Current ();
  HandleRecord *Record = Fw.Lookup (Handle);
  if (Record == nullptr || Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Entry = Record->Find (*Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Count = Entry->Opens.size ();
  // With no opens, room for one entry is still allocated, so success comes with a real buffer and
  // a count of 0.
  auto *Buffer = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *> (
    ServicePool (Fw, (Count == 0 ? 1 : Count) * sizeof (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t Index = 0; Index < Count; ++Index) {
    const OpenRecord &Open = Entry->Opens[Index];
    Buffer[Index] = {Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount};
  }
  *EntryBuffer = Buffer;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

// The returned array is the caller's to free, but the GUIDs it points to are shared and must be
// left alone.
EFI_STATUS EFIAPI ProtocolsPerHandle (EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  Firmware &Fw = Current ();
  HandleRecord *Record = Fw.Lookup (Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Count = Record->Protocols.size ();
  auto **Buffer = static_cast<EFI_GUID **> (ServicePool (Fw, (Count == 0 ? 1 : Count) * sizeof (EFI_GUID *)));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t Index = 0; Index < Count; ++Index) {
    // Pointing into Protocols instead would leave the caller with dangling pointers as soon as the
    // list changed.
    Buffer[Index] = const_cast<EFI_GUID *> (InternGuid (Record->Protocols[Index].Guid));
  }
  *ProtocolBuffer = Buffer;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

// Starts a queue of installations for one protocol and hands out the record's address as the key
// to it. Interfaces installed earlier are not queued.
EFI_STATUS EFIAPI RegisterProtocolNotify (const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Firmware &Fw = Current ();
  if (Protocol == nullptr || Registration == nullptr || Fw.LookupEvent (Event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<NotifyRegistration> ();
  Record->Guid = *Protocol;
  Record->Event = Event;
  *Registration = Record.get ();
  // Moving the unique_ptr leaves the record where it is, so the key given out above stays valid as
  // the list grows.
  Fw.Registrations.push_back (std::move (Record));
  return EFI_SUCCESS;
}

namespace {

// Compares the key with the known records' addresses and does not dereference it, so an unknown
// key simply yields null.
NotifyRegistration *LookupRegistration (Firmware &Fw, VOID *Key) {
  for (auto &Registration : Fw.Registrations) {
    if (Registration.get () == Key && Registration->Live) {
      return Registration.get ();
    }
  }
  return nullptr;
}

}  // namespace

// Collects the matching handles first and then deals with the caller's buffer, whose size counts
// bytes, not handles. A size of 0 with a null buffer is a valid way to ask how much is needed.
EFI_STATUS EFIAPI LocateHandle (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Firmware &Fw = Current ();
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  NotifyRegistration *Registration = nullptr;
  switch (SearchType) {
    case AllHandles:
      Found = Fw.AllHandles ();
      break;
    case ByProtocol:
      // Checked here because the other search types do not use Protocol.
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      for (EFI_HANDLE Handle : Fw.AllHandles ()) {
        if (static_cast<HandleRecord *> (Handle)->Find (*Protocol) != nullptr) {
          Found.push_back (Handle);
        }
      }
      break;
    case ByRegisterNotify:
      Registration = LookupRegistration (Fw, SearchKey);
      if (Registration == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      // One handle per call: the next installation not yet reported.
      while (!Registration->Pending.empty () && Fw.Lookup (Registration->Pending.front ().first) == nullptr) {
        Registration->Pending.pop_front ();
      }
      if (!Registration->Pending.empty ()) {
        Found.push_back (Registration->Pending.front ().first);
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (Found.empty ()) {
    return EFI_NOT_FOUND;
  }
  // Three handles of 8 bytes need 24; a smaller buffer gets nothing but the needed size.
  UINTN Needed = Found.size () * sizeof (EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Buffer, Found.data (), Needed);
  *BufferSize = Needed;
  // The installation leaves the queue after it was delivered, not when it was found. A call that
  // fails for lack of space can thus be repeated without losing it, and LocateHandleBuffer depends
  // on this.
  if (Registration != nullptr) {
    Registration->Pending.pop_front ();
  }
  return EFI_SUCCESS;
}

// Calls LocateHandle twice, first for the size and then for the handles, and passes the pool
// buffer to the caller. The outputs are cleared first, so later failures leave a count of 0 and a
// null buffer.
EFI_STATUS EFIAPI LocateHandleBuffer (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                      VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Firmware &Fw = Current ();
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = LocateHandle (SearchType, Protocol, SearchKey, &Size, nullptr);
  // With a size of 0, any handle found leads to this status, so another one means that there is no
  // list to fetch.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
  }
  auto *List = static_cast<EFI_HANDLE *> (ServicePool (Fw, Size));
  if (List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = LocateHandle (SearchType, Protocol, SearchKey, &Size, List);
  if (EFI_ERROR (Status)) {
    Fw.Mem.FreePool (List);
    return Status;
  }
  *NoHandles = Size / sizeof (EFI_HANDLE);
  *Buffer = List;
  return EFI_SUCCESS;
}

// Finds one interface. With a registration key it takes the next queued installation; without one
// it takes the first handle, in order of creation, that carries the protocol.
EFI_STATUS EFIAPI LocateProtocol (const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Firmware &Fw = Current ();
  if (Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The key decides which protocol is meant here, since its queue holds installations of the
  // registered GUID. Protocol must still be non-null but is not compared.
  if (Registration != nullptr) {
    NotifyRegistration *Record = LookupRegistration (Fw, Registration);
    if (Record == nullptr) {
      return EFI_NOT_FOUND;
    }
    while (!Record->Pending.empty ()) {
      auto [Handle, Found] = Record->Pending.front ();
      // Taken off the queue before the handle is checked, so dead entries are discarded and
      // repeated calls step through the installations one by one.
      Record->Pending.pop_front ();
      if (Fw.Lookup (Handle) != nullptr) {
        *Interface = Found;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  for (EFI_HANDLE Handle : Fw.AllHandles ()) {
    if (ProtocolEntry *Entry = static_cast<HandleRecord *> (Handle)->Find (*Protocol)) {
      *Interface = Entry->Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Finds the handle that carries Protocol and whose device path covers most of the given one. On
// success *DevicePath is moved past the covered part, within the caller's own path, and so points
// at the remaining nodes or the end node.
EFI_STATUS EFIAPI LocateDevicePath (const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                    EFI_HANDLE *Device) {
  Firmware &Fw = Current ();
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t SourceSize = DevicePathBytes (*DevicePath);
  if (SourceSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The end node is left out of the comparison, because a shorter path ends where the longer one
  // goes on.
  SourceSize -= END_DEVICE_PATH_LENGTH;
  // The longest handle path that is a whole-node prefix of the source.
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  for (EFI_HANDLE Handle : Fw.AllHandles ()) {
    HandleRecord *Record = static_cast<HandleRecord *> (Handle);
    ProtocolEntry *Path = Record->Find (gEfiDevicePathProtocolGuid);
    if (Record->Find (*Protocol) == nullptr || Path == nullptr || Path->Interface == nullptr) {
      continue;
    }
    size_t Size = DevicePathBytes (static_cast<EFI_DEVICE_PATH_PROTOCOL *> (Path->Interface));
    if (Size == 0) {
      continue;
    }
    Size -= END_DEVICE_PATH_LENGTH;
    // With 26 node bytes in the source and matching handle paths of 12 and 18, the 18 wins and 8
    // bytes remain. Nodes carry their lengths, so equal bytes also mean equal node boundaries. The
    // null test admits a path of just an end node, with size 0, as a last resort; among equal
    // sizes the earlier handle stays.
    if (Size <= SourceSize && (Best == nullptr || Size > BestSize) &&
        std::memcmp (*DevicePath, Path->Interface, Size) == 0) {
      Best = Handle;
      BestSize = Size;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Tested after the search, so a missing match is reported as not found even when Device is null.
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (reinterpret_cast<uint8_t *> (*DevicePath) + BestSize);
  return EFI_SUCCESS;
}

}  // namespace dxe
