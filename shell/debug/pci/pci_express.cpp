// PCI Express: finding the capability in the standard list, decoding its
// registers as the port type allows, and walking the extended capabilities.
#include "shell/debug/pci/pci.h"

namespace {

// The group of a row in kPcieExplainList, which GroupAllowed turns into a yes or no for the port
// type at hand. GroupEnd belongs to no register: it marks the closing row and stops the loop in
// PciExpressExplain. A new group needs its own case in GroupAllowed, or the default there keeps
// its decoders from running.
enum REGISTER_GROUP : UINT8 { GroupCommon, GroupDevice, GroupLink, GroupSlot, GroupRoot, GroupEnd };

// One signature for all decoders lets the table hold them and PciExpressExplain call them without
// knowing the register. Bit positions inside a decoder count from the start of its own register,
// so a 16-bit register at an odd word such as 0x0A still has its first flag at bit 0.
typedef VOID (*REGISTER_DECODER) (UINT32 Value, UINT8 PortType, const PCI_SPACE &Space, UINTN CapOffset);

struct PcieExplainEntry {
  EFI_STRING_ID Token;
  // Counted from the start of the capability, not of the configuration space; PciExpressExplain
  // adds CapOffset.
  UINT8 Offset;
  // The table uses 1, 2 and 4. PciExpressExplain narrows the value read to UINT32, so an 8-byte
  // row would lose its upper half.
  UINT8 Width;  // bytes
  // NULL for a register that gets only its raw value line and no field lines.
  REGISTER_DECODER Decode;
  REGISTER_GROUP Group;
};

// Indexed by bits 7:4 of the capabilities register. All sixteen values of that field have an
// entry, which is why CapabilitiesDecode can index without a range check. The same numbers are the
// PortType values compared throughout the decoders.
const CHAR16 *const kPortTypes[16] = {u"PCI Express Endpoint",
                                      u"Legacy PCI Express Endpoint",
                                      u"Unknown Type",
                                      u"Unknonw Type",
                                      u"Root Port of PCI Express Root Complex",
                                      u"Upstream Port of PCI Express Switch",
                                      u"Downstream Port of PCI Express Switch",
                                      u"PCI Express to PCI/PCI-X Bridge",
                                      u"PCI/PCI-X to PCI Express Bridge",
                                      u"Root Complex Integrated Endpoint",
                                      u"Root Complex Event Collector",
                                      u"Unknown Type",
                                      u"Unknown Type",
                                      u"Unknown Type",
                                      u"Unknown Type",
                                      u"Unknown Type"};
// Indexed by a two-bit scale field, so four entries cover every value. The scale multiplies the
// power limit value printed on the line before it.
const CHAR16 *const kScales[4] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
const CHAR16 *const kIndicators[4] = {u"Reserved", u"On", u"Blink", u"Off"};

// Takes one integer only. A line whose value is a string needs a pointer argument and therefore
// calls ShellPrintAt directly.
VOID Print (const CHAR16 *Format, UINT64 Value) { ShellPrintAt (-1, -1, Format, Value); }
// The text is itself the format, so %E and %N take effect, but it must hold no specifier that
// expects an argument, since none is passed.
VOID Text (const CHAR16 *Format) { ShellPrintAt (-1, -1, Format); }
// Shifts the field down to bit 0 and masks it to Count bits. For Value 0x0142, Low 4 and Count 4
// the shift gives 0x14 and the mask 0x0F leaves 4. Count must stay below 32, because shifting a
// 32-bit one by 32 is undefined.
UINT32 Bits (UINT32 Value, UINTN Low, UINTN Count) { return (Value >> Low) & ((1u << Count) - 1); }
// Flag lines: one per bit from First on, each the label's format with the bit.
VOID Flags (UINT32 Value, UINTN First, const CHAR16 *const *Labels, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Print (Labels[Index], Bits (Value, First + Index, 1));
  }
}
// Size codes are powers of two starting at 128: code 0 gives 128, code 2 gives 512 and code 5
// gives 4096. The three-bit field can also hold 6 and 7, which have no size here and print as
// unknown.
VOID ByteCount (UINT32 Code) {
  if (Code <= 5) {
    Print (u"%E%d bytes%N\r\n", 128u << Code);
  } else {
    Text (u"%EUnknown%N\r\n");
  }
}
// Speed codes start at 1, hence the index Code - 1: code 3 gives 8.0 GT/s. Code 0 and codes above
// 5 must be caught before the lookup, since the four-bit field can reach 15 and the table has five
// entries.
const CHAR16 *LinkSpeed (UINT32 Code) {
  static const CHAR16 *const kSpeeds[] = {u"2.5 GT/s", u"5.0 GT/s", u"8.0 GT/s", u"16.0 GT/s", u"32.0 GT/s"};
  return Code >= 1 && Code <= 5 ? kSpeeds[Code - 1] : u"Reserved";
}
// Covers the plain, the legacy and the root complex integrated endpoint, the three types for which
// the endpoint-only fields are shown.
BOOLEAN IsEndpoint (UINT8 PortType) { return PortType == 0 || PortType == 1 || PortType == 9; }

VOID CapabilitiesDecode (UINT32 Value, UINT8 PortType, const PCI_SPACE &, UINTN) {
  Print (u"  Capability Version(3:0):          %E0x%04x%N\r\n", Bits (Value, 0, 4));
  ShellPrintAt (-1, -1, u"  Device/PortType(7:4):             %E%s%N\r\n", kPortTypes[Bits (Value, 4, 4)]);
  // The slot bit is shown just for root ports (4) and switch downstream ports (6), the same two
  // types that GroupAllowed accepts for the slot registers.
  if (PortType == 4 || PortType == 6) {
    Print (u"  Slot Implemented(8):              %E%d%N\r\n", Bits (Value, 8, 1));
  }
  Print (u"  Interrupt Message Number(13:9):   %E0x%05x%N\r\n", Bits (Value, 9, 5));
}

// Prints the fields shared by all port types and adds those that depend on the type: the
// acceptable latencies and function level reset for endpoints, the captured slot power limit for
// switch upstream ports.
VOID DeviceCapabilitiesDecode (UINT32 Value, UINT8 PortType, const PCI_SPACE &, UINTN) {
  Text (u"  Max_Payload_Size Supported(2:0):          ");
  ByteCount (Bits (Value, 0, 3));
  Print (u"  Phantom Functions Supported(4:3):         %E%d%N\r\n", Bits (Value, 3, 2));
  Print (u"  Extended Tag Field Supported(5):          %E%d-bit Tag field supported%N\r\n",
         Bits (Value, 5, 1) != 0 ? 8 : 5);
  if (IsEndpoint (PortType)) {
    Text (u"  Endpoint L0s Acceptable Latency(8:6):     ");
    UINT32 L0s = Bits (Value, 6, 3);
    // The three-bit code changes unit halfway. Codes 0 to 3 are 64, 128, 256 and 512 ns; codes 4
    // to 6 are 1, 2 and 4 us, so 4 is subtracted before the shift; code 7 means no limit.
    if (L0s <= 3) {
      Print (u"%EMaximum of %d ns%N\r\n", 64u << L0s);
    } else if (L0s <= 6) {
      Print (u"%EMaximum of %d us%N\r\n", 1u << (L0s - 4));
    } else {
      Text (u"%ENo limit%N\r\n");
    }
    Text (u"  Endpoint L1 Acceptable Latency(11:9):     ");
    UINT32 L1 = Bits (Value, 9, 3);
    // Here the unit is microseconds throughout: code 0 gives 1 us, code 3 gives 8 us and code 6
    // gives 64 us. Only 7 is left for no limit.
    if (L1 <= 6) {
      Print (u"%EMaximum of %d us%N\r\n", 1u << L1);
    } else {
      Text (u"%ENo limit%N\r\n");
    }
  }
  Print (u"  Role-based Error Reporting(15):           %E%d%N\r\n", Bits (Value, 15, 1));
  // Bits 27:18 carry a captured limit only for an upstream port, which learns it from the slot
  // above, so the value and its scale are printed together for type 5 alone.
  if (PortType == 5) {
    Print (u"  Captured Slot Power Limit Value(25:18):   %E0x%02x%N\r\n", Bits (Value, 18, 8));
    ShellPrintAt (-1, -1, u"  Captured Slot Power Limit Scale(27:26):   %E%s%N\r\n", kScales[Bits (Value, 26, 2)]);
  } else if (IsEndpoint (PortType)) {
    Print (u"  Function Level Reset Capability(28):      %E%d%N\r\n", Bits (Value, 28, 1));
  }
}

// The output follows the bit order of the register. The payload size in bits 7:5 separates the
// flags 0 to 4 from the flags 8 to 11, hence two label arrays around it.
VOID DeviceControlDecode (UINT32 Value, UINT8 PortType, const PCI_SPACE &, UINTN) {
  static const CHAR16 *const kLow[] = {u"  Correctable Error Reporting Enable(0):    %E%d%N\r\n",
                                      u"  Non-Fatal Error Reporting Enable(1):      %E%d%N\r\n",
                                      u"  Fatal Error Reporting Enable(2):          %E%d%N\r\n",
                                      u"  Unsupported Request Reporting Enable(3):  %E%d%N\r\n",
                                      u"  Enable Relaxed Ordering(4):               %E%d%N\r\n"};
  static const CHAR16 *const kHigh[] = {u"  Extended Tag Field Enable(8):             %E%d%N\r\n",
                                       u"  Phantom Functions Enable(9):              %E%d%N\r\n",
                                       u"  Auxiliary (AUX) Power PM Enable(10):      %E%d%N\r\n",
                                       u"  Enable No Snoop(11):                      %E%d%N\r\n"};
  Flags (Value, 0, kLow, 5);
  Text (u"  Max_Payload_Size(7:5):                    ");
  // Payload and read request sizes share one encoding. A register value of 0x2810 has 0 in bits
  // 7:5 and 2 in bits 14:12, so it shows 128 bytes here and 512 bytes for the read request.
  ByteCount (Bits (Value, 5, 3));
  Flags (Value, 8, kHigh, 4);
  Text (u"  Max_Read_Request_Size(14:12):             ");
  ByteCount (Bits (Value, 12, 3));
  // Bit 15 is shown as a retry enable only for a PCI Express to PCI/PCI-X bridge, type 7.
  if (PortType == 7) {
    Print (u"  Bridge Configuration Retry Enable(15):  %E%d%N\r\n", Bits (Value, 15, 1));
  }
}

VOID DeviceStatusDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  static const CHAR16 *const kLabels[] = {u"  Correctable Error Detected(0):            %E%d%N\r\n",
                                         u"  Non-Fatal Error Detected(1):              %E%d%N\r\n",
                                         u"  Fatal Error Detected(2):                  %E%d%N\r\n",
                                         u"  Unsupported Request Detected(3):          %E%d%N\r\n",
                                         u"  AUX Power Detected(4):                    %E%d%N\r\n",
                                         u"  Transactions Pending(5):                  %E%d%N\r\n"};
  Flags (Value, 0, kLabels, 6);
}

VOID LinkCapabilitiesDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  // The tables in this decoder have four entries for a two-bit field and eight for a three-bit
  // field, so each value that Bits can return has a string and no index check is needed.
  static const CHAR16 *const kAspm[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
  static const CHAR16 *const kL0sExit[] = {u"Less than 64ns",           u"64ns to less than 128ns",
                                          u"128ns to less than 256ns", u"256ns to less than 512ns",
                                          u"512ns to less than 1us",   u"1us to less than 2us",
                                          u"2us-4us",                  u"More than 4us"};
  static const CHAR16 *const kL1Exit[] = {u"Less than 1us",          u"1us to less than 2us",
                                         u"2us to less than 4us",   u"4us to less than 8us",
                                         u"8us to less than 16us",  u"16us to less than 32us",
                                         u"32us-64us",              u"More than 64us"};
  static const CHAR16 *const kLabels[] = {u"  Clock Power Management(18):                         %E%d%N\r\n",
                                         u"  Surprise Down Error Reporting Capable(19):          %E%d%N\r\n",
                                         u"  Data Link Layer Link Active Reporting Capable(20):  %E%d%N\r\n",
                                         u"  Link Bandwidth Notification Capability(21):         %E%d%N\r\n"};
  // For a register whose low bits are 0x043, bits 3:0 give 3, shown as 8.0 GT/s, and bits 9:4 give
  // 4, shown as x4 on the next line.
  ShellPrintAt (-1, -1, u"  Maximum Link Speed(3:0):                            %E%s%N\r\n", LinkSpeed (Bits (Value, 0, 4)));
  Print (u"  Maximum Link Width(9:4):                            %Ex%d%N\r\n", Bits (Value, 4, 6));
  // The word Supported is part of the format, so the table entries must read well before it: code
  // 0 becomes "Not Supported" and code 3 "L0s and L1 Supported".
  ShellPrintAt (-1, -1, u"  Active State Power Management Support(11:10):       %E%s Supported%N\r\n",
                kAspm[Bits (Value, 10, 2)]);
  ShellPrintAt (-1, -1, u"  L0s Exit Latency(14:12):                            %E%s%N\r\n", kL0sExit[Bits (Value, 12, 3)]);
  ShellPrintAt (-1, -1, u"  L1 Exit Latency(17:15):                             %E%s%N\r\n", kL1Exit[Bits (Value, 15, 3)]);
  Flags (Value, 18, kLabels, 4);
  Print (u"  Port Number(31:24):                                 %E0x%02x%N\r\n", Bits (Value, 24, 8));
}

VOID LinkControlDecode (UINT32 Value, UINT8 PortType, const PCI_SPACE &, UINTN) {
  static const CHAR16 *const kAspm[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                       u"L0s and L1 Entry Enabled"};
  static const CHAR16 *const kLabels[] = {u"  Common Clock Configuration(6):                      %E%d%N\r\n",
                                         u"  Extended Synch(7):                                  %E%d%N\r\n",
                                         u"  Enable Clock Power Management(8):                   %E%d%N\r\n",
                                         u"  Hardware Autonomous Width Disable(9):               %E%d%N\r\n",
                                         u"  Link Bandwidth Management Interrupt Enable(10):     %E%d%N\r\n",
                                         u"  Link Autonomous Bandwidth Interrupt Enable(11):     %E%d%N\r\n"};
  ShellPrintAt (-1, -1, u"  Active State Power Management Control(1:0):         %E%s%N\r\n", kAspm[Bits (Value, 0, 2)]);
  // Switch ports, types 5 and 6, get no line for this bit. For the others the bit picks between
  // two sizes: 0 gives 64 bytes and 1 gives 128.
  if (PortType != 5 && PortType != 6) {
    Print (u"  Read Completion Boundary (RCB)(3):                  %E%d byte%N\r\n", 64u << Bits (Value, 3, 1));
  }
  // Endpoints, switch upstream ports and PCI Express to PCI bridges get no Link Disable line. Root
  // ports and switch downstream ports, which have a link below them to turn off, do.
  if (!IsEndpoint (PortType) && PortType != 5 && PortType != 7) {
    Print (u"  Link Disable(4):                                    %E%d%N\r\n", Bits (Value, 4, 1));
  }
  Flags (Value, 6, kLabels, 6);
}

VOID LinkStatusDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  static const CHAR16 *const kLabels[] = {u"  Link Training(11):                                  %E%d%N\r\n",
                                         u"  Slot Clock Configuration(12):                       %E%d%N\r\n",
                                         u"  Data Link Layer Link Active(13):                    %E%d%N\r\n",
                                         u"  Link Bandwidth Management Status(14):               %E%d%N\r\n",
                                         u"  Link Autonomous Bandwidth Status(15):               %E%d%N\r\n"};
  ShellPrintAt (-1, -1, u"  Current Link Speed(3:0):                            %E%s%N\r\n", LinkSpeed (Bits (Value, 0, 4)));
  // This is the width in use after training, while LinkCapabilitiesDecode prints the maximum; a
  // x16 port with a x4 card shows x16 there and x4 here.
  Print (u"  Negotiated Link Width(9:4):                         %Ex%d%N\r\n", Bits (Value, 4, 6));
  Flags (Value, 11, kLabels, 5);
}

// Runs only when GroupAllowed has found an implemented slot, so the decoder itself does not check
// the port type. The power limit in bits 16:7 splits the flags into two runs.
VOID SlotCapabilitiesDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  static const CHAR16 *const kLow[] = {u"  Attention Button Present(0):                        %E%d%N\r\n",
                                      u"  Power Controller Present(1):                        %E%d%N\r\n",
                                      u"  MRL Sensor Present(2):                              %E%d%N\r\n",
                                      u"  Attention Indicator Present(3):                     %E%d%N\r\n",
                                      u"  Power Indicator Present(4):                         %E%d%N\r\n",
                                      u"  Hot-Plug Surprise(5):                               %E%d%N\r\n",
                                      u"  Hot-Plug Capable(6):                                %E%d%N\r\n"};
  static const CHAR16 *const kHigh[] = {u"  Electromechanical Interlock Present(17):            %E%d%N\r\n",
                                       u"  No Command Completed Support(18):                   %E%d%N\r\n"};
  Flags (Value, 0, kLow, 7);
  // The value crosses a byte boundary, so it is cut from the full dword. A register of 0x0C80
  // gives 0x19, or 25, in bits 14:7 and scale 0 in bits 16:15, which together mean 25 W times 1.0.
  Print (u"  Slot Power Limit Value(14:7):                       %E0x%02x%N\r\n", Bits (Value, 7, 8));
  ShellPrintAt (-1, -1, u"  Slot Power Limit Scale(16:15):                      %E%s%N\r\n", kScales[Bits (Value, 15, 2)]);
  Flags (Value, 17, kHigh, 2);
  Print (u"  Physical Slot Number(31:19):                        %E%d%N\r\n", Bits (Value, 19, 13));
}

VOID SlotControlDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  static const CHAR16 *const kLow[] = {u"  Attention Button Pressed Enable(0):                 %E%d%N\r\n",
                                      u"  Power Fault Detected Enable(1):                     %E%d%N\r\n",
                                      u"  MRL Sensor Changed Enable(2):                       %E%d%N\r\n",
                                      u"  Presence Detect Changed Enable(3):                  %E%d%N\r\n",
                                      u"  Command Completed Interrupt Enable(4):              %E%d%N\r\n",
                                      u"  Hot-Plug Interrupt Enable(5):                       %E%d%N\r\n"};
  static const CHAR16 *const kHigh[] = {u"  Electromechanical Interlock Control(11):            %E%d%N\r\n",
                                       u"  Data Link Layer State Changed Enable(12):           %E%d%N\r\n"};
  Flags (Value, 0, kLow, 6);
  ShellPrintAt (-1, -1, u"  Attention Indicator Control(7:6):                   %E%s%N\r\n", kIndicators[Bits (Value, 6, 2)]);
  ShellPrintAt (-1, -1, u"  Power Indicator Control(9:8):                       %E%s%N\r\n", kIndicators[Bits (Value, 8, 2)]);
  // The line is built by two calls: this one leaves it open after the word Power, and the next
  // adds the state, resets the highlight with %N and ends the line. Nothing may print between
  // them.
  Text (u"  Power Controller Control(10):                       %EPower ");
  // The sense is inverted: a set bit means that power is off.
  Text (Bits (Value, 10, 1) != 0 ? u"Off%N\r\n" : u"On%N\r\n");
  Flags (Value, 11, kHigh, 2);
}

// Flags 0 to 4 and 8 print as numbers, while the state bits 5 to 7 print as words, each started by
// one call and finished by the next.
VOID SlotStatusDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  static const CHAR16 *const kLow[] = {u"  Attention Button Pressed(0):           %E%d%N\r\n",
                                      u"  Power Fault Detected(1):               %E%d%N\r\n",
                                      u"  MRL Sensor Changed(2):                 %E%d%N\r\n",
                                      u"  Presence Detect Changed(3):            %E%d%N\r\n",
                                      u"  Command Completed(4):                  %E%d%N\r\n"};
  Flags (Value, 0, kLow, 5);
  Text (u"  MRL Sensor State(5):                   %EMRL ");
  Text (Bits (Value, 5, 1) != 0 ? u" Opened%N\r\n" : u" Closed%N\r\n");
  Text (u"  Presence Detect State(6):              ");
  Text (Bits (Value, 6, 1) != 0 ? u"%ECard Present in slot%N\r\n" : u"%ESlot Empty%N\r\n");
  Text (u"  Electromechanical Interlock Status(7): %EElectromechanical Interlock ");
  Text (Bits (Value, 7, 1) != 0 ? u"Engaged%N\r\n" : u"Disengaged%N\r\n");
  Print (u"  Data Link Layer State Changed(8):      %E%d%N\r\n", Bits (Value, 8, 1));
}

VOID RootControlDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  static const CHAR16 *const kLabels[] = {u"  System Error on Correctable Error Enable(0):  %E%d%N\r\n",
                                         u"  System Error on Non-Fatal Error Enable(1):    %E%d%N\r\n",
                                         u"  System Error on Fatal Error Enable(2):        %E%d%N\r\n",
                                         u"  PME Interrupt Enable(3):                      %E%d%N\r\n",
                                         u"  CRS Software Visibility Enable(4):            %E%d%N\r\n"};
  Flags (Value, 0, kLabels, 5);
}

VOID RootCapabilitiesDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  Print (u"  CRS Software Visibility(0):                   %E%d%N\r\n", Bits (Value, 0, 1));
}

VOID RootStatusDecode (UINT32 Value, UINT8, const PCI_SPACE &, UINTN) {
  // The low 16 bits identify the function that sent the power management event; they are printed
  // as one hexadecimal number and not split into bus, device and function.
  Print (u"  PME Requester ID(15:0):                       %E0x%04x%N\r\n", Bits (Value, 0, 16));
  Print (u"  PME Status(16):                               %E%d%N\r\n", Bits (Value, 16, 1));
  Print (u"  PME Pending(17):                              %E%d%N\r\n", Bits (Value, 17, 1));
}

// PciExpressExplain walks these rows in order, so the order here is the order of the output. The
// registers from 0x04 to 0x20 appear in offset order, and the row with GroupEnd must stay last,
// because the loop has no other end.
const PcieExplainEntry kPcieExplainList[] = {
  {616, 0x00, 1, NULL, GroupCommon},
  {617, 0x01, 1, NULL, GroupCommon},
  {618, 0x02, 2, CapabilitiesDecode, GroupCommon},
  {619, 0x04, 4, DeviceCapabilitiesDecode, GroupDevice},
  {620, 0x08, 2, DeviceControlDecode, GroupDevice},
  {621, 0x0A, 2, DeviceStatusDecode, GroupDevice},
  {622, 0x0C, 4, LinkCapabilitiesDecode, GroupLink},
  {623, 0x10, 2, LinkControlDecode, GroupLink},
  {624, 0x12, 2, LinkStatusDecode, GroupLink},
  {625, 0x14, 4, SlotCapabilitiesDecode, GroupSlot},
  {626, 0x18, 2, SlotControlDecode, GroupSlot},
  {627, 0x1A, 2, SlotStatusDecode, GroupSlot},
  {628, 0x1C, 2, RootControlDecode, GroupRoot},
  {629, 0x1E, 2, RootCapabilitiesDecode, GroupRoot},
  {630, 0x20, 4, RootStatusDecode, GroupRoot},
  {0, 0, 0, NULL, GroupEnd},
};

// Decides whether a register's fields are decoded, not whether the register is read:
// PciExpressExplain reads the value and passes it to DEBUG1_PRINT before it asks here.
BOOLEAN GroupAllowed (REGISTER_GROUP Group, UINT8 PortType, BOOLEAN SlotImplemented) {
  switch (Group) {
    case GroupCommon:
    case GroupDevice:
      return TRUE;
    case GroupLink:
      // Integrated endpoints (9) and event collectors (10) sit inside the root complex and have no
      // link of their own to describe.
      return PortType != 9 && PortType != 10;
    case GroupSlot:
      // Both conditions count. A root port whose slot bit is clear, such as one wired to a
      // soldered device, gets no slot fields.
      return (PortType == 4 || PortType == 6) && SlotImplemented;
    case GroupRoot:
      return PortType == 4;
    default:
      return FALSE;
  }
}

// Extended capability decoding ------------------------------------------------

// One field line: the name in 31 columns, then the value in its width.
VOID Field (const CHAR16 *Name, UINT64 Value, UINTN Width) {
  // The digits follow the register's width, so the value 5 shows as 00000005 at width 4 and 0005
  // at width 2. Any width other than 8, 4 or 2 gets the two-digit form.
  const CHAR16 *Format = Width == 8   ? u"    %-31s%L16x\r\n"
                         : Width == 4 ? u"    %-31s%08x\r\n"
                         : Width == 2 ? u"    %-31s%04x\r\n"
                                      : u"    %-31s%02x\r\n";
  ShellPrintAt (-1, -1, Format, Name, Value);
}

// One register of an extended capability for Fields to read and print. Offset counts from the
// capability's header, and Width is in bytes and sets both the size of the read and the number of
// digits.
struct FIELD_ROW {
  const CHAR16 *Name;
  UINT8 Offset;
  UINT8 Width;
};

// Reads and prints the rows in table order. It suits registers at fixed offsets; capabilities with
// repeated entries or packed fields call Field themselves.
VOID Fields (const PCI_SPACE &Space, UINTN Header, const FIELD_ROW *Rows, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Field (Rows[Index].Name, Space.Read (Header + Rows[Index].Offset, Rows[Index].Width), Rows[Index].Width);
  }
}

// Prints raw bytes, cut to what the configuration space holds. Length often comes from a device
// register, so it may reach past the end; the shortfall is logged and the part that exists is
// still shown.
VOID Dump (const PCI_SPACE &Space, UINTN Indent, UINTN Offset, UINTN Length) {
  UINTN Available = 0;
  const UINT8 *Bytes = Space.Bytes (Offset, Length, &Available);
  if (Available < Length) {
    DEBUG ((DEBUG_WARN, "pci: capability bytes at 0x%x run %u bytes past the configuration space\n",
            (UINT32) Offset, (UINT32) (Length - Available)));
  }
  // Both tests are needed, since there is nothing to print without a buffer or with no bytes
  // available.
  if (Bytes != NULL && Available != 0) {
    PrintHexDump (Indent, Offset, Available, Bytes);
  }
}

// Decodes the capability with header at H; gives the length to dump, or
// FALSE for an ID without a decoder.
BOOLEAN ExtendedDecode (const PCI_SPACE &Space, UINTN H, UINT16 Id, UINTN LinkWidth, UINTN *Length) {
  switch (Id) {
    case 0x0001: {
      // The last row starts at 0x44 and is 4 bytes wide, so the table ends at 0x48, the 72 given
      // as the length. A row added at the end needs a larger length too.
      static const FIELD_ROW kRows[] = {
        {u"UncorrectableErrorStatus", 4, 4},   {u"UncorrectableErrorMask", 8, 4},
        {u"UncorrectableErrorSeverity", 0x0C, 4}, {u"CorrectableErrorStatus", 0x10, 4},
        {u"CorrectableErrorMask", 0x14, 4},    {u"AdvancedErrorCapAndControl", 0x18, 4},
        {u"HeaderLog1", 0x1C, 4},              {u"HeaderLog2", 0x20, 4},
        {u"HeaderLog3", 0x24, 4},              {u"HeaderLog4", 0x28, 4},
        {u"RootErrorCommand", 0x2C, 4},        {u"RootErrorStatus", 0x30, 4},
        {u"ErrorSourceIdentification", 0x34, 2}, {u"CorrectableErrorSourceIden", 0x36, 2},
        {u"TlpPrefixLog1", 0x38, 4},           {u"TlpPrefixLog2", 0x3C, 4},
        {u"TlpPrefixLog3", 0x40, 4},           {u"TlpPrefixLog4", 0x44, 4}};
      DEBUG1_PRINT (745);
      Fields (Space, H, kRows, ARRAY_SIZE (kRows));
      *Length = 72;
      return TRUE;
    }
    case 0x0002:
    // Both IDs use the same register layout and so share one decoder.
    case 0x0008: {
      UINT32 Cap1 = Space.Read32 (H + 4), Cap2 = Space.Read32 (H + 8);
      // The low three bits of the first capability register hold the count; the remaining bits are
      // printed separately, shifted down by 3.
      UINT32 Count = Cap1 & 7;
      DEBUG1_PRINT (760);
      Field (u"ExtendedVcCount", Count, 1);
      Field (u"PortCapability1", Cap1 >> 3, 4);
      Field (u"PortCapability2", Cap2 & 0xFFFFFF, 4);
      Field (u"ArbitrationTableOffset", Cap2 >> 24, 1);
      Field (u"PortVcControl", Space.Read16 (H + 0x0C), 2);
      Field (u"PortVcStatus", Space.Read16 (H + 0x0E), 2);
      for (UINT32 Item = 1; Item <= Count; Item++) {
        // Entries are 12 bytes apart and begin after the 16 bytes of port registers. Item counts
        // from 1, so item 1 is at H + 0x10 and item 2 at H + 0x1C. In each entry the status is the
        // upper half of the third dword, hence At + 10.
        UINTN At = H + 0x10 + 12 * (Item - 1);
        UINT32 Resource = Space.Read32 (At);
        DEBUG1_PRINT (761, (UINT64) Item);
        Field (u"ResourceCapability", Resource & 0xFFFFFF, 4);
        Field (u"ArbitrationTableOffset", Resource >> 24, 1);
        Field (u"ResourceControl", Space.Read32 (At + 4), 4);
        Field (u"ResourceStatus", Space.Read16 (At + 10), 2);
      }
      *Length = 28 + 12 * Count;
      return TRUE;
    }
    case 0x0003:
      DEBUG1_PRINT (749);
      Field (u"SerialNumber", Space.Read (H + 4, 8), 8);
      *Length = 12;
      return TRUE;
    case 0x0004:
      DEBUG1_PRINT (750);
      Field (u"DataSelect", Space.Read8 (H + 4), 1);
      Field (u"Data", Space.Read32 (H + 8), 4);
      Field (u"PowerBudgetCapability", Space.Read8 (H + 0x0C) & 1, 1);
      *Length = 16;
      return TRUE;
    case 0x0005: {
      UINT32 Self = Space.Read32 (H + 4);
      UINT32 Count = (Self >> 8) & 0xFF;
      DEBUG1_PRINT (747);
      Field (u"ElementSelfDescription", Self, 4);
      for (UINT32 Item = 1; Item <= Count; Item++) {
        DEBUG1_PRINT (748, (UINT64) Item, (UINT64) Space.Read32 (H + 0x0C + 4 * (Item - 1)));
      }
      *Length = 12 + 4 * Count;
      return TRUE;
    }
    case 0x0006: {
      static const FIELD_ROW kRows[] = {{u"RootComplexLinkCapabilities", 4, 4},
                                      {u"RootComplexLinkControl", 8, 2},
                                      {u"RootComplexLinkStatus", 0x0A, 2}};
      DEBUG1_PRINT (746);
      Fields (Space, H, kRows, ARRAY_SIZE (kRows));
      *Length = 12;
      return TRUE;
    }
    case 0x0007:
      DEBUG1_PRINT (759);
      Field (u"AssociationBitmap", Space.Read32 (H + 4), 4);
      *Length = 8;
      return TRUE;
    case 0x000A: {
      static const FIELD_ROW kRows[] = {
        {u"VendorId", 4, 2}, {u"DeviceId", 6, 2}, {u"RcrbCapabilities", 8, 4}, {u"RcrbControl", 0x0C, 4}};
      DEBUG1_PRINT (755);
      Fields (Space, H, kRows, ARRAY_SIZE (kRows));
      *Length = 20;
      return TRUE;
    }
    case 0x000B: {
      // The top 12 bits of this register give the size of the whole structure. A value of
      // 0x01810001 gives 0x018, so 24 bytes are dumped. The number comes from the device and may
      // be too large, which Dump handles by cutting it.
      UINT32 Header = Space.Read32 (H + 4);
      DEBUG1_PRINT (756);
      Field (u"VendorSpecificHeader", Header, 4);
      *Length = Header >> 20;
      return TRUE;
    }
    case 0x000D: {
      UINT16 Capability = Space.Read16 (H + 4);
      DEBUG1_PRINT (751);
      Field (u"CapabilityRegister", Capability, 2);
      Field (u"ControlRegister", Space.Read16 (H + 6), 2);
      *Length = 8;
      // The egress control vector exists only when bit 5 of the capability register is set;
      // otherwise the structure ends after its 8 bytes of header and registers.
      if ((Capability & 0x20) != 0) {
        UINTN Vector = (Capability >> 8) & 0xFF;
        // The size field has eight bits and cannot hold 256, so 0 stands for that size, which
        // makes 32 bytes of vector.
        if (Vector == 0) {
          Vector = 256;
        }
        // The bit count is rounded up to whole bytes: 8 bits need one pass and 9 bits need two.
        // Item starts at 1, so the first byte read is at H + 8, right after the control register.
        for (UINTN Item = 1; Item <= (Vector + 7) / 8; Item++) {
          DEBUG1_PRINT (752, (UINT64) Item, (UINT64) Space.Read8 (H + 7 + Item));
        }
        *Length = 8 + Vector / 8;
      }
      return TRUE;
    }
    case 0x000E:
      DEBUG1_PRINT (754);
      Field (u"AriCapability", Space.Read16 (H + 4), 2);
      Field (u"AriControl", Space.Read16 (H + 6), 2);
      *Length = 8;
      return TRUE;
    case 0x0012: {
      static const FIELD_ROW kRows[] = {{u"MultiCastCapability", 4, 2},    {u"MulticastControl", 6, 2},
                                      {u"McBaseAddress", 8, 8},          {u"McReceiveAddress", 0x10, 8},
                                      {u"McBlockAll", 0x18, 8},          {u"McBlockUntranslated", 0x20, 8},
                                      {u"McOverlayBar", 0x28, 8}};
      DEBUG1_PRINT (762);
      Fields (Space, H, kRows, ARRAY_SIZE (kRows));
      *Length = 48;
      return TRUE;
    }
    case 0x0015: {
      // The number of resizable BARs is in bits 7:5 of the first control register, at H + 8, so it
      // is read before the loop. Each BAR has a capability and a control dword; the second pair is
      // at H + 0x0C and H + 0x10.
      UINT32 Count = (Space.Read8 (H + 8) >> 5) & 7;
      for (UINT32 Item = 1; Item <= Count; Item++) {
        DEBUG1_PRINT (763, (UINT64) Item);
        Field (u"ResizableBarCapability", Space.Read32 (H + 4 + 8 * (Item - 1)), 4);
        Field (u"ResizableBarControl", Space.Read32 (H + 8 + 8 * (Item - 1)), 4);
      }
      *Length = 8 * Count;
      return TRUE;
    }
    case 0x0016: {
      UINT32 Capability = Space.Read32 (H + 4);
      UINT32 Count = Capability & 0x0F;
      static const FIELD_ROW kRows[] = {{u"DpaCapability", 4, 4},
                                      {u"DpaLatencyIndicator", 8, 4},
                                      {u"DpaStatus", 0x0C, 2},
                                      {u"DpaControl", 0x0E, 2}};
      DEBUG1_PRINT (757);
      Fields (Space, H, kRows, ARRAY_SIZE (kRows));
      // Runs once more than Count, so a Count of 0 still shows one byte. Item starts at 1, which
      // puts the first byte at H + 0x10, just after the control register; a Count of 3 reads up to
      // H + 0x13.
      for (UINT32 Item = 1; Item <= Count + 1; Item++) {
        DEBUG1_PRINT (758, (UINT64) Item, (UINT64) Space.Read8 (H + 0x0F + Item));
      }
      *Length = 16 + Count;
      return TRUE;
    }
    case 0x0017: {
      UINT32 Capability = Space.Read32 (H + 4);
      UINTN Entries = (Capability >> 16) & 0x7FF;
      DEBUG1_PRINT (764);
      Field (u"TphRequesterCapability", Capability, 4);
      Field (u"TphRequesterControl", Space.Read32 (H + 8), 4);
      Text (u"    TphTable (optional):\r\n");
      Dump (Space, 8, H + 0x0C, 2 * Entries);
      *Length = 12 + 2 * Entries;
      return TRUE;
    }
    case 0x0018:
      DEBUG1_PRINT (753);
      Field (u"MaxSnoopLatency", Space.Read16 (H + 4), 2);
      Field (u"MaxNoSnoopLatency", Space.Read16 (H + 6), 2);
      *Length = 8;
      return TRUE;
    case 0x0019:
      DEBUG1_PRINT (765);
      Field (u"LinkControl3", Space.Read32 (H + 4), 4);
      Field (u"LaneErrorStatus", Space.Read32 (H + 8), 4);
      Text (u"    EqualizationControl:\r\n");
      // The equalization table has two bytes per lane and does not store its own size, so the
      // width comes from the caller. A x4 link gives 8 bytes here and a total length of 20.
      Dump (Space, 8, H + 0x0C, 2 * LinkWidth);
      *Length = 12 + 2 * LinkWidth;
      return TRUE;
    default:
      return FALSE;
  }
}

// Follows the extended list from 0x100. Filter picks a single capability ID, or all of them when
// it is 0xFFFF, a value that also ends the list when read as an ID and so cannot clash with a
// listed one. Filtered-out entries are still followed, since the link to the next one is in their
// headers.
VOID ExtendedWalk (const PCI_SPACE &Space, UINTN CapOffset, UINT16 Filter) {
  // The maximum link width from bits 9:4 of the link capabilities register, read once here because
  // the decoder for ID 0x0019 needs the lane count to size its table.
  UINTN LinkWidth = (Space.Read32 (CapOffset + 0x0C) >> 4) & 0x3F;
  // One bit per dword of the extended space: a header seen twice is a loop.
  UINT8 Visited[0xF00 / 4 / 8] = {};
  UINTN Header = 0x100;
  for (;;) {
    UINTN Slot = (Header - 0x100) / 4;
    // Marked before the header is examined, so a capability that points to itself is already
    // caught by the check below. Offset 0x140 is slot 16, which is bit 0 of byte 2.
    Visited[Slot / 8] |= (UINT8) (1u << (Slot % 8));
    UINT32 Value = Space.Read32 (Header);
    UINT16 Id = (UINT16) Value;
    // An ID of 0 or 0xFFFF, or a version of 0, means that no capability is present. The test also
    // covers the first header at 0x100, so a device without extended space that reads as all zeros
    // or all ones prints nothing.
    if (Id == 0 || Id == 0xFFFF || ((Value >> 16) & 0x0F) == 0) {
      break;
    }
    if (Filter == 0xFFFF || Filter == Id) {
      UINTN Length = 0;
      if (ExtendedDecode (Space, Header, Id, LinkWidth, &Length)) {
        Dump (Space, 4, Header, Length);
      } else {
        ShellPrintAt (-1, -1, u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n",
                      (UINT64) Id);
      }
    }
    // The header packs three fields: 0x14010001 has ID 0x0001, version 1 and next offset 0x140. An
    // offset of 0 is the normal end and is tested before the masking, so it leaves without a
    // warning.
    UINTN Next = Value >> 20;
    if (Next == 0) {
      break;
    }
    // The header's low two bits are reserved.
    Next &= ~(UINTN) 3;
    Slot = (Next - 0x100) / 4;
    // The order of the tests matters. For Next below 0x100 the subtraction above wraps to a huge
    // slot, and the range tests must fail first so that Visited is not indexed with it.
    if (Next < 0x100 || Next > 0x1000 - 4 || (Visited[Slot / 8] & (1u << (Slot % 8))) != 0) {
      DEBUG ((DEBUG_WARN, "pci: extended capability list leaves at 0x%x to 0x%x\n", (UINT32) Header, (UINT32) Next));
      break;
    }
    Header = Next;
  }
}

}  // namespace

// Returns the offset of the capability, or 0 when there is none. Zero is free for that purpose
// because the loop accepts no pointer below 0x40.
UINTN PciExpressCapabilityFind (const PCI_SPACE &Space) {
  // Bit 4 of the status register says whether a capability list exists; without it the pointer
  // byte has no meaning and must not be followed.
  if ((Space.Read16 (6) & 0x10) == 0) {
    return 0;
  }
  // The top bit of the header type marks a multi-function device and is masked off, so 0x81 is
  // treated as a bridge header, type 1.
  UINT8 Kind = Space.Read8 (0x0E) & 0x7F;
  UINTN Pointer;
  if (Kind == 0 || Kind == 1) {
    Pointer = Space.Read8 (0x34);
  } else if (Kind == 2) {
    // A CardBus bridge header keeps its list pointer at 0x14 instead of 0x34.
    Pointer = Space.Read8 (0x14);
  } else {
    return 0;
  }
  // One bit per dword of the header part: a pointer seen twice is a loop.
  UINT8 Visited[0x100 / 4 / 8] = {};
  // The first 0x40 bytes are the standard header, so a smaller pointer, including the 0 that ends
  // the list, stops the search. A pointer that is not dword aligned stops it as well.
  while (Pointer >= 0x40 && (Pointer & 3) == 0) {
    if ((Visited[Pointer / 32] & (1u << ((Pointer / 4) % 8))) != 0) {
      DEBUG ((DEBUG_WARN, "pci: capability list loops at 0x%x\n", (UINT32) Pointer));
      return 0;
    }
    // Pointer / 32 selects the byte and the dword number modulo 8 the bit: 0x50 is dword 20, so
    // byte 2, bit 4. The pointer is one byte wide, so the eight bytes of Visited cover its whole
    // range.
    Visited[Pointer / 32] |= (UINT8) (1u << ((Pointer / 4) % 8));
    // 0x10 is the standard capability ID of PCI Express. Otherwise the byte after the ID leads to
    // the next entry.
    if (Space.Read8 (Pointer) == 0x10) {
      return Pointer;
    }
    Pointer = Space.Read8 (Pointer + 1);
  }
  return 0;
}

// Prints the registers in kPcieExplainList and then walks the extended capabilities. CapOffset
// must be a real capability offset, as a nonzero result of PciExpressCapabilityFind is, since each
// register address is computed from it.
VOID PciExpressExplain (const PCI_SPACE &Space, UINTN CapOffset, UINT16 Filter) {
  // The port type and slot bit are needed before the table is walked, as they decide which rows
  // are decoded. A value of 0x0142 gives port type 4 and a set slot bit, so the link, slot and
  // root groups are all decoded.
  UINT16 CapRegister = Space.Read16 (CapOffset + 2);
  UINT8 PortType = (UINT8) ((CapRegister >> 4) & 0x0F);
  BOOLEAN SlotImplemented = (CapRegister & 0x100) != 0;
  Text (u"\r\nPci Express device capability structure:\r\n");
  for (const PcieExplainEntry *Row = kPcieExplainList; Row->Group != GroupEnd; Row++) {
    // Checked before each register; a break leaves the function at once, so the extended
    // capabilities are skipped as well.
    if (ShellBreakRequested ()) {
      return;
    }
    UINT32 Value = (UINT32) Space.Read (CapOffset + Row->Offset, Row->Width);
    DEBUG1_PRINT (Row->Token, (UINT64) Row->Offset, (UINT64) Value);
    // Rows without a decoder, or whose group does not apply to this port, end with the raw value
    // line above.
    if (Row->Decode != NULL && GroupAllowed (Row->Group, PortType, SlotImplemented)) {
      Row->Decode (Value, PortType, Space, CapOffset);
    }
  }
  ExtendedWalk (Space, CapOffset, Filter);
}
