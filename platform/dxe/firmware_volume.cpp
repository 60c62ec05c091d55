// The DXE firmware-volume stand-in: files of an FFS2 or FFS3 volume by
// name, their top-level sections by type and instance.  Every header is
// checked against what is left of the volume before it is read.
#include "platform/dxe/firmware_volume.h"

#include <cstring>
#include <memory>

#include "pi/ffs.h"
#include "protocol/firmware_volume2.h"

namespace dxe {
namespace {

// One installed volume. Bytes holds the image from its header on, FirstFile is an 8-byte aligned
// offset into it, and ErasedOnes decides how a file's state byte is read.
struct VolumeRecord {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;  // first: the interface is the record
  std::vector<uint8_t> Bytes;
  bool ErasedOnes = true;
  size_t FirstFile = 0;
};

// Reads Size bytes as a little-endian number, working down from the highest: 34 12 gives 0x1234.
// Size must not exceed 4, and the caller has already checked that the bytes exist.
uint32_t Le (const uint8_t *At, int Size) {
  uint32_t V = 0;
  for (int I = Size - 1; I >= 0; I--) V = (V << 8) | At[I];
  return V;
}

uint64_t Le64 (const uint8_t *At) { return Le (At, 4) | (uint64_t (Le (At + 4, 4)) << 32); }

// The data of the file named Name: [Data, Data + Size) inside the volume.
bool FindFile (const VolumeRecord &V, const EFI_GUID &Name, size_t *Data, size_t *Size) {
  const std::vector<uint8_t> &B = V.Bytes;
  for (size_t At = V.FirstFile; At + 24 <= B.size ();) {
    const uint8_t *File = B.data () + At;
    // Where erased flash reads as ones, state bits are stored inverted. A stored 0xF8 becomes 0x07
    // here, whose highest set bit is 2.
    uint8_t State = V.ErasedOnes ? uint8_t (~File[23]) : File[23];
    uint64_t Length = Le (File + 20, 3);
    size_t Header = 24;
    if ((File[19] & 0x01) != 0) {  // a large file: the size follows the header
      if (At + 32 > B.size ()) return false;
      Length = Le64 (File + 24);
      Header = 32;
    }
    // Erased space ends the files; so does a size that cannot be one.
    if (Length < Header || Length > B.size () - At) return false;
    // State bits are set one after another over a file's life, so the highest one is its current
    // state. Files in other states fail the match but are still stepped over by their length.
    int Highest = 7;
    while (Highest >= 0 && (State & (1u << Highest)) == 0) Highest--;
    bool Valid = Highest == 2 || Highest == 3;  // data valid, or marked for update
    if (Valid && File[18] != EFI_FV_FILETYPE_FFS_PAD && std::memcmp (File, &Name, 16) == 0) {
      *Data = At + Header;
      *Size = Length - Header;
      return true;
    }
    // Files start on 8-byte boundaries of the volume: one at 0x48 with length 0x1D ends at 0x65,
    // and the next is at 0x68. Length is at least the header size, so the walk moves forward.
    At = (At + Length + 7) & ~size_t (7);
  }
  return false;
}

EFI_STATUS EFIAPI ReadSection (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                               EFI_SECTION_TYPE_DXE SectionType, UINTN SectionInstance, VOID **Buffer,
                               UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  if (This == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *V = reinterpret_cast<const VolumeRecord *> (This);
  size_t Data, Size;
  if (!FindFile (*V, *NameGuid, &Data, &Size)) return EFI_NOT_FOUND;
  const uint8_t *Sections = V->Bytes.data () + Data;
  for (size_t At = 0; At + 4 <= Size;) {
    uint64_t Length = Le (Sections + At, 3);
    size_t Header = 4;
    if (Length == 0xFFFFFF) {
      if (At + 8 > Size) break;
      Length = Le (Sections + At + 4, 4);
      Header = 8;
    }
    if (Length < Header || Length > Size - At) break;
    // The instance counts down on a type match alone, because && skips the decrement for other
    // types. Instance 1 therefore means the second section of that type.
    if (Sections[At + 3] == SectionType && SectionInstance-- == 0) {
      size_t Content = Length - Header;
      *AuthenticationStatus = 0;
      // A null *Buffer asks for pool memory, which then belongs to the caller. An empty section
      // still allocates one byte.
      if (*Buffer == nullptr) {
        if (Current ().BootServices.AllocatePool (EfiBootServicesData, Content ? Content : 1, Buffer) != EFI_SUCCESS) {
          return EFI_OUT_OF_RESOURCES;
        }
        std::memcpy (*Buffer, Sections + At + Header, Content);
        *BufferSize = Content;
        return EFI_SUCCESS;
      }
      // A caller's buffer gets what fits, while *BufferSize reports the full size: 16 bytes
      // offered for a 40-byte section receive 16 bytes, the warning and the size 40.
      size_t Copy = Content < *BufferSize ? Content : *BufferSize;
      std::memcpy (*Buffer, Sections + At + Header, Copy);
      EFI_STATUS Status = Copy < Content ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
      *BufferSize = Content;
      return Status;
    }
    At = (At + Length + 3) & ~size_t (3);
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_HANDLE InstallFirmwareVolume (Firmware &Fw, std::vector<uint8_t> Volume, std::string &Error) {
  // The minimum size also keeps the fixed header reads below, up to offset 53, inside the image.
  if (Volume.size () < 0x48 || std::memcmp (Volume.data () + 40, "_FVH", 4) != 0) {
    Error = "not a firmware volume (no _FVH signature)";
    return nullptr;
  }
  uint64_t Length = Le64 (Volume.data () + 32);
  size_t HeaderLength = Le (Volume.data () + 48, 2);
  if (Length < HeaderLength || Length > Volume.size () || HeaderLength < 0x48) {
    Error = "the volume's length or header length does not fit the file";
    return nullptr;
  }
  // Cuts off bytes after the declared length, so that the walks, which are bounded by the vector's
  // size, stop at the volume's own end.
  Volume.resize (Length);
  auto Record = std::make_shared<VolumeRecord> ();
  Record->Protocol = {};
  Record->Protocol.ReadSection = ReadSection;
  Record->ErasedOnes = (Le (Volume.data () + 44, 4) & 0x800) != 0;
  size_t First = HeaderLength;
  size_t Ext = Le (Volume.data () + 52, 2);
  // The first file follows the extended header when there is one that fits; otherwise it follows
  // the main header.
  if (Ext != 0 && Ext + 20 <= Volume.size ()) {
    size_t ExtSize = Le (Volume.data () + Ext + 16, 4);
    if (ExtSize <= Volume.size () - Ext) First = Ext + ExtSize;
  }
  Record->FirstFile = (First + 7) & ~size_t (7);
  Record->Bytes = std::move (Volume);
  EFI_HANDLE Handle = nullptr;
  if (Fw.BootServices.InstallProtocolInterface (&Handle, const_cast<EFI_GUID *> (&gEfiFirmwareVolume2ProtocolGuid),
                                                EFI_NATIVE_INTERFACE, &Record->Protocol) != EFI_SUCCESS) {
    Error = "the firmware-volume protocol could not be installed";
    return nullptr;
  }
  // The protocol database holds a bare pointer into the record, so this shared reference has to
  // keep the record alive.
  Fw.Devices.push_back (Record);
  return Handle;
}

}  // namespace dxe
