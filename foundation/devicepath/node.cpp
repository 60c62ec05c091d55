// Node accessors: the header of one node, read and written in place.
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"

// Reads and writes the header of a single device path node in place. The accessors build on each
// other: the next node follows from the length, and the end tests follow from type and sub-type.
// Length goes through the unaligned helpers because a node starts wherever the one before it ends,
// which may be an odd address. Setters change only the header and rely on the caller for the
// space.
#define NODE_GIVEN "Node != ((void *) 0)"

UINT8 EFIAPI DevicePathType (const VOID *Node) {
  ASSERT_AS (Node != NULL, NODE_GIVEN);
  return ((const EFI_DEVICE_PATH_PROTOCOL *) Node)->Type;
}

UINT8 EFIAPI DevicePathSubType (const VOID *Node) {
  ASSERT_AS (Node != NULL, NODE_GIVEN);
  return ((const EFI_DEVICE_PATH_PROTOCOL *) Node)->SubType;
}

UINTN EFIAPI DevicePathNodeLengthGet (const VOID *Node) {
  ASSERT_AS (Node != NULL, NODE_GIVEN);
  return ReadUnalignedU16 (((const EFI_DEVICE_PATH_PROTOCOL *) Node)->Length);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathNextNode (const VOID *Node) {
  ASSERT_AS (Node != NULL, NODE_GIVEN);
  // A length of 0 gives the same node back, so a walk over unchecked bytes must test the length
  // first, as DevicePathSizeLocal does.
  return (EFI_DEVICE_PATH_PROTOCOL *) ((const UINT8 *) Node + DevicePathNodeLengthGet (Node));
}

BOOLEAN EFIAPI DevicePathIsEndType (const VOID *Node) {
  ASSERT_AS (Node != NULL, NODE_GIVEN);
  return (BOOLEAN) (DevicePathType (Node) == END_DEVICE_PATH_TYPE);
}

BOOLEAN EFIAPI IsDevicePathEnd (const VOID *Node) {
  ASSERT_AS (Node != NULL, NODE_GIVEN);
  // An end-instance node passes the first test and fails the second.
  return (BOOLEAN) (DevicePathIsEndType (Node) && DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE);
}

VOID *EFIAPI DevicePathEndNodeSet (VOID *Node) {
  ASSERT_AS (Node != NULL, NODE_GIVEN);
  EFI_DEVICE_PATH_PROTOCOL *End = (EFI_DEVICE_PATH_PROTOCOL *) Node;
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  WriteUnalignedU16 (End->Length, (UINT16) END_DEVICE_PATH_LENGTH);
  return Node;
}

UINT16 EFIAPI DevicePathNodeLengthSet (VOID *Node, UINTN Length) {
  ASSERT_AS (Node != NULL, NODE_GIVEN);
  ASSERT_AS ((Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000),
             "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)");
  return WriteUnalignedU16 (((EFI_DEVICE_PATH_PROTOCOL *) Node)->Length, (UINT16) Length);
}

EFI_GUID *EFIAPI FvFileNodeNameGuid (const VOID *FvDevicePathNode) {
  ASSERT_AS (FvDevicePathNode != NULL, "FvDevicePathNode != ((void *) 0)");
  // Reached when the assertion reports and returns; the caller then gets NULL, as for any other
  // node without a name.
  if (FvDevicePathNode == NULL) {
    return NULL;
  }
  // Nodes come from load options and other images: one too short for the
  // GUID would have it read past its end.
  if (DevicePathType (FvDevicePathNode) != MEDIA_DEVICE_PATH ||
      DevicePathSubType (FvDevicePathNode) != MEDIA_PIWG_FW_FILE_DP ||
      DevicePathNodeLengthGet (FvDevicePathNode) < sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return NULL;
  }
  // Points into the caller's node, so it is valid only as long as the node is and may be
  // unaligned.
  return &((MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *) FvDevicePathNode)->FvFileName;
}
