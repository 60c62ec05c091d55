// Device paths: the node header, the node types and sub-types, and the
// layouts of the nodes the system builds or reads.
#pragma once

#include "uefi/types.h"

#pragma pack(push, 1)
// Length includes this header; read it with unaligned access.
struct EFI_DEVICE_PATH_PROTOCOL {
  // Selects the family in which SubType is read. The same sub-type 0x01 means a PCI node under
  // type 0x01 but a hard-drive partition under type 0x04, so both bytes must be compared.
  UINT8 Type;
  UINT8 SubType;
  // Low byte first: a 6-byte PCI node stores 06 00. A walker adds this value to the node's address
  // to reach the next node, so a value below 4 cannot be stepped over correctly.
  UINT8 Length[2];
};
#pragma pack(pop)
static_assert (sizeof (EFI_DEVICE_PATH_PROTOCOL) == 4);
// Nodes follow one another without padding, so after a 5-byte or 37-byte node the next header can
// start at an odd address.
static_assert (alignof (EFI_DEVICE_PATH_PROTOCOL) == 1);

#define HARDWARE_DEVICE_PATH  0x01
#define ACPI_DEVICE_PATH      0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH     0x04
#define BBS_DEVICE_PATH       0x05
#define END_DEVICE_PATH_TYPE  0x7F

// Closes one instance of a multi-instance path, with more nodes after it; only sub-type 0xFF ends
// the whole path.
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_ENTIRE_DEVICE_PATH_SUBTYPE   0xFF

#define HW_PCI_DP        0x01
#define HW_PCCARD_DP     0x02
#define HW_MEMMAP_DP     0x03
// The vendor sub-type differs by family: 0x04 here, 0x0A for messaging and 0x03 for media.
#define HW_VENDOR_DP     0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP        0x06

#define ACPI_DP          0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP      0x03
#define ACPI_NVDIMM_DP   0x04

#define MSG_ATAPI_DP          0x01
#define MSG_SCSI_DP           0x02
#define MSG_FIBRECHANNEL_DP   0x03
#define MSG_1394_DP           0x04
#define MSG_USB_DP            0x05
#define MSG_I2O_DP            0x06
// The numbering jumps from 0x06 to 0x09, so a table indexed by sub-type needs empty slots for 0x07
// and 0x08.
#define MSG_INFINIBAND_DP     0x09
#define MSG_VENDOR_DP         0x0A
#define MSG_MAC_ADDR_DP       0x0B
#define MSG_IPv4_DP           0x0C
#define MSG_IPv6_DP           0x0D
#define MSG_UART_DP           0x0E
#define MSG_USB_CLASS_DP      0x0F
#define MSG_USB_WWID_DP       0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP           0x12
#define MSG_ISCSI_DP          0x13
#define MSG_VLAN_DP           0x14
#define MSG_FIBRECHANNELEX_DP 0x15
#define MSG_SASEX_DP          0x16
#define MSG_NVME_NAMESPACE_DP 0x17
#define MSG_URI_DP            0x18
#define MSG_UFS_DP            0x19
#define MSG_SD_DP             0x1A
#define MSG_BLUETOOTH_DP      0x1B
#define MSG_WIFI_DP           0x1C
#define MSG_EMMC_DP           0x1D
#define MSG_BLUETOOTH_LE_DP   0x1E
#define MSG_DNS_DP            0x1F

#define MEDIA_HARDDRIVE_DP             0x01
#define MEDIA_CDROM_DP                 0x02
#define MEDIA_VENDOR_DP                0x03
#define MEDIA_FILEPATH_DP              0x04
#define MEDIA_PROTOCOL_DP              0x05
#define MEDIA_PIWG_FW_FILE_DP          0x06
#define MEDIA_PIWG_FW_VOL_DP           0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP              0x09

#define BBS_BBS_DP 0x01

#pragma pack(push, 1)
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Function precedes Device, the reverse of the usual device.function notation: device 0x1F,
  // function 2 is stored as 02 1F.
  UINT8 Function;
  UINT8 Device;
};

struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};

// Hardware, messaging and media vendor nodes share this head.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Decides how any data after this 20-byte head is read; its size is the header's Length minus
  // 20.
  EFI_GUID Guid;
};

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};

struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // A 64-bit address kept as bytes, since it starts at the odd offset 5.
  UINT8 BaseAddress[8];
};

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Holds a compressed EISA identifier, such as the value EISA_PNP_ID builds.
  UINT32 HID;
  // Tells apart devices that share the same HID.
  UINT32 UID;
};

// Followed by the HID, UID and CID strings, each NUL-terminated ASCII.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};

// Followed by further 32-bit _ADR values up to the node's length.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The first of (Length - 4) / 4 values: a node of length 16 carries three.
  UINT32 ADR;
};

struct ACPI_NVDIMM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NFITDeviceHandle;
};

struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};

struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Puts WWN at offset 8, a multiple of its own size within the node.
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};

struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Same offsets and total size as in FIBRECHANNEL_DEVICE_PATH, but as plain bytes, so no integer
  // byte order applies.
  UINT8 WWN[8];
  UINT8 Lun[8];
};

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A value of 0xFFFF here or in ProductId, or 0xFF in one of the three class bytes, matches any
  // device.
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};

// Followed by the serial number in UCS-2, unterminated.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  // The serial number after this field has (Length - 10) / 2 characters, as no terminator marks
  // its end.
  UINT16 ProductId;
};

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  // Holds 0xFFFF when the device is attached directly to the HBA port, without a port multiplier.
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Fixed at 32 bytes whatever the address length; an Ethernet address uses just the first six.
  UINT8 MacAddress[32];
  UINT8 IfType;
};

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // This single byte at offset 18 leaves GatewayIpAddress at offset 19 and the node at 27 bytes,
  // so the layout depends on packing.
  BOOLEAN StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Zero here, or in DataBits, Parity or StopBits, stands for the default setting.
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};

struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A messaging vendor node: the GUID sits where VENDOR_DEVICE_PATH has it and identifies the map
  // that follows.
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};

struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  // Fills offsets 20 to 23, so that SasAddress starts at 24.
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Without the GUID and reserved word of SAS_DEVICE_PATH the node is 20 bytes shorter, 24 instead
  // of 44; its own sub-type identifies it.
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  // Only 64 bits wide: it carries the namespace's EUI-64, not a 128-bit UUID.
  UINT64 NamespaceUuid;
};

// Followed by the target name, ASCII, unterminated.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  // The target name starts right after this field, and its length is the header's Length minus 18.
  UINT16 TargetPortalGroupTag;
};

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};

// Followed by the URI, ASCII, unterminated.
struct URI_DEVICE_PATH {
  // The URI takes Length - 4 bytes, so a node of length 4 holds an empty one.
  EFI_DEVICE_PATH_PROTOCOL Header;
};

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};

struct EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BD_ADDR[6];
};

struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // There is no length field, and a name of 32 characters leaves no room for a terminator, so
  // readers must stop at 32.
  UINT8 SSId[32];
};

struct BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BD_ADDR[6];
  // The kind of Bluetooth address, unrelated to Header.Type.
  UINT8 Type;
};

// Followed by one or more addresses of the given family.
struct DNS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Zero for IPv4, one for IPv6. The node has no address count, so the number follows from Length.
  UINT8 IsIPv6;
};

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  // Start and size are in logical blocks, not bytes.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // Read according to SignatureType: with 1 the first four bytes hold the MBR disk signature, with
  // 2 all sixteen hold the GPT partition's GUID.
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};

// Followed by the NUL-terminated UCS-2 path name.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Stands for the first character of a longer string. Size a node from this field's offset, not
  // from sizeof, which already counts one character: the path "A" needs 4 + 2 * 2 = 8 bytes.
  CHAR16 PathName[1];
};

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};

struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A 64-bit address split into two 32-bit halves, low half first; EndingAddr is split likewise.
  UINT32 StartingAddr[2];
  UINT32 EndingAddr[2];
  EFI_GUID TypeGuid;
  UINT16 Instance;
};

// Followed by the NUL-terminated ASCII description.
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
  // The first byte of the description, which begins at offset 8; an empty description still takes
  // one byte for its NUL.
  CHAR8 String[1];
};
#pragma pack(pop)

// These checks pin the byte layout that path readers and writers share. Without packing, for
// example, HARDDRIVE_DEVICE_PATH would grow from 42 to 48 bytes through tail padding.
static_assert (sizeof (PCI_DEVICE_PATH) == 6);
static_assert (sizeof (PCCARD_DEVICE_PATH) == 5);
static_assert (sizeof (MEMMAP_DEVICE_PATH) == 24);
static_assert (sizeof (VENDOR_DEVICE_PATH) == 20);
static_assert (sizeof (CONTROLLER_DEVICE_PATH) == 8);
static_assert (sizeof (BMC_DEVICE_PATH) == 13);
static_assert (sizeof (ACPI_HID_DEVICE_PATH) == 12);
static_assert (sizeof (ACPI_EXTENDED_HID_DEVICE_PATH) == 16);
static_assert (sizeof (ACPI_ADR_DEVICE_PATH) == 8);
static_assert (sizeof (ACPI_NVDIMM_DEVICE_PATH) == 8);
static_assert (sizeof (ATAPI_DEVICE_PATH) == 8);
static_assert (sizeof (SCSI_DEVICE_PATH) == 8);
static_assert (sizeof (FIBRECHANNEL_DEVICE_PATH) == 24);
static_assert (sizeof (FIBRECHANNELEX_DEVICE_PATH) == 24);
static_assert (sizeof (F1394_DEVICE_PATH) == 16);
static_assert (sizeof (USB_DEVICE_PATH) == 6);
static_assert (sizeof (USB_CLASS_DEVICE_PATH) == 11);
static_assert (sizeof (USB_WWID_DEVICE_PATH) == 10);
static_assert (sizeof (DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);
static_assert (sizeof (SATA_DEVICE_PATH) == 10);
static_assert (sizeof (I2O_DEVICE_PATH) == 8);
static_assert (sizeof (MAC_ADDR_DEVICE_PATH) == 37);
static_assert (sizeof (IPv4_DEVICE_PATH) == 27);
static_assert (sizeof (IPv6_DEVICE_PATH) == 60);
static_assert (sizeof (INFINIBAND_DEVICE_PATH) == 48);
static_assert (sizeof (UART_DEVICE_PATH) == 19);
static_assert (sizeof (UART_FLOW_CONTROL_DEVICE_PATH) == 24);
static_assert (sizeof (SAS_DEVICE_PATH) == 44);
static_assert (sizeof (SASEX_DEVICE_PATH) == 24);
static_assert (sizeof (NVME_NAMESPACE_DEVICE_PATH) == 16);
static_assert (sizeof (ISCSI_DEVICE_PATH) == 18);
static_assert (sizeof (VLAN_DEVICE_PATH) == 6);
static_assert (sizeof (UFS_DEVICE_PATH) == 6);
static_assert (sizeof (SD_DEVICE_PATH) == 5);
static_assert (sizeof (BLUETOOTH_DEVICE_PATH) == 10);
static_assert (sizeof (WIFI_DEVICE_PATH) == 36);
static_assert (sizeof (BLUETOOTH_LE_DEVICE_PATH) == 11);
static_assert (sizeof (HARDDRIVE_DEVICE_PATH) == 42);
static_assert (sizeof (CDROM_DEVICE_PATH) == 24);
// The offset is checked here because sizeof would include the one-character placeholder.
static_assert (OFFSET_OF (FILEPATH_DEVICE_PATH, PathName) == 4);
static_assert (sizeof (MEDIA_PROTOCOL_DEVICE_PATH) == 20);
static_assert (sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);
static_assert (sizeof (MEDIA_FW_VOL_DEVICE_PATH) == 20);
static_assert (sizeof (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);
static_assert (sizeof (MEDIA_RAM_DISK_DEVICE_PATH) == 38);
static_assert (OFFSET_OF (BBS_BBS_DEVICE_PATH, String) == 8);

// PNP identifiers as ACPI nodes carry them: the compressed EISA form.
#define PNP_EISA_ID_CONST 0x41D0
// Shifting binds tighter than OR, so Num moves to the upper half before Name fills the lower:
// 0x41D0 and 0x0A03 give 0x0A0341D0. Name must fit in 16 bits, or it would spill into the number.
#define EISA_ID(Name, Num) ((UINT32) ((Name) | (Num) << 16))
#define EISA_PNP_ID(PNPId) (EISA_ID (PNP_EISA_ID_CONST, (PNPId)))
// Undoes EISA_ID for the number: 0x0A0341D0 gives 0x0A03.
#define EISA_ID_TO_NUM(Id) ((Id) >> 16)
// Isolates the vendor half; an identifier is a PNP one when the masked value equals
// PNP_EISA_ID_CONST.
#define PNP_EISA_ID_MASK   0xFFFF

// An end node is a bare header, so this is both its size and its Length value, 4.
#define END_DEVICE_PATH_LENGTH (sizeof (EFI_DEVICE_PATH_PROTOCOL))
