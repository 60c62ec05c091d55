// Device-path text to binary nodes: the names and argument orders of
// device_path_to_text.cpp read back.  Anything unknown or malformed gives
// no node rather than a guess.
#include <cstring>
#include <functional>
#include <map>

#include "platform/dxe/device_path_text.h"
#include "uefi/guids.h"

namespace dxe {

namespace {

using Args = std::vector<std::string>;

// Turns the text form of a device path into packed binary nodes. PathFromText cuts the text with
// SplitTop and hands each piece to NodeFromText, which finds the name in the Makers table and
// passes the split arguments to its Maker, or falls back on FileNode. A Maker checks the arguments
// with the small parsers for numbers, GUIDs and addresses, then appends fields to a Builder, whose
// Done fills in the length. Failure travels back as an empty optional, so one bad node discards
// the whole path. The shared state is the table, built on first use.
class Builder {
 public:
  // Bytes 2 and 3 are the node's length, held at zero until Done knows the size.
  Builder (uint8_t Type, uint8_t SubType) : Bytes{Type, SubType, 0, 0} {}
  Builder &U8 (uint64_t V) { return Put (V, 1); }
  Builder &U16 (uint64_t V) { return Put (V, 2); }
  Builder &U32 (uint64_t V) { return Put (V, 4); }
  Builder &U64 (uint64_t V) { return Put (V, 8); }
  // Bytes are appended in the order given; a maker whose node wants them the other way round
  // reverses them first, as NVMe does.
  Builder &Raw (const std::vector<uint8_t> &Data) {
    Bytes.insert (Bytes.end (), Data.begin (), Data.end ());
    return *this;
  }
  // Copies the GUID's memory layout, so on a little-endian machine Data1 to Data3 come out low
  // byte first while Data4 keeps its order.
  Builder &Guid (const EFI_GUID &G) {
    const uint8_t *P = reinterpret_cast<const uint8_t *> (&G);
    Bytes.insert (Bytes.end (), P, P + sizeof G);
    return *this;
  }
  std::optional<std::vector<uint8_t>> Done () {
    // The length has 16 bits and counts the four header bytes too, which leaves at most 65531
    // bytes of data.
    if (Bytes.size () > 0xFFFF) {
      return std::nullopt;
    }
    // Low byte first: a node of 0x0123 bytes gets 23 01.
    Bytes[2] = static_cast<uint8_t> (Bytes.size ());
    Bytes[3] = static_cast<uint8_t> (Bytes.size () >> 8);
    // The result is a copy, so it outlives the temporary Builder on which makers such as Pci chain
    // their calls.
    return Bytes;
  }

 private:
  // Writes the low Count bytes, least significant first, whatever the byte order of the host:
  // 0x0A03 with Count 2 appends 03 0A.
  Builder &Put (uint64_t V, int Count) {
    for (int I = 0; I < Count; ++I) {
      Bytes.push_back (static_cast<uint8_t> (V >> (8 * I)));
    }
    return *this;
  }
  std::vector<uint8_t> Bytes;
};

// Strips blanks and tabs at both ends. Text of nothing else returns early, because the length
// computed below needs a real First.
std::string Trim (const std::string &S) {
  size_t First = S.find_first_not_of (" \t");
  if (First == std::string::npos) {
    return "";
  }
  size_t Last = S.find_last_not_of (" \t");
  return S.substr (First, Last - First + 1);
}

// Reads an unsigned number, decimal or with a 0x prefix. Signs, inner blanks and trailing letters
// fail, a leading zero does not mean octal ("010" is ten), and Out is written only on success.
bool Number (const std::string &Text, uint64_t &Out) {
  std::string T = Trim (Text);
  if (T.empty ()) {
    return false;
  }
  int Base = 10;
  size_t At = 0;
  // More than two characters are required, so a bare "0x" stays decimal and fails at the x.
  if (T.size () > 2 && T[0] == '0' && (T[1] == 'x' || T[1] == 'X')) {
    Base = 16;
    At = 2;
  }
  uint64_t Value = 0;
  for (; At < T.size (); ++At) {
    char C = T[At];
    // A character that is no digit at all becomes 99, above both bases; a hexadecimal letter gives
    // 10 to 15, which the next test refuses in base 10.
    int Digit = C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : C >= 'A' && C <= 'F' ? C - 'A' + 10 : 99;
    // Tests for overflow before multiplying. For 18446744073709551615 the last step compares
    // 1844674407370955161 with (UINT64_MAX - 5) / 10, which is equal and passes; with a final 6
    // the limit is one lower and the number is refused.
    if (Digit >= Base || Value > (UINT64_MAX - Digit) / Base) {
      return false;
    }
    Value = Value * Base + Digit;
  }
  Out = Value;
  return true;
}

// Hexadecimal digits without a prefix, two per byte, first byte first.
bool HexBytes (const std::string &Text, std::vector<uint8_t> &Out) {
  std::string T = Trim (Text);
  if (T.size () > 2 && T[0] == '0' && (T[1] == 'x' || T[1] == 'X')) {
    T = T.substr (2);
  }
  // An odd count would leave half a byte. Empty text passes and yields no bytes, which is why
  // makers with a fixed field, such as FibreEx, test the size themselves.
  if (T.size () % 2 != 0) {
    return false;
  }
  Out.clear ();
  for (size_t At = 0; At < T.size (); At += 2) {
    uint64_t Byte;
    // The added prefix makes Number read the pair as hexadecimal: "1A2B" gives 1A, then 2B.
    if (!Number ("0x" + T.substr (At, 2), Byte)) {
      return false;
    }
    Out.push_back (static_cast<uint8_t> (Byte));
  }
  return true;
}

// Takes the plain 8-4-4-4-12 layout of 36 characters; enclosing braces make it too long and fail.
// G stays untouched on failure, because every field is parsed before the first store.
bool GuidFrom (const std::string &Text, EFI_GUID &G) {
  std::string T = Trim (Text);
  if (T.size () != 36 || T[8] != '-' || T[13] != '-' || T[18] != '-' || T[23] != '-') {
    return false;
  }
  uint64_t A, B, C;
  std::vector<uint8_t> D1, D2;
  if (!Number ("0x" + T.substr (0, 8), A) || !Number ("0x" + T.substr (9, 4), B) ||
      !Number ("0x" + T.substr (14, 4), C) || !HexBytes (T.substr (19, 4), D1) || !HexBytes (T.substr (24, 12), D2) ||
      D1.size () != 2 || D2.size () != 6) {  // HexBytes trims blanks and "0x": the fields may come back short
    return false;
  }
  // The first three groups are numbers and are stored in the host's byte order; the last two are
  // byte strings and keep the order of the text.
  G.Data1 = static_cast<uint32_t> (A);
  G.Data2 = static_cast<uint16_t> (B);
  G.Data3 = static_cast<uint16_t> (C);
  std::memcpy (G.Data4, D1.data (), 2);
  std::memcpy (G.Data4 + 2, D2.data (), 6);
  return true;
}

// Out is filled piece by piece, so it may be partly written when the result is false; the makers
// that call this then give no node.
bool Ipv4From (const std::string &Text, uint8_t *Out) {
  std::string T = Trim (Text);
  int Part = 0;
  size_t At = 0;
  while (Part < 4) {
    size_t Dot = T.find ('.', At);
    std::string Piece = T.substr (At, Dot == std::string::npos ? std::string::npos : Dot - At);
    uint64_t V;
    // The digit test is needed besides Number, which by itself would accept blanks and a 0x prefix
    // inside a piece.
    if (Piece.empty () || Piece.find_first_not_of ("0123456789") != std::string::npos || !Number (Piece, V) || V > 255) {
      return false;
    }
    Out[Part++] = static_cast<uint8_t> (V);
    if (Dot == std::string::npos) {
      break;
    }
    At = Dot + 1;
  }
  return Part == 4 && T.find ('.', At) == std::string::npos;
}

// Reads the groups on each side of a "::" and fills the gap with zero groups. Out is written after
// all checks have passed. A dotted IPv4 tail is refused, since a dot is no hexadecimal digit.
bool Ipv6From (const std::string &Text, uint8_t *Out) {
  std::string T = Trim (Text);
  std::vector<uint16_t> Head, Tail;
  size_t Gap = T.find ("::");
  auto Groups = [] (const std::string &S, std::vector<uint16_t> &G) {
    // An empty side is valid, as "::1" has no head and "fe80::" no tail. Inside a side that has
    // text an empty piece fails, which also refuses a second "::".
    if (S.empty ()) {
      return true;
    }
    size_t At = 0;
    for (;;) {
      size_t Colon = S.find (':', At);
      std::string Piece = S.substr (At, Colon == std::string::npos ? std::string::npos : Colon - At);
      uint64_t V;
      if (Piece.empty () || Piece.size () > 4 || !Number ("0x" + Piece, V)) {
        return false;
      }
      G.push_back (static_cast<uint16_t> (V));
      if (Colon == std::string::npos) {
        return true;
      }
      At = Colon + 1;
    }
  };
  // Without a "::" all eight groups must be written out; with one, seven at most, so the gap
  // stands for at least one group.
  if (Gap == std::string::npos) {
    if (!Groups (T, Head) || Head.size () != 8) {
      return false;
    }
  } else if (!Groups (T.substr (0, Gap), Head) || !Groups (T.substr (Gap + 2), Tail) || Head.size () + Tail.size () > 7) {
    return false;
  }
  std::vector<uint16_t> All = Head;
  // For "fe80::1" Head has one group and Tail one: Head is padded with zeros to seven groups, then
  // the tail makes eight. With no gap the size is eight already and nothing changes.
  All.resize (8 - Tail.size (), 0);
  All.insert (All.end (), Tail.begin (), Tail.end ());
  for (int I = 0; I < 8; ++I) {
    // Addresses are stored in network order, high byte of each group first.
    Out[2 * I] = static_cast<uint8_t> (All[I] >> 8);
    Out[2 * I + 1] = static_cast<uint8_t> (All[I]);
  }
  return true;
}

// "PNP0A03" or a number.
bool EisaFrom (const std::string &Text, uint32_t &Out) {
  std::string T = Trim (Text);
  // Three capitals and four more characters are taken as an EISA id. Other text goes to Number, so
  // "pnp0a03" in small letters fails.
  if (T.size () == 7 && T[0] >= 'A' && T[0] <= 'Z' && T[1] >= 'A' && T[1] <= 'Z' && T[2] >= 'A' && T[2] <= 'Z') {
    uint64_t Num;
    if (!Number ("0x" + T.substr (3), Num)) {
      return false;
    }
    // Each letter takes five bits, with A as 1. For "PNP0A03", P, N, P are 16, 14, 16, giving
    // 0x4000 + 0x1C0 + 0x10 = 0x41D0; with the number in the high half the id is 0x0A0341D0.
    uint32_t Low = ((T[0] - 'A' + 1) << 10) | ((T[1] - 'A' + 1) << 5) | (T[2] - 'A' + 1);
    Out = Low | (static_cast<uint32_t> (Num) << 16);
    return true;
  }
  uint64_t V;
  if (!Number (T, V) || V > UINT32_MAX) {
    return false;
  }
  Out = static_cast<uint32_t> (V);
  return true;
}

using Maker = std::function<std::optional<std::vector<uint8_t>> (const Args &)>;

// Numbers of the arguments, all of them required.
bool Numbers (const Args &A, size_t Count, std::vector<uint64_t> &Out) {
  // The count must match exactly: a missing argument is refused here rather than defaulted.
  if (A.size () != Count) {
    return false;
  }
  Out.clear ();
  for (const std::string &S : A) {
    uint64_t V;
    if (!Number (S, V)) {
      return false;
    }
    Out.push_back (V);
  }
  return true;
}

// Gives a maker for nodes whose fields are plain numbers in the order of the text. Widths sets
// both the number of arguments and the bytes of each: {4, 8, 8} takes three arguments and builds 4
// + 20 = 24 bytes.
Maker Simple (uint8_t Type, uint8_t Sub, std::vector<int> Widths) {
  return [=] (const Args &A) -> std::optional<std::vector<uint8_t>> {
    std::vector<uint64_t> V;
    if (!Numbers (A, Widths.size (), V)) {
      return std::nullopt;
    }
    Builder B (Type, Sub);
    for (size_t I = 0; I < Widths.size (); ++I) {
      // An eight-byte field skips the test, because shifting a 64-bit value by 64 is undefined.
      // For a one-byte field 0x100 >> 8 is 1, so the value is refused, not cut.
      if (Widths[I] < 8 && V[I] >> (8 * Widths[I]) != 0) {
        return std::nullopt;
      }
      switch (Widths[I]) {
        case 1: B.U8 (V[I]); break;
        case 2: B.U16 (V[I]); break;
        case 4: B.U32 (V[I]); break;
        default: B.U64 (V[I]); break;
      }
    }
    return B.Done ();
  };
}

// The name fixes the hardware id and the text supplies just the unit number. PciRoot(0x0) thus
// builds the same node as Acpi(PNP0A03,0x0).
Maker AcpiShort (uint32_t PnpId) {
  return [=] (const Args &A) -> std::optional<std::vector<uint8_t>> {
    std::vector<uint64_t> V;
    if (!Numbers (A, 1, V) || V[0] > UINT32_MAX) {
      return std::nullopt;
    }
    return Builder (ACPI_DEVICE_PATH, ACPI_DP).U32 (EISA_PNP_ID (PnpId)).U32 (V[0]).Done ();
  };
}

// The GUID is required and the hexadecimal data after it optional; without it the node is 4 + 16 =
// 20 bytes.
Maker Vendor (uint8_t Type, uint8_t Sub) {
  return [=] (const Args &A) -> std::optional<std::vector<uint8_t>> {
    EFI_GUID G;
    std::vector<uint8_t> Data;
    if (A.empty () || A.size () > 2 || !GuidFrom (A[0], G) || (A.size () == 2 && !HexBytes (A[1], Data))) {
      return std::nullopt;
    }
    return Builder (Type, Sub).Guid (G).Raw (Data).Done ();
  };
}

// The name alone selects the GUID, so no argument is accepted. G is captured by copy, which frees
// the maker from the lifetime of the reference passed in.
Maker FixedVendor (const EFI_GUID &G) {
  return [G] (const Args &A) -> std::optional<std::vector<uint8_t>> {
    if (!(A.empty () || (A.size () == 1 && Trim (A[0]).empty ()))) {
      return std::nullopt;
    }
    return Builder (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP).Guid (G).Done ();
  };
}

Maker GuidNode (uint8_t Type, uint8_t Sub) {
  return [=] (const Args &A) -> std::optional<std::vector<uint8_t>> {
    EFI_GUID G;
    if (A.size () != 1 || !GuidFrom (A[0], G)) {
      return std::nullopt;
    }
    return Builder (Type, Sub).Guid (G).Done ();
  };
}

// A Class of 0x100 or more is a code of the table below, not a USB class: 0x102 stands for class
// 0xFE with subclass 2. Such names take three arguments, as the subclass is already known; the
// others take four.
Maker UsbClassShortcut (int Class) {
  return [=] (const Args &A) -> std::optional<std::vector<uint8_t>> {
    std::vector<uint64_t> V;
    bool Fe = Class >= 0x100;  // 0xFE subclasses take no subclass argument
    if (!Numbers (A, Fe ? 3 : 4, V)) {
      return std::nullopt;
    }
    Builder B (MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP);
    B.U16 (V[0]).U16 (V[1]).U8 (Fe ? 0xFE : Class);
    if (Fe) {
      B.U8 (Class - 0x100).U8 (V[2]);
    } else {
      B.U8 (V[2]).U8 (V[3]);
    }
    return B.Done ();
  };
}

// A null Type means the GUID is the fourth argument of the text. Otherwise the maker keeps the
// pointer and reads through it at each call, so the GUID must live as long as the table.
Maker RamDiskOf (const EFI_GUID *Type) {
  return [=] (const Args &A) -> std::optional<std::vector<uint8_t>> {
    std::vector<uint64_t> V;
    EFI_GUID G = Type ? *Type : EFI_GUID{};
    if (Type == nullptr) {
      if (A.size () != 4 || !GuidFrom (A[3], G)) {
        return std::nullopt;
      }
      // The count of four was tested above, so begin () + 3 is in range; the GUID is left out
      // because Number would refuse it.
      if (!Numbers (Args (A.begin (), A.begin () + 3), 3, V)) {
        return std::nullopt;
      }
    } else if (!Numbers (A, 3, V)) {
      return std::nullopt;
    }
    // The node has the GUID before the third number, although RamDisk text puts it last.
    return Builder (MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP).U64 (V[0]).U64 (V[1]).Guid (G).U16 (V[2]).Done ();
  };
}

// Built during the first call and constant afterwards; C++ guards the initialisation of a local
// static against concurrent callers. Names are matched exactly, case included.
const std::map<std::string, Maker> &Makers () {
  static const std::map<std::string, Maker> kTable = [] {
    std::map<std::string, Maker> M;
    M["Pci"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint64_t> V;
      if (!Numbers (A, 2, V) || V[0] > 0x1F || V[1] > 7) {
        return std::nullopt;
      }
      // The text gives the device first, the node the function first: Pci(0x1F,0x2) stores 02 1F
      // after the header.
      return Builder (HARDWARE_DEVICE_PATH, HW_PCI_DP).U8 (V[1]).U8 (V[0]).Done ();
    };
    M["PcCard"] = Simple (HARDWARE_DEVICE_PATH, HW_PCCARD_DP, {1});
    M["MemoryMapped"] = Simple (HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, {4, 8, 8});
    M["VenHw"] = Vendor (HARDWARE_DEVICE_PATH, HW_VENDOR_DP);
    M["Ctrl"] = Simple (HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {4});
    M["BMC"] = Simple (HARDWARE_DEVICE_PATH, HW_BMC_DP, {1, 8});
    M["PciRoot"] = AcpiShort (0x0A03);
    M["PcieRoot"] = AcpiShort (0x0A08);
    M["Floppy"] = AcpiShort (0x0604);
    M["Keyboard"] = AcpiShort (0x0301);
    M["Serial"] = AcpiShort (0x0501);
    M["ParallelPort"] = AcpiShort (0x0401);
    M["Acpi"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint32_t Hid;
      uint64_t Uid;
      // The general form of the fixed ACPI names: the hardware id may be an EISA name or the plain
      // 32-bit number.
      if (A.size () != 2 || !EisaFrom (A[0], Hid) || !Number (A[1], Uid) || Uid > UINT32_MAX) {
        return std::nullopt;
      }
      return Builder (ACPI_DEVICE_PATH, ACPI_DP).U32 (Hid).U32 (Uid).Done ();
    };
    // Each string gets a closing zero, even an empty one, so a reader can tell the three apart.
    // The parameters stand in node order.
    auto Strings = [] (Builder &B, const std::string &Hid, const std::string &Uid, const std::string &Cid) {
      for (const std::string *S : {&Hid, &Uid, &Cid}) {
        std::vector<uint8_t> Bytes (S->begin (), S->end ());
        Bytes.push_back (0);
        B.Raw (Bytes);
      }
    };
    M["AcpiEx"] = [Strings] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint32_t Hid, Cid = 0;
      uint64_t Uid;
      if (A.size () != 6 || !EisaFrom (A[0], Hid) || (Trim (A[1]) != "0" && !EisaFrom (A[1], Cid)) ||
          !Number (A[2], Uid) || Uid > UINT32_MAX) {
        return std::nullopt;
      }
      Builder B (ACPI_DEVICE_PATH, ACPI_EXTENDED_DP);
      B.U32 (Hid).U32 (Uid).U32 (Cid);
      // The text has the CID string before the UID string and the node has them the other way
      // round, hence argument 5 before 4. The numbers above are reordered likewise.
      Strings (B, Trim (A[3]), Trim (A[5]), Trim (A[4]));
      return B.Done ();
    };
    M["AcpiExp"] = [Strings] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint32_t Hid, Cid = 0;
      if (A.size () != 3 || !EisaFrom (A[0], Hid) || (Trim (A[1]) != "0" && !EisaFrom (A[1], Cid))) {
        return std::nullopt;
      }
      Builder B (ACPI_DEVICE_PATH, ACPI_EXTENDED_DP);
      B.U32 (Hid).U32 (0).U32 (Cid);
      // The short form names the unit by string alone: the numeric UID is zero, and the HID and
      // CID strings shrink to their closing zeros.
      Strings (B, "", Trim (A[2]), "");
      return B.Done ();
    };
    M["AcpiAdr"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      if (A.empty ()) {
        return std::nullopt;
      }
      Builder B (ACPI_DEVICE_PATH, ACPI_ADR_DP);
      // Takes one or more addresses, each four bytes, so the node length tells how many there are:
      // two give 12 bytes.
      for (const std::string &S : A) {
        uint64_t V;
        if (!Number (S, V) || V > UINT32_MAX) {
          return std::nullopt;
        }
        B.U32 (V);
      }
      return B.Done ();
    };
    M["NVDIMM"] = Simple (ACPI_DEVICE_PATH, ACPI_NVDIMM_DP, {4});
    M["Ata"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint64_t Lun;
      if (A.size () != 3 || !Number (A[2], Lun) || Lun > 0xFFFF) {
        return std::nullopt;
      }
      std::string Ps = Trim (A[0]), Sm = Trim (A[1]);
      uint64_t P, S;
      // The comma expressions assign the value and yield true, so a word sets P or S within the
      // condition. Digits go through Number instead, and the tests for more than 1 then limit
      // them.
      if (!(Ps == "Primary" ? (P = 0, true) : Ps == "Secondary" ? (P = 1, true) : Number (Ps, P)) ||
          !(Sm == "Master" ? (S = 0, true) : Sm == "Slave" ? (S = 1, true) : Number (Sm, S)) || P > 1 || S > 1) {
        return std::nullopt;
      }
      return Builder (MESSAGING_DEVICE_PATH, MSG_ATAPI_DP).U8 (P).U8 (S).U16 (Lun).Done ();
    };
    M["Scsi"] = Simple (MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {2, 2});
    M["Fibre"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint64_t> V;
      if (!Numbers (A, 2, V)) {
        return std::nullopt;
      }
      // The leading zero word is a reserved field that the text does not show. Both values are
      // numbers and are stored low byte first, unlike the byte strings of FibreEx.
      return Builder (MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP).U32 (0).U64 (V[0]).U64 (V[1]).Done ();
    };
    M["FibreEx"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint8_t> Wwn, Lun;
      // Both fields must be eight bytes, that is sixteen digits; leading zeros cannot be left out.
      if (A.size () != 2 || !HexBytes (A[0], Wwn) || !HexBytes (A[1], Lun) || Wwn.size () != 8 || Lun.size () != 8) {
        return std::nullopt;
      }
      return Builder (MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP).U32 (0).Raw (Wwn).Raw (Lun).Done ();
    };
    M["I1394"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint64_t V;
      // The argument is hexadecimal without a prefix, so one is added here. Text that already has
      // it becomes "0x0x..." and fails.
      if (A.size () != 1 || !Number ("0x" + Trim (A[0]), V)) {
        return std::nullopt;
      }
      return Builder (MESSAGING_DEVICE_PATH, MSG_1394_DP).U32 (0).U64 (V).Done ();
    };
    M["USB"] = Simple (MESSAGING_DEVICE_PATH, MSG_USB_DP, {1, 1});
    M["UsbClass"] = Simple (MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {2, 2, 1, 1, 1});
    const std::pair<const char *, int> Classes[] = {
      {"UsbAudio", 0x01},  {"UsbCDCControl", 0x02}, {"UsbHID", 0x03},       {"UsbImage", 0x06},
      {"UsbPrinter", 0x07}, {"UsbMassStorage", 0x08}, {"UsbHub", 0x09},     {"UsbCDCData", 0x0A},
      {"UsbSmartCard", 0x0B}, {"UsbVideo", 0x0E},   {"UsbDiagnostic", 0xDC}, {"UsbWireless", 0xE0},
      {"UsbDeviceFirmwareUpdate", 0x101}, {"UsbIrdaBridge", 0x102}, {"UsbTestAndMeasurement", 0x103},
    };
    for (const auto &[Name, Class] : Classes) {
      M[Name] = UsbClassShortcut (Class);
    }
    M["UsbWwid"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint64_t> V;
      // The size test has to come first: with fewer than three arguments begin () + 3 would lie
      // past the end.
      if (A.size () != 4 || !Numbers (Args (A.begin (), A.begin () + 3), 3, V)) {
        return std::nullopt;
      }
      std::string Serial = Trim (A[3]);
      // SplitTop leaves the quotes in place, so they come off here. The size test keeps a lone
      // quote mark from being counted as both the opening and the closing one.
      if (Serial.size () >= 2 && Serial.front () == '"' && Serial.back () == '"') {
        Serial = Serial.substr (1, Serial.size () - 2);
      }
      Builder B (MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
      // The third argument of the text is stored first.
      B.U16 (V[2]).U16 (V[0]).U16 (V[1]);
      for (char C : Serial) {
        // Each byte becomes one 16-bit unit. The cast to uint8_t keeps a character above 0x7F from
        // being sign-extended where char is signed. No closing zero follows; the node length ends
        // the serial.
        B.U16 (static_cast<uint8_t> (C));
      }
      return B.Done ();
    };
    M["Unit"] = Simple (MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, {1});
    M["Sata"] = Simple (MESSAGING_DEVICE_PATH, MSG_SATA_DP, {2, 2, 2});
    M["I2O"] = Simple (MESSAGING_DEVICE_PATH, MSG_I2O_DP, {4});
    M["MAC"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint8_t> Address;
      uint64_t IfType = 0;
      if (A.empty () || A.size () > 2 || !HexBytes (A[0], Address) || Address.size () > 32 ||
          (A.size () == 2 && (!Number (A[1], IfType) || IfType > 0xFF))) {
        return std::nullopt;
      }
      // The address field is always 32 bytes, so a six-byte address is followed by 26 zeros.
      // Longer ones were refused above, so this does not cut any.
      Address.resize (32, 0);
      return Builder (MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP).Raw (Address).U8 (IfType).Done ();
    };
    auto ProtocolFrom = [] (const std::string &S, uint64_t &V) {
      std::string T = Trim (S);
      // The two words stand for their IP protocol numbers; other protocols have to be given as
      // numbers.
      return T == "TCP" ? (V = 6, true) : T == "UDP" ? (V = 17, true) : Number (T, V);
    };
    M["IPv4"] = [ProtocolFrom] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint8_t Remote[4] = {}, Local[4] = {}, Gateway[4] = {}, Mask[4] = {};
      uint64_t Proto = 0;
      bool Static = false;
      // Only the remote address is required. The rest go by position, so one in the middle cannot
      // be left empty; those missing at the end stay zero.
      if (A.empty () || !Ipv4From (A[0], Remote)) {
        return std::nullopt;
      }
      if (A.size () > 1 && !ProtocolFrom (A[1], Proto)) {
        return std::nullopt;
      }
      if (A.size () > 2) {
        std::string Kind = Trim (A[2]);
        if (Kind != "Static" && Kind != "DHCP") {
          return std::nullopt;
        }
        Static = Kind == "Static";
      }
      if ((A.size () > 3 && !Ipv4From (A[3], Local)) || (A.size () > 4 && !Ipv4From (A[4], Gateway)) ||
          (A.size () > 5 && !Ipv4From (A[5], Mask)) || A.size () > 6) {
        return std::nullopt;
      }
      Builder B (MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
      // The node starts with the local address, the text with the remote one. The two zero fields
      // are the ports, for which the text has no place.
      B.Raw ({Local, Local + 4}).Raw ({Remote, Remote + 4}).U16 (0).U16 (0).U16 (Proto).U8 (Static);
      B.Raw ({Gateway, Gateway + 4}).Raw ({Mask, Mask + 4});
      return B.Done ();
    };
    M["IPv6"] = [ProtocolFrom] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint8_t Remote[16] = {}, Local[16] = {}, Gateway[16] = {};
      uint64_t Proto = 0, Origin = 0, Prefix = 0;
      if (A.empty () || !Ipv6From (A[0], Remote) || (A.size () > 1 && !ProtocolFrom (A[1], Proto))) {
        return std::nullopt;
      }
      // Without this argument Origin stays 0, the same value as "Static".
      if (A.size () > 2) {
        std::string Kind = Trim (A[2]);
        if (Kind == "Static") {
          Origin = 0;
        } else if (Kind == "StatelessAutoConfigure") {
          Origin = 1;
        } else if (Kind == "StatefulAutoConfigure") {
          Origin = 2;
        } else {
          return std::nullopt;
        }
      }
      // The prefix length is the fifth argument and the gateway the sixth, the same order as in
      // the node.
      if ((A.size () > 3 && !Ipv6From (A[3], Local)) || (A.size () > 4 && (!Number (A[4], Prefix) || Prefix > 128)) ||
          (A.size () > 5 && !Ipv6From (A[5], Gateway)) || A.size () > 6) {
        return std::nullopt;
      }
      Builder B (MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
      B.Raw ({Local, Local + 16}).Raw ({Remote, Remote + 16}).U16 (0).U16 (0).U16 (Proto).U8 (Origin).U8 (Prefix);
      B.Raw ({Gateway, Gateway + 16});
      return B.Done ();
    };
    M["Uart"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      if (A.size () != 4) {
        return std::nullopt;
      }
      uint64_t Baud = 0, Data = 0;
      // "DEFAULT" leaves the zero set above; it is tested first because Number would refuse the
      // word.
      if ((Trim (A[0]) != "DEFAULT" && !Number (A[0], Baud)) || (Trim (A[1]) != "DEFAULT" && !Number (A[1], Data)) ||
          Data > 0xFF) {
        return std::nullopt;
      }
      // The position in each table is the value stored, so the order must not change: "E" gives
      // parity 2 and "1.5" gives stop bits 2. Without a match the index stays -1 and the node is
      // refused.
      static const char *kParities[] = {"D", "N", "E", "O", "M", "S"};
      static const char *kStops[] = {"D", "1", "1.5", "2"};
      int Parity = -1, Stop = -1;
      for (int I = 0; I < 6; ++I) {
        Parity = Trim (A[2]) == kParities[I] ? I : Parity;
      }
      for (int I = 0; I < 4; ++I) {
        Stop = Trim (A[3]) == kStops[I] ? I : Stop;
      }
      if (Parity < 0 || Stop < 0) {
        return std::nullopt;
      }
      return Builder (MESSAGING_DEVICE_PATH, MSG_UART_DP).U32 (0).U64 (Baud).U8 (Data).U8 (Parity).U8 (Stop).Done ();
    };
    M["VenMsg"] = Vendor (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
    M["VenPcAnsi"] = FixedVendor (gEfiPcAnsiGuid);
    M["VenVt100"] = FixedVendor (gEfiVT100Guid);
    M["VenVt100Plus"] = FixedVendor (gEfiVT100PlusGuid);
    M["VenUtf8"] = FixedVendor (gEfiVTUTF8Guid);
    M["DebugPort"] = FixedVendor (gEfiDebugPortProtocolGuid);
    M["UartFlowCtrl"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      if (A.size () != 1) {
        return std::nullopt;
      }
      std::string T = Trim (A[0]);
      // 99 marks an unknown word and cannot be mistaken for one of the stored values 0 to 2.
      uint32_t Map = T == "Hardware" ? 1 : T == "XonXoff" ? 2 : T == "None" ? 0 : 99;
      if (Map == 99) {
        return std::nullopt;
      }
      return Builder (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP).Guid (gEfiUartDevicePathGuid).U32 (Map).Done ();
    };
    M["Infiniband"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint64_t> V;
      EFI_GUID Gid;
      uint64_t Flags;
      // The GUID stands between the numbers, so the flags are read alone and the last three
      // arguments as a list of their own.
      if (A.size () != 5 || !Number (A[0], Flags) || Flags > UINT32_MAX || !GuidFrom (A[1], Gid) ||
          !Numbers (Args (A.begin () + 2, A.end ()), 3, V)) {
        return std::nullopt;
      }
      return Builder (MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP).U32 (Flags).Guid (Gid).U64 (V[0]).U64 (V[1]).U64 (V[2]).Done ();
    };
    M["iSCSI"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint64_t Tpgt;
      std::vector<uint8_t> Lun;
      if (A.size () != 7 || !Number (A[1], Tpgt) || Tpgt > 0xFFFF || !HexBytes (A[2], Lun) || Lun.size () != 8) {
        return std::nullopt;
      }
      uint16_t Options = 0;
      std::string Header = Trim (A[3]), Data = Trim (A[4]), Auth = Trim (A[5]), Proto = Trim (A[6]);
      if ((Header != "None" && Header != "CRC32C") || (Data != "None" && Data != "CRC32C") ||
          (Auth != "None" && Auth != "CHAP_UNI" && Auth != "CHAP_BI") || Proto != "TCP") {
        return std::nullopt;
      }
      // Each choice adds its bits: a CRC32C header digest, no data digest and CHAP_UNI give 0x0002
      // + 0x1000 = 0x1002. CHAP_BI is the case that adds none.
      Options |= Header == "CRC32C" ? 0x0002 : 0;
      Options |= Data == "CRC32C" ? 0x0008 : 0;
      Options |= Auth == "None" ? 0x0800 : Auth == "CHAP_UNI" ? 0x1000 : 0;
      std::string Name = Trim (A[0]);
      Builder B (MESSAGING_DEVICE_PATH, MSG_ISCSI_DP);
      // The target name is first in the text but last in the node, without a closing zero: its end
      // is the end of the node.
      B.U16 (0).U16 (Options).Raw (Lun).U16 (Tpgt).Raw ({Name.begin (), Name.end ()});
      return B.Done ();
    };
    // The topology fields of SAS and SasEx: kind, place, connection, bay.
    auto Topology = [] (const Args &A, size_t From, uint16_t &Info) {
      // Reads up to A[From + 3], so callers must test the argument count before calling; both do
      // so earlier in the same condition.
      std::string Kind = Trim (A[From]);
      // The other three fields are not looked at in this case, yet the fixed argument counts still
      // require them to be present.
      if (Kind == "NoTopology") {
        Info = 0;
        return true;
      }
      std::string Place = Trim (A[From + 1]), Link = Trim (A[From + 2]);
      uint64_t Bay;
      if ((Kind != "SAS" && Kind != "SATA") || (Place != "Internal" && Place != "External") ||
          (Link != "Direct" && Link != "Expanded") || !Number (A[From + 3], Bay) || Bay == 0 || Bay > 256) {
        return false;
      }
      // Bay 1 is stored as a plain 1; a higher bay sets 2 and puts the bay less one in the high
      // byte. SATA, External, Expanded, bay 5 gives 0x10 + 0x20 + 0x40 + 2 + 0x400 = 0x472. Bay
      // 256 still fits, as 255.
      Info = static_cast<uint16_t> ((Kind == "SATA" ? 0x10 : 0) | (Place == "External" ? 0x20 : 0) |
                                    (Link == "Expanded" ? 0x40 : 0) | (Bay > 1 ? 2 | ((Bay - 1) << 8) : 1));
      return true;
    };
    M["SasEx"] = [Topology] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint8_t> Address, Lun;
      uint64_t Rtp;
      uint16_t Info;
      if (A.size () != 7 || !HexBytes (A[0], Address) || !HexBytes (A[1], Lun) || Address.size () != 8 ||
          Lun.size () != 8 || !Number (A[2], Rtp) || Rtp > 0xFFFF || !Topology (A, 3, Info)) {
        return std::nullopt;
      }
      // The topology word precedes the port here, while the text gives the port first.
      return Builder (MESSAGING_DEVICE_PATH, MSG_SASEX_DP).Raw (Address).Raw (Lun).U16 (Info).U16 (Rtp).Done ();
    };
    M["SAS"] = [Topology] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint64_t Address, Lun, Rtp, Reserved;
      uint16_t Info;
      if (A.size () != 8 || !Number (A[0], Address) || !Number (A[1], Lun) || !Number (A[2], Rtp) || Rtp > 0xFFFF ||
          !Topology (A, 3, Info) || !Number (A[7], Reserved) || Reserved > UINT32_MAX) {
        return std::nullopt;
      }
      // This form is a vendor node, recognised by its GUID. The last argument is stored first
      // after that GUID, and address and LUN are numbers, low byte first, where SasEx takes byte
      // strings.
      Builder B (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
      B.Guid (gEfiSasDevicePathGuid).U32 (Reserved).U64 (Address).U64 (Lun).U16 (Info).U16 (Rtp);
      return B.Done ();
    };
    M["Vlan"] = Simple (MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {2});
    M["NVMe"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint64_t Nsid;
      if (A.size () != 2 || !Number (A[0], Nsid) || Nsid > UINT32_MAX) {
        return std::nullopt;
      }
      std::string Eui = Trim (A[1]);
      std::string Digits;
      // Hyphens are dropped wherever they stand; what counts is that sixteen digits remain.
      for (char C : Eui) {
        if (C != '-') {
          Digits.push_back (C);
        }
      }
      std::vector<uint8_t> Bytes;
      if (!HexBytes (Digits, Bytes) || Bytes.size () != 8) {
        return std::nullopt;
      }
      // The node holds the identifier in the opposite byte order: 00-11-22-33-44-55-66-77 is
      // stored as 77 66 55 44 33 22 11 00.
      std::vector<uint8_t> Reversed (Bytes.rbegin (), Bytes.rend ());
      return Builder (MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP).U32 (Nsid).Raw (Reversed).Done ();
    };
    M["Uri"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::string Joined;
      for (size_t I = 0; I < A.size (); ++I) {
        // A URI may hold commas, at which the arguments were split. They are put back and the
        // pieces left untrimmed, so the text between the parentheses is stored unchanged.
        Joined += (I ? "," : "") + A[I];
      }
      return Builder (MESSAGING_DEVICE_PATH, MSG_URI_DP).Raw ({Joined.begin (), Joined.end ()}).Done ();
    };
    M["UFS"] = Simple (MESSAGING_DEVICE_PATH, MSG_UFS_DP, {1, 1});
    M["SD"] = Simple (MESSAGING_DEVICE_PATH, MSG_SD_DP, {1});
    M["eMMC"] = Simple (MESSAGING_DEVICE_PATH, MSG_EMMC_DP, {1});
    M["Wi-Fi"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      // The limit is 32 bytes, not characters, so a name with multi-byte UTF-8 letters reaches it
      // sooner. Shorter names are filled up with zeros below.
      if (A.size () != 1 || Trim (A[0]).size () > 32) {
        return std::nullopt;
      }
      std::string Ssid = Trim (A[0]);
      std::vector<uint8_t> Bytes (Ssid.begin (), Ssid.end ());
      Bytes.resize (32, 0);
      return Builder (MESSAGING_DEVICE_PATH, MSG_WIFI_DP).Raw (Bytes).Done ();
    };
    auto Bluetooth = [] (uint8_t Sub, bool WithType) {
      // One maker serves both names; the LE form differs by a required address type, stored as one
      // more byte.
      return [=] (const Args &A) -> std::optional<std::vector<uint8_t>> {
        std::vector<uint8_t> Address;
        uint64_t Kind = 0;
        if (A.size () != (WithType ? 2u : 1u) || !HexBytes (A[0], Address) || Address.size () != 6 ||
            (WithType && (!Number (A[1], Kind) || Kind > 0xFF))) {
          return std::nullopt;
        }
        // The address is stored last byte first: 112233445566 becomes 66 55 44 33 22 11.
        std::vector<uint8_t> Reversed (Address.rbegin (), Address.rend ());
        Builder B (MESSAGING_DEVICE_PATH, Sub);
        B.Raw (Reversed);
        if (WithType) {
          B.U8 (Kind);
        }
        return B.Done ();
      };
    };
    M["Bluetooth"] = Bluetooth (MSG_BLUETOOTH_DP, false);
    M["BluetoothLE"] = Bluetooth (MSG_BLUETOOTH_LE_DP, true);
    M["Dns"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      if (A.empty ()) {
        return std::nullopt;
      }
      // The first address decides the family for the whole node. A list that mixes both fails, as
      // each parser refuses the other's notation.
      bool V6 = A[0].find (':') != std::string::npos;
      Builder B (MESSAGING_DEVICE_PATH, MSG_DNS_DP);
      B.U8 (V6);
      for (const std::string &S : A) {
        uint8_t Address[16];
        if (V6 ? !Ipv6From (S, Address) : !Ipv4From (S, Address)) {
          return std::nullopt;
        }
        B.Raw ({Address, Address + (V6 ? 16 : 4)});
      }
      return B.Done ();
    };
    M["HD"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint64_t Part, Start = 0, Size = 0;
      // Start and size are given together or not at all; with three arguments both are stored as
      // zero.
      if ((A.size () != 3 && A.size () != 5) || !Number (A[0], Part) || Part > UINT32_MAX ||
          (A.size () == 5 && (!Number (A[3], Start) || !Number (A[4], Size)))) {
        return std::nullopt;
      }
      uint8_t Signature[16] = {};
      uint8_t MbrType, SigType;
      std::string Kind = Trim (A[1]);
      if (Kind == "MBR") {
        uint64_t V;
        if (!Number (A[2], V) || V > UINT32_MAX) {
          return std::nullopt;
        }
        // On a little-endian host this takes the low 32 bits of V, the only ones that can be set
        // after the range check. The other twelve signature bytes stay zero.
        std::memcpy (Signature, &V, 4);
        MbrType = 1;
        SigType = 1;
      } else if (Kind == "GPT") {
        EFI_GUID G;
        if (!GuidFrom (A[2], G)) {
          return std::nullopt;
        }
        // A GUID fills the whole signature field, in its memory layout.
        std::memcpy (Signature, &G, 16);
        MbrType = 2;
        SigType = 2;
      } else {
        return std::nullopt;
      }
      Builder B (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
      B.U32 (Part).U64 (Start).U64 (Size).Raw ({Signature, Signature + 16}).U8 (MbrType).U8 (SigType);
      return B.Done ();
    };
    M["CDROM"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint64_t> V;
      // With the boot entry alone, start and size are added as zeros, so the code below can rely
      // on three values.
      if (A.size () == 1) {
        if (!Numbers (A, 1, V)) {
          return std::nullopt;
        }
        V.push_back (0);
        V.push_back (0);
      } else if (!Numbers (A, 3, V)) {
        return std::nullopt;
      }
      if (V[0] > UINT32_MAX) {
        return std::nullopt;
      }
      return Builder (MEDIA_DEVICE_PATH, MEDIA_CDROM_DP).U32 (V[0]).U64 (V[1]).U64 (V[2]).Done ();
    };
    M["VenMedia"] = Vendor (MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP);
    M["Media"] = GuidNode (MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP);
    M["FvFile"] = GuidNode (MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP);
    M["Fv"] = GuidNode (MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP);
    M["Offset"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      std::vector<uint64_t> V;
      if (!Numbers (A, 2, V)) {
        return std::nullopt;
      }
      // Four reserved bytes come before the two offsets, making the node 24 bytes long.
      return Builder (MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP).U32 (0).U64 (V[0]).U64 (V[1]).Done ();
    };
    M["VirtualDisk"] = RamDiskOf (&gEfiVirtualDiskGuid);
    M["VirtualCD"] = RamDiskOf (&gEfiVirtualCdGuid);
    M["PersistentVirtualDisk"] = RamDiskOf (&gEfiPersistentVirtualDiskGuid);
    M["PersistentVirtualCD"] = RamDiskOf (&gEfiPersistentVirtualCdGuid);
    M["RamDisk"] = RamDiskOf (nullptr);
    M["BBS"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      static const char *kKinds[] = {"", "Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
      if (A.size () < 2 || A.size () > 3) {
        return std::nullopt;
      }
      uint64_t Kind = 0, Flags = 0;
      bool Named = false;
      // The index of the matching word is the device type stored: "HD" gives 2, "Network" 6. The
      // loop starts at 1 because index 0 names no kind.
      for (uint64_t I = 1; I <= 6; ++I) {
        if (Trim (A[0]) == kKinds[I]) {
          Kind = I;
          Named = true;
        }
      }
      // Named keeps a recognised word away from Number, which would refuse it. Types without a
      // word are given as 16-bit numbers, and missing flags count as zero.
      if ((!Named && (!Number (A[0], Kind) || Kind > 0xFFFF)) || (A.size () == 3 && (!Number (A[2], Flags) || Flags > 0xFFFF))) {
        return std::nullopt;
      }
      std::string Text = Trim (A[1]);
      std::vector<uint8_t> Bytes (Text.begin (), Text.end ());
      Bytes.push_back (0);
      // The flags come before the description in the node, although the text has them last.
      return Builder (BBS_DEVICE_PATH, BBS_BBS_DP).U16 (Kind).U16 (Flags).Raw (Bytes).Done ();
    };
    M["Path"] = [] (const Args &A) -> std::optional<std::vector<uint8_t>> {
      uint64_t Type, Sub;
      std::vector<uint8_t> Data;
      if (A.size () < 2 || A.size () > 3 || !Number (A[0], Type) || !Number (A[1], Sub) || Type > 0xFF || Sub > 0xFF ||
          (A.size () == 3 && !HexBytes (A[2], Data))) {
        return std::nullopt;
      }
      // The generic form writes any type and subtype with its data bytes as given: Path(1,1,0200)
      // builds the same node as Pci(0x0,0x2).
      return Builder (static_cast<uint8_t> (Type), static_cast<uint8_t> (Sub)).Raw (Data).Done ();
    };
    return M;
  }();
  return kTable;
}

// Splits at Separators outside parentheses and quotes.
std::vector<std::string> SplitTop (const std::string &Text, const std::string &Separators, std::string *Kinds) {
  // Quotes and parentheses stay in the parts for later steps to handle. There is one part more
  // than there are separators, so Kinds[I] is the separator after part I, and empty text gives one
  // empty part.
  std::vector<std::string> Parts;
  int Depth = 0;
  bool Quoted = false;
  std::string Current;
  for (char C : Text) {
    if (C == '"') {
      Quoted = !Quoted;
    } else if (!Quoted && C == '(') {
      ++Depth;
    } else if (!Quoted && C == ')') {
      --Depth;
    }
    // In "PciRoot(0x0)/Pci(0x1,0x0)" the slash is met at depth 0 and splits; the comma is met at
    // depth 1 and stays in the second part.
    if (!Quoted && Depth == 0 && Separators.find (C) != std::string::npos) {
      Parts.push_back (Current);
      Current.clear ();
      if (Kinds != nullptr) {
        Kinds->push_back (C);
      }
      continue;
    }
    Current.push_back (C);
  }
  Parts.push_back (Current);
  return Parts;
}

std::optional<std::vector<uint8_t>> FileNode (const std::string &Text) {
  // UTF-8 to UCS-2; code points above the basic plane cannot be stored.
  Builder B (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
  for (size_t At = 0; At < Text.size ();) {
    unsigned char C = static_cast<unsigned char> (Text[At]);
    uint32_t Code;
    size_t Extra;
    if (C < 0x80) {
      Code = C;
      Extra = 0;
    } else if ((C & 0xE0) == 0xC0) {
      // The lead byte gives the top bits, each following byte six more: for C3 A9, 3 << 6 | 0x29
      // is 0xE9.
      Code = C & 0x1F;
      Extra = 1;
    } else if ((C & 0xF0) == 0xE0) {
      Code = C & 0x0F;
      Extra = 2;
    } else {
      // Reached by lead bytes from 0xF0 up, which would start a longer sequence, and by a byte
      // 0x80 to 0xBF with no lead byte before it.
      return std::nullopt;
    }
    // The bytes left include the lead byte, so Extra + 1 are needed; this keeps the loop below
    // from reading past the end.
    if (Text.size () - At <= Extra) {
      return std::nullopt;
    }
    for (size_t I = 1; I <= Extra; ++I) {
      Code = (Code << 6) | (static_cast<unsigned char> (Text[At + I]) & 0x3F);
    }
    B.U16 (Code);
    At += Extra + 1;
  }
  // The name ends with a 16-bit zero: "a" makes a node of 4 + 2 + 2 = 8 bytes.
  B.U16 (0);
  return B.Done ();
}

}  // namespace

std::optional<std::vector<uint8_t>> NodeFromText (const std::string &Text) {
  std::string T = Trim (Text);
  size_t Open = T.find ('(');
  // The order matters: T.back () is reached only when a parenthesis was found, so T is not empty
  // there. Blank text gives no node.
  if (Open == std::string::npos || T.back () != ')') {
    return T.empty () ? std::nullopt : FileNode (T);
  }
  // The name is taken up to the parenthesis without trimming, so "Pci (1,0)" does not match and
  // becomes a file name.
  auto It = Makers ().find (T.substr (0, Open));
  if (It == Makers ().end ()) {
    // Not a node name: a file name that happens to hold parentheses.
    return FileNode (T);
  }
  // Leaves out both parentheses: "Pci(1,0)" has 8 characters with Open at 3, so 8 - 3 - 2 = 3
  // remain, "1,0".
  std::string Inner = T.substr (Open + 1, T.size () - Open - 2);
  Args A = SplitTop (Inner, ",", nullptr);
  // SplitTop returns one empty part for "()"; it is removed so that makers see no arguments.
  if (A.size () == 1 && Trim (A[0]).empty ()) {
    A.clear ();
  }
  // A known name with bad arguments fails here and is not retried as a file name.
  return It->second (A);
}

std::optional<std::vector<uint8_t>> PathFromText (const std::string &Text) {
  std::string Kinds;
  std::vector<std::string> Parts = SplitTop (Text, "/,", &Kinds);
  std::vector<uint8_t> Out;
  for (size_t I = 0; I < Parts.size (); ++I) {
    // Empty parts come from a leading, doubled or trailing separator and add no node of their own.
    if (!Trim (Parts[I]).empty ()) {
      auto Node = NodeFromText (Parts[I]);
      if (!Node) {
        return std::nullopt;
      }
      Out.insert (Out.end (), Node->begin (), Node->end ());
    }
    // A comma starts another instance of the path, so the one before it is closed here. The last
    // part has no separator after it, hence the bounds test.
    if (I < Kinds.size () && Kinds[I] == ',') {
      Out.insert (Out.end (), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
    }
  }
  // Added even when no node was found, so empty text gives a path of just these four bytes.
  // "PciRoot(0x0)/Pci(0x1,0x0)" gives 12 + 6 + 4 = 22 bytes.
  Out.insert (Out.end (), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Out;
}

}  // namespace dxe
