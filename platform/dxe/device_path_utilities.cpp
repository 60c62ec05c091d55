// The device-path utilities protocol: sizing, copying and joining whole
// paths.  Every walk checks each node against the bytes left and rejects
// nodes shorter than their header, so a broken path gives NULL or 0.
#include <cstring>

#include "platform/dxe/services.h"
#include "protocol/device_path_utilities.h"

namespace dxe {

namespace {

// Builds new device paths out of existing ones and offers the functions through one protocol
// table. The joining functions share a pattern: Body checks an input path and strips its final end
// node, the pieces are collected in a vector, kEndEntire closes the result, and PoolCopy moves it
// into pool memory for the caller. Input paths are never modified. Nothing is allocated from the
// pool until the inputs have passed their checks, so a rejected path leaves nothing to free.
constexpr uint8_t kEndEntire[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

size_t NodeLength (const uint8_t *Node) {
  return Node[2] | (Node[3] << 8);
}

EFI_DEVICE_PATH_PROTOCOL *PoolCopy (const std::vector<uint8_t> &Bytes) {
  // The vector dies with the calling function, so the result needs memory of its own. A failed
  // allocation is passed on as null.
  void *Buffer = ServicePool (Current (), Bytes.size ());
  if (Buffer != nullptr) {
    std::memcpy (Buffer, Bytes.data (), Bytes.size ());
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *> (Buffer);
}

// The bytes of a path without its final end node; false when invalid.
bool Body (const EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<uint8_t> &Out) {
  size_t Size = DevicePathBytes (Path);
  if (Size == 0) {
    return false;
  }
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (Path);
  // The size includes the final end node, so a 12-byte node plus its end node measures 16 and
  // leaves 12 bytes here. End-of-instance nodes inside the path are kept.
  Out.assign (Bytes, Bytes + Size - END_DEVICE_PATH_LENGTH);
  return true;
}

UINTN EFIAPI GetDevicePathSize (const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return DevicePath == nullptr ? 0 : DevicePathBytes (DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath (const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  std::vector<uint8_t> Bytes;
  if (DevicePath == nullptr || !Body (DevicePath, Bytes)) {
    return nullptr;
  }
  Bytes.insert (Bytes.end (), kEndEntire, kEndEntire + 4);
  return PoolCopy (Bytes);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath (const EFI_DEVICE_PATH_PROTOCOL *First,
                                                   const EFI_DEVICE_PATH_PROTOCOL *Second) {
  std::vector<uint8_t> Bytes, Tail;
  // A null path counts as empty, so two nulls give a path holding just the end node. A path that
  // is present but broken fails the whole call.
  if ((First != nullptr && !Body (First, Bytes)) || (Second != nullptr && !Body (Second, Tail))) {
    return nullptr;
  }
  Bytes.insert (Bytes.end (), Tail.begin (), Tail.end ());
  Bytes.insert (Bytes.end (), kEndEntire, kEndEntire + 4);
  return PoolCopy (Bytes);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDeviceNode (const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                   const EFI_DEVICE_PATH_PROTOCOL *DeviceNode) {
  std::vector<uint8_t> Bytes;
  if (DevicePath != nullptr && !Body (DevicePath, Bytes)) {
    return nullptr;
  }
  if (DeviceNode != nullptr) {
    const uint8_t *Node = reinterpret_cast<const uint8_t *> (DeviceNode);
    size_t Length = NodeLength (Node);
    // The length covers the four-byte header, so a smaller value cannot belong to a real node.
    if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return nullptr;
    }
    Bytes.insert (Bytes.end (), Node, Node + Length);
  }
  Bytes.insert (Bytes.end (), kEndEntire, kEndEntire + 4);
  return PoolCopy (Bytes);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathInstance (const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                           const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  std::vector<uint8_t> Bytes, Tail;
  // The instance is required, unlike the path it is added to. With a null DevicePath the result is
  // a plain copy of the instance, without a separator.
  if (Instance == nullptr || !Body (Instance, Tail)) {
    return nullptr;
  }
  if (DevicePath != nullptr) {
    if (!Body (DevicePath, Bytes)) {
      return nullptr;
    }
    Bytes.insert (Bytes.end (), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
  }
  Bytes.insert (Bytes.end (), Tail.begin (), Tail.end ());
  Bytes.insert (Bytes.end (), kEndEntire, kEndEntire + 4);
  return PoolCopy (Bytes);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance (EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance,
                                                            UINTN *DevicePathInstanceSize) {
  if (DevicePathInstance == nullptr || *DevicePathInstance == nullptr || DevicePathInstanceSize == nullptr) {
    if (DevicePathInstanceSize != nullptr) {
      *DevicePathInstanceSize = 0;
    }
    return nullptr;
  }
  const uint8_t *Start = reinterpret_cast<const uint8_t *> (*DevicePathInstance);
  size_t Size = DevicePathBytes (*DevicePathInstance);
  if (Size == 0) {
    *DevicePathInstanceSize = 0;
    *DevicePathInstance = nullptr;
    return nullptr;
  }
  size_t Offset = 0;
  // DevicePathBytes has already accepted the whole path, so this walk needs no limit: it stops at
  // the end node of the first instance at the latest.
  while (Start[Offset] != END_DEVICE_PATH_TYPE) {
    Offset += NodeLength (Start + Offset);
  }
  // Decides where the caller continues: null after the last instance, otherwise the node behind
  // the separator. That pointer leads into the caller's own path, which must stay allocated during
  // the iteration.
  bool Last = Start[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
  std::vector<uint8_t> Bytes (Start, Start + Offset);
  // The copy gets an end-of-path node in place of the separator, so each instance is a complete
  // path by itself, and the reported size includes it.
  Bytes.insert (Bytes.end (), kEndEntire, kEndEntire + 4);
  *DevicePathInstanceSize = Bytes.size ();
  *DevicePathInstance = Last ? nullptr
                             : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (const_cast<uint8_t *> (
                                 Start + Offset + NodeLength (Start + Offset)));
  return PoolCopy (Bytes);
}

BOOLEAN EFIAPI IsDevicePathMultiInstance (const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return FALSE;
  }
  size_t Size = DevicePathBytes (DevicePath);
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (DevicePath);
  // Stops before the final end node, whose offset plus four equals Size. A size of zero, meaning a
  // broken path, skips the loop and gives FALSE.
  for (size_t Offset = 0; Size != 0 && Offset + 4 < Size; Offset += NodeLength (Bytes + Offset)) {
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateDeviceNode (UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength) {
  if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  // The body is zeroed for the caller to fill in. Within this function NodeLength is the parameter
  // and hides the helper of the same name.
  std::vector<uint8_t> Bytes (NodeLength, 0);
  Bytes[0] = NodeType;
  Bytes[1] = NodeSubType;
  // The length is stored low byte first, as NodeLength reads it: 0x0118 becomes 18 01.
  Bytes[2] = static_cast<uint8_t> (NodeLength);
  Bytes[3] = static_cast<uint8_t> (NodeLength >> 8);
  return PoolCopy (Bytes);
}

}  // namespace

// The entries are matched by position, so their order must follow the members of the protocol
// structure.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL gDevicePathUtilities = {
  GetDevicePathSize,        DuplicateDevicePath,       AppendDevicePath,          AppendDeviceNode,
  AppendDevicePathInstance, GetNextDevicePathInstance, IsDevicePathMultiInstance, CreateDeviceNode,
};

}  // namespace dxe
