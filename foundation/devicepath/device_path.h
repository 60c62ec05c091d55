// Device-path helpers: node headers read and written in place, whole paths
// measured, copied and joined by the firmware's device-path utilities, the
// device path of a handle, file-path building and the text form through the
// firmware's converter.
#pragma once

#include "protocol/device_path.h"
#include "uefi/uefi.h"

// ---- node accessors --------------------------------------------------------
// Each asserts that the node is given.  Length is read and written unaligned.

UINT8 EFIAPI DevicePathType (const VOID *Node);
UINT8 EFIAPI DevicePathSubType (const VOID *Node);
UINTN EFIAPI DevicePathNodeLengthGet (const VOID *Node);
// The address Length bytes after the node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathNextNode (const VOID *Node);
// TRUE for either end node (instance or entire path).
BOOLEAN EFIAPI DevicePathIsEndType (const VOID *Node);
// TRUE only for the end of the entire path.
BOOLEAN EFIAPI IsDevicePathEnd (const VOID *Node);
// Writes the end-of-entire-path node (7F FF 04 00); returns the node.
VOID *EFIAPI DevicePathEndNodeSet (VOID *Node);
// Stores Length, which must lie in 4..0xFFFF; returns it.
UINT16 EFIAPI DevicePathNodeLengthSet (VOID *Node, UINTN Length);

// The name GUID of a firmware-volume file node, or NULL for any other node
// and for one too short to hold the GUID.
EFI_GUID *EFIAPI FvFileNodeNameGuid (const VOID *FvDevicePathNode);
inline EFI_GUID *FvFileNodeName (const VOID *FvDevicePathNode) {
  return FvFileNodeNameGuid (FvDevicePathNode);
}

// ---- whole paths through the utilities protocol -----------------------------
// Every path returned is a new pool buffer the caller frees; NULL when the
// firmware refuses the path or runs out of memory.

// Size in bytes including the end node; 0 for NULL.
UINTN EFIAPI DevicePathSize (const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathDuplicate (const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// First followed by Second; either may be NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathAppend (const EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                   const EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathAppendNode (const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
// A multi-instance path with one more instance after an end-instance node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathAppendInstance (const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                           const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
// A copy of the instance *DevicePath points at; *DevicePath moves to the next
// instance (NULL after the last) and *Size receives the instance's size.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathNextInstance (EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size);

// Size walked here, without the firmware: 0 for NULL and for a path holding a
// node shorter than its header.  The bounded form also gives 0 when the path
// runs past MaximumSize bytes, for paths read from outside (load options,
// variables) whose buffer length is known.
UINTN EFIAPI DevicePathSizeLocal (const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
UINTN EFIAPI DevicePathSizeLocal (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaximumSize);

// ---- handles, files and text ------------------------------------------------

// The device path installed on Handle (the firmware's own copy, not to be
// freed), or NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI HandleDevicePathGet (EFI_HANDLE Handle);
inline EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle (EFI_HANDLE Handle) {
  return HandleDevicePathGet (Handle);
}

// A new path: Device's device path (nothing when Device is NULL or has none),
// a file-path media node holding FileName, and the end node.  NULL when
// memory runs out or the name does not fit one node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI FilePathDevicePathBuild (EFI_HANDLE Device, const CHAR16 *FileName);

// The text form of a path as a new pool string, through the firmware's
// device-path-to-text protocol (looked up again on every call until found);
// NULL when the protocol is absent or fails.
CHAR16 *EFIAPI DevicePathToText (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                 BOOLEAN AllowShortcuts);

// Writes the text form of a path as an information-level debug message.
VOID EFIAPI DevicePathDebugPrint (const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
