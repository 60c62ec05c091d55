// The map list: adding maps, default names, and the build of the default
// and consistent maps from the devices the firmware has.
#include "foundation/base/memory.h"
#include "foundation/sort/sort.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/env_store.h"
#include "shell/core/map_list.h"
#include "uefi/guids.h"

// Keeps a linked list that gives names to devices by their device paths, and rebuilds it from the
// handles the firmware reports. BuildInitialMaps empties the list, adds a numbered name and, where
// one is available, a consistent name for each file system, finds the current map again from
// "cwd", then adds the block devices. Additions go through AddMapNode, which can also extend
// "path". The list head, the current map pointer and the two name counters are shared state, so
// node pointers held elsewhere go stale after a rebuild.
LIST_NODE gShellMapList = {&gShellMapList, &gShellMapList};
MapNode *gShellCurMap = NULL;
// While TRUE, a rebuild clears "path" and lets each file system's default map append its
// directories; while FALSE, BuildInitialMaps leaves "path" alone.
BOOLEAN gShellMapsOwnPath = TRUE;

namespace {

// The next numbers for default names. BuildInitialMaps resets both, so numbering starts again at
// FS0: and BLK0:.
UINTN mFileSystemCount;
UINTN mBlockDeviceCount;

// Node must already be off the list, or never linked. The NULL checks let AddMapNode pass a node
// whose copies were only partly made.
VOID MapNodeFree (MapNode *Node) {
  if (Node->DevicePath != NULL) {
    PoolFree (Node->DevicePath);
  }
  if (Node->MapName != NULL) {
    PoolFree (Node->MapName);
  }
  if (Node->CurrentDirectoryPath != NULL) {
    PoolFree (Node->CurrentDirectoryPath);
  }
  PoolFree (Node);
}

// The device paths of every handle with Protocol, sorted by their text; a
// pool array the caller frees (the paths are the handles' own).
EFI_STATUS SortedPaths (const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL ***Paths, UINTN *Count) {
  *Paths = NULL;
  *Count = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  // A failed lookup leaves *Paths NULL and *Count 0, so the caller has nothing to walk or free.
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Protocol, NULL, &HandleCount, &Handles))) {
    return EFI_SUCCESS;  // none
  }
  // The spare zeroed entry leaves a NULL after the last path kept, even when every handle has one.
  EFI_DEVICE_PATH_PROTOCOL **Out =
      (EFI_DEVICE_PATH_PROTOCOL **) PoolAllocZeroed ((HandleCount + 1) * sizeof (EFI_DEVICE_PATH_PROTOCOL *));
  if (Out == NULL) {
    gBS->FreePool (Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle (Handles[Index]);
    if (Path != NULL) {
      Out[Kept++] = Path;
    }
  }
  gBS->FreePool (Handles);
  // Names are numbered in array order, so sorting ties the numbers to the device paths rather than
  // to the order of the handles.
  SortElements (Out, Kept, sizeof (EFI_DEVICE_PATH_PROTOCOL *), DevicePathSortCompare);
  *Paths = Out;
  *Count = Kept;
  return EFI_SUCCESS;
}

}  // namespace

VOID MapListFree (VOID) {
  // A head that is still zeroed has to be linked to itself before the list can be walked.
  if (gShellMapList.ForwardLink == NULL) {
    ListHeadInit (&gShellMapList);
  }
  while (!IsListEmpty (&gShellMapList)) {
    MapNode *Node = BASE_CR (GetFirstNode (&gShellMapList), MapNode, Link);
    ListUnlinkNode (&Node->Link);
    MapNodeFree (Node);
  }
  gShellCurMap = NULL;
}

VOID MapListDelete (MapNode *Node) {
  // Cleared before the node is freed, so the current map never points at released memory.
  if (gShellCurMap == Node) {
    gShellCurMap = NULL;
  }
  ListUnlinkNode (&Node->Link);
  MapNodeFree (Node);
}

// The node owns copies of Name and DevicePath, so the caller keeps its own. Once linked, the node
// stays in the list even if updating "path" then fails.
EFI_STATUS AddMapNode (const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                       BOOLEAN UpdatePath) {
  MapNode *Node = (MapNode *) PoolAllocZeroed (sizeof (MapNode));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Flags = Flags;
  Node->MapName = (CHAR16 *) PoolAllocCopy (StrSize (Name), Name);
  Node->DevicePath = DevicePathDuplicate (DevicePath);
  if (Node->MapName == NULL || Node->DevicePath == NULL) {
    MapNodeFree (Node);
    return EFI_OUT_OF_RESOURCES;
  }
  ListInsertAtTail (&gShellMapList, &Node->Link);
  if (!UpdatePath) {
    return EFI_SUCCESS;
  }
  const CHAR16 *Old = GetEnv (u"path");
  // With no old value, FS0: gives "FS0:\efi\tools\;FS0:\efi\boot\;FS0:\"; otherwise the old value
  // and a semicolon come first, so earlier maps are searched first.
  CHAR16 *New = FormatAppend (NULL, u"%s%s%s\\efi\\tools\\;%s\\efi\\boot\\;%s\\", Old != NULL ? Old : u"",
                              Old != NULL ? u";" : u"", Name, Name, Name);
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = SetEnv (u"path", New, TRUE);
  ASSERT_EFI_ERROR (Status);
  PoolFree (New);
  return Status;
}

CHAR16 *MakeDefaultMapName (BOOLEAN BlockDevice) {
  // The size is in bytes, room for 50 characters with the terminator. The caller frees the name.
  CHAR16 *Name = (CHAR16 *) PoolAllocZeroed (100);
  if (Name == NULL) {
    return NULL;
  }
  if (BlockDevice) {
    UnicodeFormat (Name, 100, u"BLK%d:", mBlockDeviceCount++);
  } else {
    UnicodeFormat (Name, 100, u"FS%d:", mFileSystemCount++);
  }
  return Name;
}

// The first match in insertion order wins. The node still belongs to the list and must not be
// freed by the caller.
MapNode *MapListFind (const CHAR16 *Name) {
  if (gShellMapList.ForwardLink == NULL || Name == NULL) {
    return NULL;
  }
  for (LIST_NODE *Link = GetFirstNode (&gShellMapList); !ListIsHead (&gShellMapList, Link);
       Link = ListNextNode (&gShellMapList, Link)) {
    MapNode *Node = BASE_CR (Link, MapNode, Link);
    const CHAR16 *Mine = Node->MapName;
    if (StringSortCompare (&Mine, &Name) == 0) {
      return Node;
    }
  }
  return NULL;
}

EFI_STATUS BuildInitialMaps (VOID) {
  mFileSystemCount = 0;
  mBlockDeviceCount = 0;
  // An empty value removes "path"; the maps below build it again.  A
  // refused removal shows as the additions failing below.
  if (gShellMapsOwnPath) {
    (VOID) SetEnv (u"path", u"", TRUE);
  }
  // Must be read before MapListFree, which clears gShellCurMap.
  const BOOLEAN HadCurrent = gShellCurMap != NULL;
  MapListFree ();

  EFI_DEVICE_PATH_PROTOCOL **Paths = NULL;
  UINTN FileSystems = 0;
  EFI_STATUS Status = SortedPaths (&gEfiSimpleFileSystemProtocolGuid, &Paths, &FileSystems);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (FileSystems != 0) {
    EFI_DEVICE_PATH_PROTOCOL **Table = NULL;
    Status = ConsistMapTableBuild (&Table);
    for (UINTN Index = 0; !EFI_ERROR (Status) && Index < FileSystems; Index++) {
      CHAR16 *Name = MakeDefaultMapName (FALSE);
      ASSERT_AS (Name != NULL, "NewDefaultName != ((void *) 0)");
      if (Name == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Status = AddMapNode (Name, Paths[Index], 0, gShellMapsOwnPath);
      ASSERT_EFI_ERROR (Status);
      PoolFree (Name);
      CHAR16 *Consistent = ConsistMapNameFor (Paths[Index], Table);
      if (!EFI_ERROR (Status) && Consistent != NULL) {
        // A second node for the same device; FALSE because the default name has already put its
        // directories in "path".
        Status = AddMapNode (Consistent, Paths[Index], 0, FALSE);
      }
      if (Consistent != NULL) {
        PoolFree (Consistent);
      }
    }
    ConsistMapTableFree (Table);
  }
  if (Paths != NULL) {
    PoolFree (Paths);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The current map is found again by the name in "cwd".
  if (HadCurrent) {
    const CHAR16 *Cwd = GetEnv (u"cwd");
    if (Cwd != NULL) {
      UINTN Colon = 0;
      while (Cwd[Colon] != 0 && Cwd[Colon] != u':') {
        Colon++;
      }
      if (Cwd[Colon] == 0) {
        return EFI_UNSUPPORTED;
      }
      // For "FS0:\efi" Colon is 3: five characters are allocated, four copied ("FS0:"), and the
      // zeroed fifth ends the string.
      CHAR16 *Name = (CHAR16 *) PoolAllocZeroed ((Colon + 2) * sizeof (CHAR16));
      if (Name == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      MemCopy (Name, Cwd, (Colon + 1) * sizeof (CHAR16));
      // Becomes NULL when no rebuilt map has that name. Block device maps are not in the list yet,
      // so only file system names can match.
      gShellCurMap = MapListFind (Name);
      PoolFree (Name);
    }
  }

  UINTN BlockDevices = 0;
  // Paths still holds the freed array here; SortedPaths resets it to NULL before anything else.
  Status = SortedPaths (&gEfiBlockIoProtocolGuid, &Paths, &BlockDevices);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  for (UINTN Index = 0; !EFI_ERROR (Status) && Index < BlockDevices; Index++) {
    CHAR16 *Name = MakeDefaultMapName (TRUE);
    if (Name == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Status = AddMapNode (Name, Paths[Index], 0, FALSE);
    PoolFree (Name);
  }
  if (Paths != NULL) {
    PoolFree (Paths);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return (FileSystems == 0 && BlockDevices == 0) ? EFI_NOT_FOUND : EFI_SUCCESS;
}
