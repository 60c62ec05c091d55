// Handle relations from the open-protocol records: which handles are
// drivers, controllers, parents and children relative to a driver, a
// controller or both, and handle lists by protocol.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/handleparsing/handle_parsing.h"
#include "uefi/guids.h"

namespace {

// Driver configuration and driver diagnostics each have two GUIDs here. ProtocolBit gives either
// GUID of a pair the same bit, so a handle that carries just one of them is still recognised.
constexpr EFI_GUID kDriverConfigurationGuid = {0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kDriverConfiguration2Guid = {0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};
constexpr EFI_GUID kDriverDiagnosticsGuid = {0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kDriverDiagnostics2Guid = {0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};

// The relation bit a protocol gives the handle carrying it: the first
// matching test in the order image, binding, configuration, diagnostics,
// component name, device path.
UINTN ProtocolBit (const EFI_GUID *Protocol) {
  if (CompareGuid (Protocol, &gEfiLoadedImageProtocolGuid)) {
    return HANDLE_REL_IMAGE;
  }
  if (CompareGuid (Protocol, &gEfiDriverBindingProtocolGuid)) {
    return HANDLE_REL_DRIVER_BINDING;
  }
  if (CompareGuid (Protocol, &kDriverConfiguration2Guid) || CompareGuid (Protocol, &kDriverConfigurationGuid)) {
    return HANDLE_REL_DRIVER_CONFIGURATION;
  }
  if (CompareGuid (Protocol, &kDriverDiagnostics2Guid) || CompareGuid (Protocol, &kDriverDiagnosticsGuid)) {
    return HANDLE_REL_DRIVER_DIAGNOSTICS;
  }
  if (CompareGuid (Protocol, &gEfiComponentName2ProtocolGuid) || CompareGuid (Protocol, &gEfiComponentNameProtocolGuid)) {
    return HANDLE_REL_COMPONENT_NAME;
  }
  if (CompareGuid (Protocol, &gEfiDevicePathProtocolGuid)) {
    return HANDLE_REL_DEVICE;
  }
  // A protocol outside the list adds no bit, yet both walks still read its open records, because a
  // driver may hold a device through such a protocol.
  return 0;
}

// ORs Bits into the mask of every handle equal to Target.
VOID MarkHandle (EFI_HANDLE *Handles, UINTN *Types, UINTN Count, EFI_HANDLE Target, UINTN Bits) {
  // The scan compares handles by value, and a Target that is not in the list leaves the masks as
  // they were.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] == Target) {
      Types[Index] |= Bits;
    }
  }
}

// The relations one protocol's open records give.
VOID ClassifyRecords (EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE *Handles, UINTN *Types, UINTN Count,
                      UINTN Position, UINTN DriverIndex, const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Records,
                      UINTN RecordCount) {
  const EFI_HANDLE H = Handles[Position];
  // CollectHandleRelations passes DriverIndex equal to Count when the driver was not found. This
  // test keeps the writes to Types[DriverIndex] inside the array.
  const BOOLEAN HaveDriver = DriverIndex < Count;
  for (UINTN R = 0; R < RecordCount; R++) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Record = Records[R];
    // Attributes is a set of flags, so the bit is masked out rather than compared: a driver that
    // opened with BY_DRIVER and EXCLUSIVE together still counts.
    const BOOLEAN ByDriver = (Record.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    const BOOLEAN ByChild = (Record.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
    // With no controller given, the driver alone selects the records, and any handle it has opened
    // by driver or for a child becomes one of its controllers.
    if (Controller == NULL) {
      if (Record.AgentHandle != Driver) {
        continue;
      }
      if (ByDriver) {
        Types[Position] |= HANDLE_REL_DEVICE | HANDLE_REL_CONTROLLER;
        if (HaveDriver) {
          Types[DriverIndex] |= HANDLE_REL_DEVICE_DRIVER;
        }
      }
      if (ByChild) {
        Types[Position] |= HANDLE_REL_DEVICE | HANDLE_REL_CONTROLLER;
        if (HaveDriver) {
          Types[DriverIndex] |= HANDLE_REL_DEVICE_DRIVER | HANDLE_REL_BUS_DRIVER;
        }
        // In a by-child record ControllerHandle names the child, not the handle that was opened.
        // If bus driver D opens a protocol on P for child C, P gets DEVICE and CONTROLLER, D gets
        // DEVICE_DRIVER and BUS_DRIVER, and C gets DEVICE and CHILD.
        MarkHandle (Handles, Types, Count, Record.ControllerHandle, HANDLE_REL_DEVICE | HANDLE_REL_CHILD);
      }
    } else if (H == Controller) {
      // One record of whatever kind is enough here, since the attributes are not tested. A
      // controller without open records never gets these bits from this line.
      Types[Position] |= HANDLE_REL_DEVICE | HANDLE_REL_CONTROLLER;
      if (Driver == NULL) {
        if (ByDriver) {
          // No driver was named, so the agent's position is unknown and MarkHandle has to look it
          // up.
          MarkHandle (Handles, Types, Count, Record.AgentHandle, HANDLE_REL_DEVICE_DRIVER);
        }
        if (ByChild) {
          MarkHandle (Handles, Types, Count, Record.AgentHandle, HANDLE_REL_DEVICE_DRIVER | HANDLE_REL_BUS_DRIVER);
          MarkHandle (Handles, Types, Count, Record.ControllerHandle, HANDLE_REL_DEVICE | HANDLE_REL_CHILD);
        }
      } else {
        if (ByDriver && Record.AgentHandle == Driver && HaveDriver) {
          Types[DriverIndex] |= HANDLE_REL_DEVICE_DRIVER;
        }
        if (ByChild) {
          // Whichever agent opened the controller for a child is marked as a bus driver, but the
          // child itself is marked only when that agent is the requested driver.
          // ChildControllerHandles relies on this when it asks for the children of one driver at a
          // time.
          MarkHandle (Handles, Types, Count, Record.AgentHandle, HANDLE_REL_DEVICE_DRIVER | HANDLE_REL_BUS_DRIVER);
          if (Record.AgentHandle == Driver) {
            MarkHandle (Handles, Types, Count, Record.ControllerHandle, HANDLE_REL_DEVICE | HANDLE_REL_CHILD);
          }
        }
      }
    } else if (ByChild && Record.ControllerHandle == Controller) {
      // This handle was opened on behalf of Controller, which makes it a parent. The agent is not
      // compared with Driver, so parents are reported whichever driver made the link.
      Types[Position] |= HANDLE_REL_DEVICE | HANDLE_REL_PARENT;
    }
  }
}

// A snapshot of every handle's protocol bits and open records, taken once
// by a command that only reads the database, so each relation query walks
// memory instead of asking the boot services for every handle again.
// Classification only ORs bits, so answers from the snapshot are those a
// fresh walk gives.
struct RELATION_INDEX {
  // Number of Begin calls not yet matched by an End; only the outermost pair builds and frees the
  // snapshot.
  UINTN Depth;
  // TRUE only after a complete build, so a query never reads a half-filled snapshot.
  BOOLEAN Active;
  UINTN Count;
  EFI_HANDLE *Handles;
  // Runs parallel to Handles: Bits[i] holds the ORed ProtocolBit results of Handles[i].
  UINTN *Bits;
  UINTN *First;  // Count + 1 offsets into Records
  // The records of all handles, back to back. Handle i owns entries First[i] up to, but not
  // including, First[i + 1]: with First = {0, 3, 3, 5}, handle 0 has three records, handle 1 none
  // and handle 2 two.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Records;
};

RELATION_INDEX mIndex;

// Copes with a partly built index by testing each pointer, and clears them so that a second call
// does nothing. Depth is left alone because Begin and End keep it.
VOID IndexFree (VOID) {
  if (mIndex.Handles != NULL) gBS->FreePool (mIndex.Handles);
  if (mIndex.Bits != NULL) PoolFree (mIndex.Bits);
  if (mIndex.First != NULL) PoolFree (mIndex.First);
  if (mIndex.Records != NULL) PoolFree (mIndex.Records);
  mIndex.Handles = NULL;
  mIndex.Bits = NULL;
  mIndex.First = NULL;
  mIndex.Records = NULL;
  mIndex.Count = 0;
  mIndex.Active = FALSE;
}

// On FALSE, whatever was allocated so far stays in mIndex, and the caller must run IndexFree.
// Setting Active is also left to the caller.
BOOLEAN IndexBuild (VOID) {
  if (EFI_ERROR (gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &mIndex.Count, &mIndex.Handles))) {
    return FALSE;
  }
  // The extra byte keeps the request above zero when there are no handles.
  mIndex.Bits = (UINTN *) PoolAllocZeroed (mIndex.Count * sizeof (UINTN) + 1);
  mIndex.First = (UINTN *) PoolAllocZeroed ((mIndex.Count + 1) * sizeof (UINTN));
  UINTN Capacity = 64;
  UINTN Used = 0;
  mIndex.Records = (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *) PoolAlloc (Capacity * sizeof (*mIndex.Records));
  if (mIndex.Bits == NULL || mIndex.First == NULL || mIndex.Records == NULL) {
    return FALSE;
  }
  for (UINTN Position = 0; Position < mIndex.Count; Position++) {
    // Stored before anything can fail, so a handle whose protocols cannot be read gets an empty
    // range: the next handle starts at the same offset.
    mIndex.First[Position] = Used;
    EFI_GUID **Protocols = NULL;
    UINTN ProtocolCount = 0;
    if (EFI_ERROR (gBS->ProtocolsPerHandle (mIndex.Handles[Position], &Protocols, &ProtocolCount))) {
      continue;
    }
    for (UINTN P = 0; P < ProtocolCount; P++) {
      // Set before the records are requested, so the handle keeps its protocol bit even if
      // OpenProtocolInformation fails.
      mIndex.Bits[Position] |= ProtocolBit (Protocols[P]);
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Records = NULL;
      UINTN RecordCount = 0;
      if (EFI_ERROR (gBS->OpenProtocolInformation (mIndex.Handles[Position], Protocols[P], &Records, &RecordCount))) {
        continue;
      }
      // Growth doubles what is needed now, which keeps reallocations rare. With 60 entries used,
      // 10 new ones and room for 64, the new capacity is 140.
      if (Used + RecordCount > Capacity) {
        UINTN Grown = (Used + RecordCount) * 2;
        // The result goes into a separate variable, so a NULL does not overwrite the pointer that
        // IndexFree needs.
        VOID *Bigger = PoolRealloc (Capacity * sizeof (*mIndex.Records), Grown * sizeof (*mIndex.Records), mIndex.Records);
        if (Bigger == NULL) {
          if (Records != NULL) gBS->FreePool (Records);
          gBS->FreePool (Protocols);
          return FALSE;
        }
        mIndex.Records = (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *) Bigger;
        Capacity = Grown;
      }
      for (UINTN R = 0; R < RecordCount; R++) {
        mIndex.Records[Used++] = Records[R];
      }
      if (Records != NULL) gBS->FreePool (Records);
    }
    gBS->FreePool (Protocols);
  }
  // Closes the range of the last handle; without it First[Position + 1] would be 0 there and the
  // length would wrap.
  mIndex.First[mIndex.Count] = Used;
  return TRUE;
}

}  // namespace

// Read only by the outermost Begin. When it is FALSE no snapshot is built and queries walk the
// live database.
BOOLEAN gHandleRelationsIndexAllowed = TRUE;

VOID HandleRelationsIndexBegin (VOID) {
  // Depth rises even when no index is allowed, so that each End still has a Begin to match. Nested
  // calls keep using the snapshot already taken, and handles added after it was built do not show
  // up in queries.
  if (mIndex.Depth++ != 0 || !gHandleRelationsIndexAllowed) {
    return;
  }
  mIndex.Active = IndexBuild ();
  if (!mIndex.Active) {
    IndexFree ();  // queries walk the database themselves
  }
}

VOID HandleRelationsIndexEnd (VOID) {
  // An End without a Begin is ignored, because the zero test runs first and stops Depth from
  // wrapping. Going from 2 to 1 keeps the snapshot; going from 1 to 0 frees it.
  if (mIndex.Depth == 0 || --mIndex.Depth != 0) {
    return;
  }
  IndexFree ();
}

// Returns two parallel arrays covering every handle, including those whose mask is 0. The caller
// frees the handles with gBS->FreePool and the masks with PoolFree, as HandlesByRelation does. On
// failure the outputs stay zero and NULL.
EFI_STATUS CollectHandleRelations (EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                   EFI_HANDLE **HandleBuffer, UINTN **HandleType) {
  ASSERT_AS (DriverBindingHandle != NULL || ControllerHandle != NULL,
             "DriverBindingHandle != ((void *) 0) || ControllerHandle != ((void *) 0)");
  *HandleCount = 0;
  *HandleBuffer = NULL;
  *HandleType = NULL;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (mIndex.Active) {
    Count = mIndex.Count;
    // One byte more, so an empty database still gives a buffer.
    Handles = (EFI_HANDLE *) PoolAlloc (Count * sizeof (EFI_HANDLE) + 1);
    if (Handles == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The caller frees its result, so it gets a copy and the index keeps its own array for the
    // next query.
    MemCopy (Handles, mIndex.Handles, Count * sizeof (EFI_HANDLE));
  } else {
    EFI_STATUS Status = gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  UINTN *Types = (UINTN *) PoolAllocZeroed (Count * sizeof (UINTN) + 1);
  if (Types == NULL) {
    gBS->FreePool (Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  // Count is one past the last valid position, so it can stand for a driver that is absent or was
  // not given.
  UINTN DriverIndex = Count;  // none
  for (UINTN Index = 0; Index < Count; Index++) {
    if (DriverBindingHandle != NULL && Handles[Index] == DriverBindingHandle) {
      DriverIndex = Index;
    }
  }
  if (mIndex.Active) {
    for (UINTN Position = 0; Position < Count; Position++) {
      Types[Position] |= mIndex.Bits[Position];
      // All records of a handle go in as one run here, while the live walk below passes them per
      // protocol. The masks come out the same because each record is judged by itself.
      ClassifyRecords (DriverBindingHandle, ControllerHandle, Handles, Types, Count, Position, DriverIndex,
                       &mIndex.Records[mIndex.First[Position]], mIndex.First[Position + 1] - mIndex.First[Position]);
    }
    *HandleCount = Count;
    *HandleBuffer = Handles;
    *HandleType = Types;
    return EFI_SUCCESS;
  }
  for (UINTN Position = 0; Position < Count; Position++) {
    EFI_GUID **Protocols = NULL;
    UINTN ProtocolCount = 0;
    if (EFI_ERROR (gBS->ProtocolsPerHandle (Handles[Position], &Protocols, &ProtocolCount))) {
      // The handle stays in the result, and records found on other handles may still give it bits.
      continue;
    }
    for (UINTN P = 0; P < ProtocolCount; P++) {
      Types[Position] |= ProtocolBit (Protocols[P]);
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Records = NULL;
      UINTN RecordCount = 0;
      if (EFI_ERROR (gBS->OpenProtocolInformation (Handles[Position], Protocols[P], &Records, &RecordCount))) {
        continue;
      }
      ClassifyRecords (DriverBindingHandle, ControllerHandle, Handles, Types, Count, Position, DriverIndex, Records,
                       RecordCount);
      if (Records != NULL) {
        gBS->FreePool (Records);
      }
    }
    gBS->FreePool (Protocols);
  }
  *HandleCount = Count;
  *HandleBuffer = Handles;
  *HandleType = Types;
  return EFI_SUCCESS;
}

EFI_STATUS HandlesByRelation (EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                              UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer) {
  // Refused before the outputs are touched, so the caller's count keeps its old value in this
  // case.
  if ((Mask & HANDLE_REL_CHILD) != 0 && DriverBindingHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != NULL) {
    *MatchingHandleBuffer = NULL;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN *Types = NULL;
  EFI_STATUS Status = CollectHandleRelations (DriverBindingHandle, ControllerHandle, &Count, &Handles, &Types);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINTN Matches = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    // All bits of Mask must be present, not just one of them; a Mask of 0 therefore matches every
    // handle.
    if ((Types[Index] & Mask) == Mask) {
      Matches++;
    }
  }
  if (Matches == 0) {
    Status = EFI_NOT_FOUND;
  } else if (MatchingHandleBuffer != NULL) {
    // The spare zeroed entry ends the list with NULL and is not included in the count.
    EFI_HANDLE *Out = (EFI_HANDLE *) PoolAllocZeroed ((Matches + 1) * sizeof (EFI_HANDLE));
    if (Out == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      // Keeps the count in step with the NULL buffer, which the assertion below checks.
      Matches = 0;
    } else {
      UINTN Next = 0;
      for (UINTN Index = 0; Index < Count; Index++) {
        if ((Types[Index] & Mask) == Mask) {
          Out[Next++] = Handles[Index];
        }
      }
      *MatchingHandleBuffer = Out;
    }
  }
  *MatchingHandleCount = Matches;
  PoolFree (Types);
  gBS->FreePool (Handles);
  ASSERT_AS ((MatchingHandleBuffer == NULL) || (*MatchingHandleCount == 0 && *MatchingHandleBuffer == NULL) ||
                 (*MatchingHandleCount != 0 && *MatchingHandleBuffer != NULL),
             "(MatchingHandleBuffer == ((void *) 0)) || (*MatchingHandleCount == 0 && *MatchingHandleBuffer == ((void *) "
             "0)) || (*MatchingHandleCount != 0 && *MatchingHandleBuffer != ((void *) 0))");
  return Status;
}

// Finds the drivers that manage the controller, then merges the children each of them created. The
// error returns leave *Count and *Buffer unwritten.
EFI_STATUS ChildControllerHandles (EFI_HANDLE ControllerHandle, UINTN *Count, EFI_HANDLE **Buffer) {
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = NULL;
  EFI_STATUS Status = HandlesByRelation (NULL, ControllerHandle, HANDLE_REL_DRIVER_BINDING | HANDLE_REL_DEVICE_DRIVER,
                                         &DriverCount, &Drivers);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The contents of this list are not used. It is taken for its size, one slot per handle plus a
  // closing NULL, and the children are written over it from the front.
  EFI_HANDLE *Result = HandlesWithProtocol (NULL);
  if (Result == NULL) {
    PoolFree (Drivers);
    return EFI_NOT_FOUND;
  }
  UINTN Found = 0;
  for (UINTN D = 0; D < DriverCount; D++) {
    UINTN ChildCount = 0;
    EFI_HANDLE *Children = NULL;
    if (EFI_ERROR (HandlesByRelation (Drivers[D], ControllerHandle, HANDLE_REL_CHILD | HANDLE_REL_DEVICE, &ChildCount,
                                      &Children))) {
      // A driver that is not a bus driver for this controller has no children and ends up here
      // with EFI_NOT_FOUND, which must not stop the others.
      continue;
    }
    for (UINTN C = 0; C < ChildCount; C++) {
      BOOLEAN Seen = FALSE;
      // Two drivers may report the same child: {A, B} followed by {B, C} gives {A, B, C}.
      for (UINTN Index = 0; Index < Found && !Seen; Index++) {
        Seen = Result[Index] == Children[C];
      }
      if (!Seen) {
        Result[Found++] = Children[C];
      }
    }
    PoolFree (Children);
  }
  PoolFree (Drivers);
  *Count = Found;
  // Finding no children is still a success, with a count of 0 and a NULL buffer.
  if (Buffer == NULL || Found == 0) {
    PoolFree (Result);
    Result = NULL;
  } else {
    Result[Found] = NULL;
  }
  if (Buffer != NULL) {
    *Buffer = Result;
  }
  return EFI_SUCCESS;
}

EFI_HANDLE *HandlesWithProtocol (const EFI_GUID *Guid) {
  const EFI_LOCATE_SEARCH_TYPE Search = Guid == NULL ? AllHandles : ByProtocol;
  UINTN Size = 0;
  // Asks for the size only. Anything but EFI_BUFFER_TOO_SMALL, such as EFI_NOT_FOUND, means there
  // is nothing to list.
  EFI_STATUS Status = gBS->LocateHandle (Search, Guid, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  EFI_HANDLE *List = (EFI_HANDLE *) PoolAllocZeroed (Size + sizeof (EFI_HANDLE));
  if (List == NULL) {
    return NULL;
  }
  Status = gBS->LocateHandle (Search, Guid, NULL, &Size, List);
  if (EFI_ERROR (Status)) {
    PoolFree (List);
    return NULL;
  }
  // Size now holds the bytes actually returned, so the NULL follows the last handle: 24 bytes of
  // 8-byte handles put it at List[3].
  List[Size / sizeof (EFI_HANDLE)] = NULL;
  return List;
}

// Collects handles that carry at least one of the protocols. GuidList must end with a NULL
// pointer, and so does the returned list, which is NULL itself when nothing is found.
EFI_HANDLE *HandlesWithProtocols (const EFI_GUID **GuidList) {
  UINTN TotalSize = sizeof (EFI_HANDLE);
  for (const EFI_GUID **Guid = GuidList; *Guid != NULL; Guid++) {
    UINTN Size = 0;
    if (gBS->LocateHandle (ByProtocol, *Guid, NULL, &Size, NULL) == EFI_BUFFER_TOO_SMALL) {
      TotalSize += Size;
    }
  }
  if (TotalSize == sizeof (EFI_HANDLE)) {
    return NULL;
  }
  EFI_HANDLE *List = (EFI_HANDLE *) PoolAllocZeroed (TotalSize);
  if (List == NULL) {
    return NULL;
  }
  // Each GUID's handles after the previous ones; a database that grew since
  // the sizes were taken only gets what still fits.
  UINTN Used = 0;
  for (const EFI_GUID **Guid = GuidList; *Guid != NULL; Guid++) {
    // The room left, without the final NULL slot. With 8-byte handles and sizes of 16 and 24,
    // TotalSize is 48, and the second call gets 48 - 8 - 16 = 24 bytes starting at List[2].
    UINTN Size = TotalSize - sizeof (EFI_HANDLE) - Used;
    if (!EFI_ERROR (gBS->LocateHandle (ByProtocol, *Guid, NULL, &Size, List + Used / sizeof (EFI_HANDLE)))) {
      Used += Size;
    }
  }
  ASSERT_AS (List[(TotalSize / sizeof (EFI_HANDLE)) - 1] == NULL,
             "HandleList[(TotalSize/sizeof(EFI_HANDLE))-1] == ((void *) 0)");
  // Later duplicates go; the rest shift down.
  UINTN Count = Used / sizeof (EFI_HANDLE);
  for (UINTN Index = 0; Index < Count; Index++) {
    for (UINTN Later = Index + 1; Later < Count;) {
      if (List[Later] == List[Index]) {
        // Count - Later entries include the NULL after the last handle, so the shortened list
        // stays terminated. Later does not advance, because an unchecked handle has just moved
        // into its place.
        MemCopy (&List[Later], &List[Later + 1], (Count - Later) * sizeof (EFI_HANDLE));
        Count--;
      } else {
        Later++;
      }
    }
  }
  return List;
}
