// The shell's map list: names such as FS0: or BLK1: bound to device paths,
// the default names built from the devices found, and the consistent names
// that follow the hardware rather than the order the firmware found it in.
#pragma once

#include "foundation/lists/lists.h"
#include "protocol/device_path.h"
#include "uefi/uefi.h"

struct MapNode {
  LIST_NODE Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // pool copy
  CHAR16 *MapName;                       // pool, with its ':'
  CHAR16 *CurrentDirectoryPath;          // pool or NULL
  UINT64 Flags;
};

// In order of creation; the current map is NULL or one of them.
extern LIST_NODE gShellMapList;
extern MapNode *gShellCurMap;

// TRUE in the root shell.  A nested shell sets it FALSE: its map builds
// leave "path" (which it shares with the shell that started it) alone.
extern BOOLEAN gShellMapsOwnPath;

// Empties the list (and forgets the current map).  Also the shell's
// clean-up.
VOID MapListFree (VOID);

// Takes one map out of the list and frees it; the current map when it was
// that one.
VOID MapListDelete (MapNode *Node);

// Appends a map; with UpdatePath the map's three search directories are
// added to the volatile "path".
EFI_STATUS AddMapNode (const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                       BOOLEAN UpdatePath);
CHAR16 *MakeDefaultMapName (BOOLEAN BlockDevice);
EFI_STATUS BuildInitialMaps (VOID);
MapNode *MapListFind (const CHAR16 *Name);

// Consistent names.  The table is a NULL-terminated pool array of pool
// device paths, sorted by their text.
EFI_STATUS ConsistMapTableBuild (EFI_DEVICE_PATH_PROTOCOL ***Table);
VOID ConsistMapTableFree (EFI_DEVICE_PATH_PROTOCOL **Table);
CHAR16 *ConsistMapNameFor (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Table);
EFI_DEVICE_PATH_PROTOCOL *HardwareIdentityPathOf (const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// A growing pool text.
struct POOL_TEXT {
  CHAR16 *Text;
  UINTN Size;  // bytes, with the terminator; 0 while Text is NULL
};
EFI_STATUS EFIAPI PoolTextAppendFormat (POOL_TEXT *Text, const CHAR16 *Format, ...);
