// Device-path nodes to text.  Numbers print in hexadecimal with "0x" unless
// the text form of the node says decimal; GUIDs in registry form.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dxe/device_path_text.h"
#include "platform/machine/utf8.h"
#include "uefi/guids.h"

namespace dxe {

namespace {

// Turns the binary nodes of a device path into text. PathToText walks the path, hands each
// ordinary node to NodeToText and adds the separators itself. NodeToText checks the length in the
// node header, wraps the node in a NodeView and compares it with MinimumLength before a switch on
// type and subtype picks the printer; an unknown or too short node goes to Generic. The helpers
// keep no state between calls, but the length checks must come first, because the printers read at
// fixed offsets.
std::string Format (const char *Fmt, ...) __attribute__ ((format (printf, 1, 2)));
std::string Format (const char *Fmt, ...) {
  char Buffer[512];
  va_list Args;
  va_start (Args, Fmt);
  int Count = std::vsnprintf (Buffer, sizeof Buffer, Fmt, Args);
  va_end (Args);
  // vsnprintf returns the length the full text would have had, not what it stored, so the count is
  // capped at 511 characters. Text of unbounded length, such as a URI or an iSCSI name, is
  // therefore joined with std::string instead of passing through here.
  return std::string (Buffer, Count < 0 ? 0 : std::min<size_t> (Count, sizeof Buffer - 1));
}

// Reads little-endian fields of a node whose length has been checked.
class NodeView {
 public:
  NodeView (const uint8_t *Bytes, size_t Length) : Bytes (Bytes), Length (Length) {}
  size_t Size () const { return Length; }
  // The wider readers are all built on this one, so a field past the end of the node reads as zero
  // instead of touching foreign memory. Assembling values byte by byte also makes them independent
  // of alignment, which matters for fields such as the 64-bit one at offset 5 of the BMC node.
  uint8_t U8 (size_t At) const { return At < Length ? Bytes[At] : 0; }
  uint16_t U16 (size_t At) const { return static_cast<uint16_t> (U8 (At) | (U8 (At + 1) << 8)); }
  // The upper half is widened before the shift; a uint16_t would otherwise promote to int, and a
  // set top bit would be shifted into the sign.
  uint32_t U32 (size_t At) const { return U16 (At) | (uint32_t (U16 (At + 2)) << 16); }
  uint64_t U64 (size_t At) const { return U32 (At) | (uint64_t (U32 (At + 4)) << 32); }
  EFI_GUID Guid (size_t At) const {
    EFI_GUID G{};
    // A GUID that does not fit completely comes back as all zeros, never partly filled. The copy
    // goes through memcpy because the source may be unaligned.
    if (At + sizeof G <= Length) {
      std::memcpy (&G, Bytes + At, sizeof G);
    }
    return G;
  }
  // Unlike the readers above, this hands out a raw pointer without a bounds check. Callers rely on
  // MinimumLength, or on a length test of their own, to cover the bytes they take from it.
  const uint8_t *At (size_t Offset) const { return Bytes + Offset; }

 private:
  const uint8_t *Bytes;
  size_t Length;
};

std::string GuidText (const EFI_GUID &G) {
  return Format ("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3, G.Data4[0],
                 G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
}

bool Same (const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp (&A, &B, sizeof A) == 0;
}

// Prints bytes in stored order, two digits each and without a prefix, so 0A 1B gives "0A1B".
// Appending byte by byte keeps long vendor data clear of the buffer limit in Format.
std::string Hex (const uint8_t *Bytes, size_t Count) {
  std::string Out;
  for (size_t Index = 0; Index < Count; ++Index) {
    Out += Format ("%02X", Bytes[Index]);
  }
  return Out;
}

std::string Ipv4 (const uint8_t *A) {
  return Format ("%u.%u.%u.%u", A[0], A[1], A[2], A[3]);
}

// RFC 5952 form: lower case, the longest run of two or more zero groups as
// "::".
std::string Ipv6 (const uint8_t *A) {
  uint16_t Groups[8];
  for (int I = 0; I < 8; ++I) {
    // Address groups are big-endian, unlike the other node fields, so the first byte of each pair
    // is the high one.
    Groups[I] = static_cast<uint16_t> ((A[2 * I] << 8) | A[2 * I + 1]);
  }
  int BestStart = -1, BestLength = 0;
  for (int I = 0; I < 8;) {
    if (Groups[I] != 0) {
      ++I;
      continue;
    }
    int J = I;
    while (J < 8 && Groups[J] == 0) {
      ++J;
    }
    // The strict comparison keeps the first of two equally long runs, and a single zero group is
    // never shortened. For 2001:db8:0:0:0:0:0:1 the run starts at group 2 with length 5.
    if (J - I > BestLength && J - I >= 2) {
      BestStart = I;
      BestLength = J - I;
    }
    I = J;
  }
  std::string Out;
  for (int I = 0; I < 8; ++I) {
    if (I == BestStart) {
      Out += "::";
      I += BestLength - 1;
      continue;
    }
    // No separator is added after "::", which already ends in a colon, nor at the very start of
    // the text.
    if (!Out.empty () && Out.back () != ':') {
      Out += ":";
    }
    Out += Format ("%x", Groups[I]);
  }
  return Out;
}

std::string EisaText (uint32_t Id) {
  // Three letters of five bits each in the low word, the number in the
  // high word.
  uint16_t Low = static_cast<uint16_t> (Id & 0xFFFF);
  // Letters are stored as 1 for A up to 26 for Z, hence the minus one. An Id of 0x0A0341D0 has the
  // low word 0x41D0, which splits into 16, 14 and 16 and gives "PNP"; the high word makes it
  // "PNP0A03".
  char A = static_cast<char> (((Low >> 10) & 0x1F) + 'A' - 1);
  char B = static_cast<char> (((Low >> 5) & 0x1F) + 'A' - 1);
  char C = static_cast<char> ((Low & 0x1F) + 'A' - 1);
  return Format ("%c%c%c%04X", A, B, C, Id >> 16);
}

std::string Acpi (const NodeView &N) {
  uint32_t Hid = N.U32 (4), Uid = N.U32 (8);
  // The short names apply only when the low word holds the PNP vendor code; the same product
  // number under another vendor must print as a plain number. Hid 0x0A0341D0 with Uid 0 gives
  // "PciRoot(0x0)".
  if ((Hid & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST) {
    switch (EISA_ID_TO_NUM (Hid)) {
      case 0x0A03: return Format ("PciRoot(0x%X)", Uid);
      case 0x0A08: return Format ("PcieRoot(0x%X)", Uid);
      case 0x0604: return Format ("Floppy(0x%X)", Uid);
      case 0x0301: return Format ("Keyboard(0x%X)", Uid);
      case 0x0501: return Format ("Serial(0x%X)", Uid);
      case 0x0401: return Format ("ParallelPort(0x%X)", Uid);
      default: return Format ("Acpi(PNP%04X,0x%X)", EISA_ID_TO_NUM (Hid), Uid);
    }
  }
  return Format ("Acpi(0x%08X,0x%X)", Hid, Uid);
}

std::string AcpiExtended (const NodeView &N, bool DisplayOnly) {
  uint32_t Hid = N.U32 (4), Uid = N.U32 (8), Cid = N.U32 (12);
  // Three NUL-terminated strings follow, each possibly empty.
  std::string Strings[3];
  size_t At = 16;
  for (std::string &S : Strings) {
    // The size test ends a string that lacks its terminator at the end of the node. Strings after
    // that point stay empty, because the loop condition then fails at once.
    while (At < N.Size () && N.U8 (At) != 0) {
      S.push_back (static_cast<char> (N.U8 (At++)));
    }
    ++At;
  }
  std::string HidText = EisaText (Hid);
  // Zero means no compatible ID. Sending it through EisaText would print "@@@0000", since each
  // letter field of zero lands one before 'A'.
  std::string CidText = Cid == 0 ? "0" : EisaText (Cid);
  // The node stores the strings in the order HID, UID, CID, while the text puts CID before UID, so
  // the indexes here must not be sorted to match the output.
  const std::string &HidStr = Strings[0], &UidStr = Strings[1], &CidStr = Strings[2];
  // With only a UID string present the shorter AcpiExp form is used, whatever DisplayOnly says. It
  // leaves out the numeric Uid.
  if (HidStr.empty () && CidStr.empty () && !UidStr.empty ()) {
    return "AcpiExp(" + HidText + "," + CidText + "," + UidStr + ")";
  }
  // The display form shows three values and prefers each string over its number. The full form
  // below prints all six, so that nothing is lost when the text is parsed again.
  if (DisplayOnly) {
    return "AcpiEx(" + (HidStr.empty () ? HidText : HidStr) + "," + (CidStr.empty () ? CidText : CidStr) + "," +
           (UidStr.empty () ? Format ("0x%X", Uid) : UidStr) + ")";
  }
  return "AcpiEx(" + HidText + "," + CidText + "," + Format ("0x%X", Uid) + "," + HidStr + "," + CidStr + "," +
         UidStr + ")";
}

std::string VendorData (const NodeView &N, size_t From) {
  // The comma belongs to the data, so a node that ends right after its GUID gets no trailing
  // comma. A 22-byte node with From 20 and the bytes 0A 1B yields ",0A1B".
  return N.Size () > From ? "," + Hex (N.At (From), N.Size () - From) : "";
}

std::string UsbClass (const NodeView &N, bool AllowShortcuts) {
  uint16_t Vid = N.U16 (4), Pid = N.U16 (6);
  uint8_t Class = N.U8 (8), Sub = N.U8 (9), Proto = N.U8 (10);
  if (AllowShortcuts) {
    const char *Name = nullptr;
    switch (Class) {
      case 0x01: Name = "UsbAudio"; break;
      case 0x02: Name = "UsbCDCControl"; break;
      case 0x03: Name = "UsbHID"; break;
      case 0x06: Name = "UsbImage"; break;
      case 0x07: Name = "UsbPrinter"; break;
      case 0x08: Name = "UsbMassStorage"; break;
      case 0x09: Name = "UsbHub"; break;
      case 0x0A: Name = "UsbCDCData"; break;
      case 0x0B: Name = "UsbSmartCard"; break;
      case 0x0E: Name = "UsbVideo"; break;
      case 0xDC: Name = "UsbDiagnostic"; break;
      case 0xE0: Name = "UsbWireless"; break;
      case 0xFE:
        // For class 0xFE the subclass selects the name, so it is left out of the arguments and
        // three numbers remain instead of four. Another subclass leaves Name null and falls
        // through to the UsbClass form, which spells out both class and subclass.
        Name = Sub == 1 ? "UsbDeviceFirmwareUpdate" : Sub == 2 ? "UsbIrdaBridge" : Sub == 3 ? "UsbTestAndMeasurement" : nullptr;
        if (Name != nullptr) {
          return Format ("%s(0x%X,0x%X,0x%X)", Name, Vid, Pid, Proto);
        }
        break;
      default: break;
    }
    if (Name != nullptr) {
      return Format ("%s(0x%X,0x%X,0x%X,0x%X)", Name, Vid, Pid, Sub, Proto);
    }
  }
  return Format ("UsbClass(0x%X,0x%X,0x%X,0x%X,0x%X)", Vid, Pid, Class, Sub, Proto);
}

std::string Protocol (uint16_t Value) {
  // 6 and 17 are the IP protocol numbers of TCP and UDP; other values stay numeric so that they
  // are not lost.
  return Value == 6 ? "TCP" : Value == 17 ? "UDP" : Format ("0x%X", Value);
}

std::string Uart (const NodeView &N) {
  uint64_t Baud = N.U64 (8);
  uint8_t Data = N.U8 (16), Parity = N.U8 (17), Stop = N.U8 (18);
  // Zero in the baud rate or data bits stands for the default setting. A node with 115200, 8,
  // parity 1 and stop bits 1 prints "Uart(115200,8,N,1)".
  std::string Out = "Uart(" + (Baud == 0 ? std::string ("DEFAULT") : Format ("%llu", (unsigned long long) Baud)) + ",";
  Out += Data == 0 ? "DEFAULT" : Format ("%u", Data);
  static const char *kParities[] = {"D", "N", "E", "O", "M", "S"};
  Out += ",";
  // The parity and stop values index the tables directly, so the limits 6 and 4 must follow the
  // table sizes. Values beyond them print as hexadecimal numbers.
  Out += Parity < 6 ? kParities[Parity] : Format ("0x%X", Parity);
  static const char *kStops[] = {"D", "1", "1.5", "2"};
  Out += ",";
  Out += Stop < 4 ? kStops[Stop] : Format ("0x%X", Stop);
  return Out + ")";
}

// The device and topology information word of SAS and SasEx.
std::string SasTopology (uint16_t Info) {
  // The low four bits tell how much of the word is valid: 0 means no topology information, and
  // only 2 makes the high byte count as a drive bay. That byte is zero-based, so Info 0x0302 gives
  // "SAS,Internal,Direct,0x4".
  if ((Info & 0x0F) == 0) {
    return "NoTopology,0,0,0";
  }
  std::string Out = (Info & 0x10) ? "SATA," : "SAS,";
  Out += (Info & 0x20) ? "External," : "Internal,";
  Out += (Info & 0x40) ? "Expanded," : "Direct,";
  return Out + Format ("0x%X", (Info & 0x0F) == 2 ? ((Info >> 8) & 0xFF) + 1 : 1);
}

std::string Sas (const NodeView &N) {
  // SAS is a vendor node; its fields follow the GUID.
  uint64_t Address = N.U64 (24), Lun = N.U64 (32);
  uint16_t Info = N.U16 (40), Rtp = N.U16 (42);
  std::string Out = Format ("SAS(0x%llX,0x%llX,0x%X,", (unsigned long long) Address, (unsigned long long) Lun, Rtp);
  // The reserved word at offset 20 sits right after the GUID in the node but comes last in the
  // text.
  return Out + SasTopology (Info) + Format (",0x%X)", N.U32 (20));
}

std::string MessagingVendor (const NodeView &N) {
  EFI_GUID G = N.Guid (4);
  if (Same (G, gEfiPcAnsiGuid)) return "VenPcAnsi()";
  if (Same (G, gEfiVT100Guid)) return "VenVt100()";
  if (Same (G, gEfiVT100PlusGuid)) return "VenVt100Plus()";
  if (Same (G, gEfiVTUTF8Guid)) return "VenUtf8()";
  if (Same (G, gEfiDebugPortProtocolGuid)) return "DebugPort()";
  // MinimumLength guarantees only header and GUID for a vendor node, 20 bytes. The flow control
  // map occupies bytes 20 to 23, so 24 bytes are needed; a shorter node with this GUID falls
  // through to the VenMsg form. The SAS test below does the same for its 44 bytes.
  if (Same (G, gEfiUartDevicePathGuid) && N.Size () >= 24) {
    uint32_t Map = N.U32 (20) & 3;
    return std::string ("UartFlowCtrl(") + (Map == 1 ? "Hardware" : Map == 2 ? "XonXoff" : "None") + ")";
  }
  if (Same (G, gEfiSasDevicePathGuid) && N.Size () >= 44) {
    return Sas (N);
  }
  return "VenMsg(" + GuidText (G) + VendorData (N, 20) + ")";
}

std::string Iscsi (const NodeView &N, bool DisplayOnly) {
  std::string Name;
  // The target name has no length field of its own; it runs from offset 18 to the end of the node.
  for (size_t At = 18; At < N.Size (); ++At) {
    Name.push_back (static_cast<char> (N.U8 (At)));
  }
  uint16_t Options = N.U16 (6);
  std::string Out = "iSCSI(" + Name + Format (",0x%X,0x", N.U16 (16)) + Hex (N.At (8), 8);
  if (!DisplayOnly) {
    // The options word packs several settings: 0x0002 is the header digest, 0x0008 the data
    // digest, 0x0800 turns authentication off, and 0x1000 matters only while authentication is on,
    // choosing one-way over mutual CHAP. Options 0x0802 print ",CRC32C,None,None".
    Out += (Options & 0x0002) ? ",CRC32C" : ",None";
    Out += (Options & 0x0008) ? ",CRC32C" : ",None";
    Out += (Options & 0x0800) ? ",None" : (Options & 0x1000) ? ",CHAP_UNI" : ",CHAP_BI";
    Out += N.U16 (4) == 0 ? ",TCP" : ",reserved";
  }
  return Out + ")";
}

std::string RamDisk (const NodeView &N) {
  EFI_GUID Type = N.Guid (20);
  unsigned long long Start = N.U64 (4), End = N.U64 (12);
  uint16_t Instance = N.U16 (36);
  const char *Name = Same (Type, gEfiVirtualDiskGuid)             ? "VirtualDisk"
                     : Same (Type, gEfiVirtualCdGuid)             ? "VirtualCD"
                     : Same (Type, gEfiPersistentVirtualDiskGuid) ? "PersistentVirtualDisk"
                     : Same (Type, gEfiPersistentVirtualCdGuid)   ? "PersistentVirtualCD"
                                                                  : nullptr;
  // The four known disk types have names of their own and drop the GUID; for another type the GUID
  // is printed last so that the type stays visible.
  if (Name != nullptr) {
    return Format ("%s(0x%llX,0x%llX,%u)", Name, Start, End, Instance);
  }
  return Format ("RamDisk(0x%llX,0x%llX,%u,", Start, End, Instance) + GuidText (Type) + ")";
}

std::string Generic (const NodeView &N) {
  // Type and subtype are decimal here, followed by everything after the four-byte header as hex. A
  // node of type 1, subtype 9 and data FF gives "Path(1,9,FF)".
  return Format ("Path(%u,%u", N.U8 (0), N.U8 (1)) + (N.Size () > 4 ? "," + Hex (N.At (4), N.Size () - 4) : "") +
         ")";
}

// Smallest lengths of the fixed parts; a node shorter is printed generically.
size_t MinimumLength (uint8_t Type, uint8_t SubType) {
  switch (Type) {
    case HARDWARE_DEVICE_PATH:
      switch (SubType) {
        case HW_PCI_DP: return sizeof (PCI_DEVICE_PATH);
        case HW_PCCARD_DP: return sizeof (PCCARD_DEVICE_PATH);
        case HW_MEMMAP_DP: return sizeof (MEMMAP_DEVICE_PATH);
        case HW_VENDOR_DP: return sizeof (VENDOR_DEVICE_PATH);
        case HW_CONTROLLER_DP: return sizeof (CONTROLLER_DEVICE_PATH);
        case HW_BMC_DP: return sizeof (BMC_DEVICE_PATH);
      }
      break;
    case ACPI_DEVICE_PATH:
      switch (SubType) {
        case ACPI_DP: return sizeof (ACPI_HID_DEVICE_PATH);
        case ACPI_EXTENDED_DP: return sizeof (ACPI_EXTENDED_HID_DEVICE_PATH);
        case ACPI_ADR_DP: return sizeof (ACPI_ADR_DEVICE_PATH);
        case ACPI_NVDIMM_DP: return sizeof (ACPI_NVDIMM_DEVICE_PATH);
      }
      break;
    case MESSAGING_DEVICE_PATH:
      switch (SubType) {
        case MSG_ATAPI_DP: return sizeof (ATAPI_DEVICE_PATH);
        case MSG_SCSI_DP: return sizeof (SCSI_DEVICE_PATH);
        case MSG_FIBRECHANNEL_DP: return sizeof (FIBRECHANNEL_DEVICE_PATH);
        case MSG_FIBRECHANNELEX_DP: return sizeof (FIBRECHANNELEX_DEVICE_PATH);
        case MSG_1394_DP: return sizeof (F1394_DEVICE_PATH);
        case MSG_USB_DP: return sizeof (USB_DEVICE_PATH);
        case MSG_USB_CLASS_DP: return sizeof (USB_CLASS_DEVICE_PATH);
        case MSG_USB_WWID_DP: return sizeof (USB_WWID_DEVICE_PATH);
        case MSG_DEVICE_LOGICAL_UNIT_DP: return sizeof (DEVICE_LOGICAL_UNIT_DEVICE_PATH);
        case MSG_SATA_DP: return sizeof (SATA_DEVICE_PATH);
        case MSG_I2O_DP: return sizeof (I2O_DEVICE_PATH);
        case MSG_MAC_ADDR_DP: return sizeof (MAC_ADDR_DEVICE_PATH);
        case MSG_IPv4_DP: return 19;  // the short form without gateway and mask
        case MSG_IPv6_DP: return 43;  // the short form without prefix and gateway
        case MSG_INFINIBAND_DP: return sizeof (INFINIBAND_DEVICE_PATH);
        case MSG_UART_DP: return sizeof (UART_DEVICE_PATH);
        case MSG_VENDOR_DP: return sizeof (VENDOR_DEVICE_PATH);
        case MSG_ISCSI_DP: return sizeof (ISCSI_DEVICE_PATH);
        case MSG_VLAN_DP: return sizeof (VLAN_DEVICE_PATH);
        case MSG_SASEX_DP: return sizeof (SASEX_DEVICE_PATH);
        case MSG_NVME_NAMESPACE_DP: return sizeof (NVME_NAMESPACE_DEVICE_PATH);
        case MSG_URI_DP: return sizeof (URI_DEVICE_PATH);
        case MSG_UFS_DP: return sizeof (UFS_DEVICE_PATH);
        case MSG_SD_DP: return sizeof (SD_DEVICE_PATH);
        case MSG_EMMC_DP: return sizeof (EMMC_DEVICE_PATH);
        case MSG_BLUETOOTH_DP: return sizeof (BLUETOOTH_DEVICE_PATH);
        case MSG_WIFI_DP: return sizeof (WIFI_DEVICE_PATH);
        case MSG_BLUETOOTH_LE_DP: return sizeof (BLUETOOTH_LE_DEVICE_PATH);
        case MSG_DNS_DP: return sizeof (DNS_DEVICE_PATH);
      }
      break;
    case MEDIA_DEVICE_PATH:
      switch (SubType) {
        case MEDIA_HARDDRIVE_DP: return sizeof (HARDDRIVE_DEVICE_PATH);
        case MEDIA_CDROM_DP: return sizeof (CDROM_DEVICE_PATH);
        case MEDIA_VENDOR_DP: return sizeof (VENDOR_DEVICE_PATH);
        // Only the header is required, so a file path node without a name passes and prints as
        // empty text.
        case MEDIA_FILEPATH_DP: return 4;
        case MEDIA_PROTOCOL_DP: return sizeof (MEDIA_PROTOCOL_DEVICE_PATH);
        case MEDIA_PIWG_FW_FILE_DP: return sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH);
        case MEDIA_PIWG_FW_VOL_DP: return sizeof (MEDIA_FW_VOL_DEVICE_PATH);
        case MEDIA_RELATIVE_OFFSET_RANGE_DP: return sizeof (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH);
        case MEDIA_RAM_DISK_DP: return sizeof (MEDIA_RAM_DISK_DEVICE_PATH);
      }
      break;
    case BBS_DEVICE_PATH:
      if (SubType == BBS_BBS_DP) {
        // Header, device type and status flag; the description string after them may be absent.
        return 8;
      }
      break;
  }
  // Zero marks a type or subtype that is not listed, and NodeToText then prints it generically. A
  // new node kind needs an entry here as well as a case in NodeToText, or its case is never
  // reached.
  return 0;
}

std::string Utf8Of (const uint8_t *Bytes, size_t Count) {
  // UCS-2 text of a node, up to its terminator, as UTF-8.
  std::string Out;
  // Needs both bytes of a character, so an odd trailing byte is ignored and a missing terminator
  // ends the text at the end of the node.
  for (size_t At = 0; At + 1 < Count; At += 2) {
    char16_t C = static_cast<char16_t> (Bytes[At] | (Bytes[At + 1] << 8));
    if (C == 0) {
      break;
    }
    machine::AppendUtf8 (Out, C);
  }
  return Out;
}

}  // namespace

std::string NodeToText (const uint8_t *Node, size_t Size, bool DisplayOnly, bool AllowShortcuts) {
  if (Size < 4) {
    return "";
  }
  size_t Length = Node[2] | (Node[3] << 8);
  // Size is what the caller can vouch for and Length what the node claims. From here on only
  // Length counts, so bytes after the node never reach the text.
  if (Length < 4 || Length > Size) {
    return "";
  }
  NodeView N (Node, Length);
  uint8_t Type = Node[0], SubType = Node[1];
  size_t Minimum = MinimumLength (Type, SubType);
  // End nodes have no entry in MinimumLength, so they must be handled before the test below would
  // print them as "Path(...)".
  if (Type == END_DEVICE_PATH_TYPE) {
    return SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE ? "," : "";
  }
  if (Minimum == 0 || Length < Minimum) {
    return Generic (N);
  }
  switch (Type) {
    case HARDWARE_DEVICE_PATH:
      switch (SubType) {
        // The node stores the function before the device, but the text names the device first:
        // bytes 02 1F print as "Pci(0x1F,0x2)".
        case HW_PCI_DP: return Format ("Pci(0x%X,0x%X)", N.U8 (5), N.U8 (4));
        case HW_PCCARD_DP: return Format ("PcCard(0x%X)", N.U8 (4));
        case HW_MEMMAP_DP:
          return Format ("MemoryMapped(0x%X,0x%llX,0x%llX)", N.U32 (4), (unsigned long long) N.U64 (8),
                         (unsigned long long) N.U64 (16));
        case HW_VENDOR_DP: return "VenHw(" + GuidText (N.Guid (4)) + VendorData (N, 20) + ")";
        case HW_CONTROLLER_DP: return Format ("Ctrl(0x%X)", N.U32 (4));
        case HW_BMC_DP: return Format ("BMC(0x%X,0x%llX)", N.U8 (4), (unsigned long long) N.U64 (5));
      }
      break;
    case ACPI_DEVICE_PATH:
      switch (SubType) {
        case ACPI_DP: return Acpi (N);
        case ACPI_EXTENDED_DP: return AcpiExtended (N, DisplayOnly);
        case ACPI_ADR_DP: {
          std::string Out = Format ("AcpiAdr(0x%X", N.U32 (4));
          // The minimum length covers the first address; further ones follow in steps of four up
          // to the end of the node. A length of 16 gives three addresses, and a leftover of fewer
          // than four bytes is ignored.
          for (size_t At = 8; At + 4 <= Length; At += 4) {
            Out += Format (",0x%X", N.U32 (At));
          }
          return Out + ")";
        }
        case ACPI_NVDIMM_DP: return Format ("NVDIMM(0x%X)", N.U32 (4));
      }
      break;
    case MESSAGING_DEVICE_PATH:
      switch (SubType) {
        case MSG_ATAPI_DP:
          if (DisplayOnly) {
            return Format ("Ata(0x%X)", N.U16 (6));
          }
          return Format ("Ata(%s,%s,0x%X)", N.U8 (4) ? "Secondary" : "Primary", N.U8 (5) ? "Slave" : "Master",
                         N.U16 (6));
        case MSG_SCSI_DP: return Format ("Scsi(0x%X,0x%X)", N.U16 (4), N.U16 (6));
        case MSG_FIBRECHANNEL_DP:
          return Format ("Fibre(0x%llX,0x%llX)", (unsigned long long) N.U64 (8), (unsigned long long) N.U64 (16));
        case MSG_FIBRECHANNELEX_DP: return "FibreEx(0x" + Hex (N.At (8), 8) + ",0x" + Hex (N.At (16), 8) + ")";
        case MSG_1394_DP: return Format ("I1394(%016llX)", (unsigned long long) N.U64 (8));
        case MSG_USB_DP: return Format ("USB(0x%X,0x%X)", N.U8 (4), N.U8 (5));
        case MSG_USB_CLASS_DP: return UsbClass (N, AllowShortcuts);
        case MSG_USB_WWID_DP: {
          std::string Serial = Utf8Of (N.At (10), Length - 10);
          return Format ("UsbWwid(0x%X,0x%X,0x%X,\"%s\")", N.U16 (6), N.U16 (8), N.U16 (4), Serial.c_str ());
        }
        case MSG_DEVICE_LOGICAL_UNIT_DP: return Format ("Unit(0x%X)", N.U8 (4));
        case MSG_SATA_DP: return Format ("Sata(0x%X,0x%X,0x%X)", N.U16 (4), N.U16 (6), N.U16 (8));
        case MSG_I2O_DP: return Format ("I2O(0x%X)", N.U32 (4));
        case MSG_MAC_ADDR_DP: {
          uint8_t IfType = N.U8 (36);
          // The address field is always 32 bytes wide. Interface types 0 and 1 use only the first
          // six, and the rest would print as padding.
          size_t Count = (IfType == 0 || IfType == 1) ? 6 : 32;
          return "MAC(" + Hex (N.At (4), Count) + Format (",0x%X)", IfType);
        }
        case MSG_IPv4_DP: {
          std::string Out = "IPv4(" + Ipv4 (N.At (8));
          if (!DisplayOnly) {
            Out += "," + Protocol (N.U16 (16)) + (N.U8 (18) ? ",Static," : ",DHCP,") + Ipv4 (N.At (4));
            // Gateway and subnet mask exist only in the longer form of the node. The minimum of 19
            // admits the short form too, so the length decides whether they are printed.
            if (Length >= sizeof (IPv4_DEVICE_PATH)) {
              Out += "," + Ipv4 (N.At (19)) + "," + Ipv4 (N.At (23));
            }
          }
          return Out + ")";
        }
        case MSG_IPv6_DP: {
          std::string Out = "IPv6(" + Ipv6 (N.At (20));
          if (!DisplayOnly) {
            static const char *kOrigins[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
            uint8_t Origin = N.U8 (42);
            Out += "," + Protocol (N.U16 (40)) + "," + (Origin < 3 ? kOrigins[Origin] : Format ("0x%X", Origin)) + "," +
                   Ipv6 (N.At (4));
            // Prefix length and gateway start at offset 43, exactly where the short form ends,
            // hence this second length test.
            if (Length >= sizeof (IPv6_DEVICE_PATH)) {
              Out += Format (",0x%X,", N.U8 (43)) + Ipv6 (N.At (44));
            }
          }
          return Out + ")";
        }
        case MSG_INFINIBAND_DP:
          return Format ("Infiniband(0x%X,", N.U32 (4)) + GuidText (N.Guid (8)) +
                 Format (",0x%llX,0x%llX,0x%llX)", (unsigned long long) N.U64 (24), (unsigned long long) N.U64 (32),
                         (unsigned long long) N.U64 (40));
        case MSG_UART_DP: return Uart (N);
        case MSG_VENDOR_DP: return MessagingVendor (N);
        case MSG_ISCSI_DP: return Iscsi (N, DisplayOnly);
        case MSG_VLAN_DP: return Format ("Vlan(%u)", N.U16 (4));
        case MSG_SASEX_DP: {
          uint16_t Info = N.U16 (20), Rtp = N.U16 (22);
          // Address and LUN are byte arrays here and print in stored order, whereas the SAS vendor
          // node reads them as little-endian numbers.
          return "SasEx(0x" + Hex (N.At (4), 8) + ",0x" + Hex (N.At (12), 8) + Format (",0x%X,", Rtp) +
                 SasTopology (Info) + ")";
        }
        case MSG_NVME_NAMESPACE_DP: {
          std::string Out = Format ("NVMe(0x%X,", N.U32 (4));
          // The identifier prints from its last byte to its first, with a dash after each byte but
          // the final one.
          for (int Index = 7; Index >= 0; --Index) {
            Out += Format ("%02X%s", N.U8 (8 + Index), Index ? "-" : "");
          }
          return Out + ")";
        }
        case MSG_URI_DP: return "Uri(" + std::string (reinterpret_cast<const char *> (N.At (4)), Length - 4) + ")";
        case MSG_UFS_DP: return Format ("UFS(0x%X,0x%X)", N.U8 (4), N.U8 (5));
        case MSG_SD_DP: return Format ("SD(0x%X)", N.U8 (4));
        case MSG_EMMC_DP: return Format ("eMMC(0x%X)", N.U8 (4));
        case MSG_BLUETOOTH_DP: {
          std::string Out = "Bluetooth(";
          for (int Index = 5; Index >= 0; --Index) {
            Out += Format ("%02X", N.U8 (4 + Index));
          }
          return Out + ")";
        }
        case MSG_WIFI_DP: {
          std::string Ssid;
          // The name field holds 32 bytes and has no terminator when full, so the loop stops at
          // offset 36 or at the first zero byte.
          for (size_t At = 4; At < 36 && N.U8 (At) != 0; ++At) {
            Ssid.push_back (static_cast<char> (N.U8 (At)));
          }
          return "Wi-Fi(" + Ssid + ")";
        }
        case MSG_BLUETOOTH_LE_DP: {
          std::string Out = "BluetoothLE(";
          for (int Index = 5; Index >= 0; --Index) {
            Out += Format ("%02X", N.U8 (4 + Index));
          }
          return Out + Format (",0x%X)", N.U8 (10));
        }
        case MSG_DNS_DP: {
          bool V6 = N.U8 (4) != 0;
          size_t Step = V6 ? 16 : 4;
          std::string Out = "Dns(";
          for (size_t At = 5; At + Step <= Length; At += Step) {
            Out += (At == 5 ? "" : ",") + (V6 ? Ipv6 (N.At (At)) : Ipv4 (N.At (At)));
          }
          return Out + ")";
        }
      }
      break;
    case MEDIA_DEVICE_PATH:
      switch (SubType) {
        case MEDIA_HARDDRIVE_DP: {
          std::string Out = Format ("HD(%u,", N.U32 (4));
          // The signature type at offset 41 decides how the 16 bytes at offset 24 are read: an MBR
          // disk uses only the first four as a number, a GPT disk all of them as a GUID.
          switch (N.U8 (41)) {
            case 1: Out += Format ("MBR,0x%08X", N.U32 (24)); break;
            case 2: Out += "GPT," + GuidText (N.Guid (24)); break;
            default: Out += Format ("%u,0", N.U8 (41)); break;
          }
          if (!DisplayOnly) {
            Out += Format (",0x%llX,0x%llX", (unsigned long long) N.U64 (8), (unsigned long long) N.U64 (16));
          }
          return Out + ")";
        }
        case MEDIA_CDROM_DP:
          if (DisplayOnly) {
            return Format ("CDROM(0x%X)", N.U32 (4));
          }
          return Format ("CDROM(0x%X,0x%llX,0x%llX)", N.U32 (4), (unsigned long long) N.U64 (8),
                         (unsigned long long) N.U64 (16));
        case MEDIA_VENDOR_DP: return "VenMedia(" + GuidText (N.Guid (4)) + VendorData (N, 20) + ")";
        // A file path prints as the bare name with no keyword around it, unlike the other media
        // nodes.
        case MEDIA_FILEPATH_DP: return Utf8Of (N.At (4), Length - 4);
        case MEDIA_PROTOCOL_DP: return "Media(" + GuidText (N.Guid (4)) + ")";
        case MEDIA_PIWG_FW_FILE_DP: return "FvFile(" + GuidText (N.Guid (4)) + ")";
        case MEDIA_PIWG_FW_VOL_DP: return "Fv(" + GuidText (N.Guid (4)) + ")";
        case MEDIA_RELATIVE_OFFSET_RANGE_DP:
          return Format ("Offset(0x%llX,0x%llX)", (unsigned long long) N.U64 (8), (unsigned long long) N.U64 (16));
        case MEDIA_RAM_DISK_DP: return RamDisk (N);
      }
      break;
    case BBS_DEVICE_PATH: {
      static const char *kKinds[] = {nullptr, "Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
      uint16_t Kind = N.U16 (4);
      // Entry 0 of the table is a null pointer, which std::string must not be given, so the lower
      // bound matters as much as the upper one.
      std::string Out = "BBS(" + (Kind >= 1 && Kind <= 6 ? std::string (kKinds[Kind]) : Format ("0x%X", Kind)) + ",";
      for (size_t At = 8; At < Length && N.U8 (At) != 0; ++At) {
        Out.push_back (static_cast<char> (N.U8 (At)));
      }
      if (!DisplayOnly) {
        Out += Format (",0x%X", N.U16 (6));
      }
      return Out + ")";
    }
  }
  // Reached when a subtype has a minimum length but no case in the switch above.
  return Generic (N);
}

std::optional<std::string> PathToText (const uint8_t *Path, size_t Limit, bool DisplayOnly, bool AllowShortcuts) {
  std::string Out;
  bool NeedSlash = false;
  for (size_t Offset = 0; Offset + 4 <= Limit;) {
    size_t Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    // The loop condition keeps Offset within Limit, so the subtraction cannot wrap. Rejecting
    // lengths below four also guarantees progress, since a zero length would loop forever.
    if (Length < 4 || Length > Limit - Offset) {
      return std::nullopt;
    }
    uint8_t Type = Path[Offset], SubType = Path[Offset + 1];
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Out;
    }
    if (Type == END_DEVICE_PATH_TYPE) {
      Out += ",";
      // The first node of the next instance follows the comma directly, without a slash.
      NeedSlash = false;
    } else {
      if (NeedSlash) {
        Out += "/";
      }
      Out += NodeToText (Path + Offset, Length, DisplayOnly, AllowShortcuts);
      NeedSlash = true;
    }
    Offset += Length;
  }
  // The bytes ran out before an end-of-path node appeared, so the text collected so far is
  // dropped.
  return std::nullopt;
}

}  // namespace dxe
