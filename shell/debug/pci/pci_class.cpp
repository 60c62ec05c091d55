// The class-code names (base class, sub-class, programming interface) and
// the decoding of the registers every header type shares.
#include "shell/debug/pci/pci.h"

namespace {

// The closing row of each table. ClassFind recognises it by its NULL name and not by its code,
// since 0x00 is also an ordinary code in most tables.
#define END {0x00, NULL, NULL}

extern const PciClassEntry kBlank[];
// Used where a sub-class has no interface names of its own. The single row points back at this
// table, so a code of 0x00 finds a row at whatever level the walk arrives, while any other code
// finds none and prints as UNDEFINED. Interface 0x00 under the Ethernet controller therefore
// matches here, and interface 0x01 does not.
const PciClassEntry kBlank[] = {{0x00, u"", kBlank}, END};

// Base class 00.
const PciClassEntry kClass00[] = {
  {0x00, u"All devices other than VGA", kBlank}, {0x01, u"VGA-compatible devices", kBlank}, END};

// Base class 01.
const PciClassEntry kScsi[] = {{0x00, u"SCSI controller", NULL},
                               {0x11, u"SCSI storage device SOP using PQI", NULL},
                               {0x12, u"SCSI controller SOP using PQI", NULL},
                               {0x13, u"SCSI storage device and controller SOP using PQI", NULL},
                               {0x21, u"SCSI storage device SOP using NVMe", NULL},
                               END};
// The interface byte is a set of flags, and the table spells out the combinations one by one
// instead of testing bits. Rows 0x80 to 0x8F repeat 0x00 to 0x0F with Master added for bit 7, so a
// change to a name in one half belongs in the other too. Values between the halves, such as 0x10,
// have no row.
const PciClassEntry kIde[] = {{0x00, u"", NULL},
                              {0x01, u"OM-primary", NULL},
                              {0x02, u"PI-primary", NULL},
                              {0x03, u"OM/PI-primary", NULL},
                              {0x04, u"OM-secondary", NULL},
                              {0x05, u"OM-primary, OM-secondary", NULL},
                              {0x06, u"PI-primary, OM-secondary", NULL},
                              {0x07, u"OM/PI-primary, OM-secondary", NULL},
                              {0x08, u"OM-secondary", NULL},
                              {0x09, u"OM-primary, PI-secondary", NULL},
                              {0x0A, u"PI-primary, PI-secondary", NULL},
                              {0x0B, u"OM/PI-primary, PI-secondary", NULL},
                              {0x0C, u"OM-secondary", NULL},
                              {0x0D, u"OM-primary, OM/PI-secondary", NULL},
                              {0x0E, u"PI-primary, OM/PI-secondary", NULL},
                              {0x0F, u"OM/PI-primary, OM/PI-secondary", NULL},
                              {0x80, u"Master", NULL},
                              {0x81, u"Master, OM-primary", NULL},
                              {0x82, u"Master, PI-primary", NULL},
                              {0x83, u"Master, OM/PI-primary", NULL},
                              {0x84, u"Master, OM-secondary", NULL},
                              {0x85, u"Master, OM-primary, OM-secondary", NULL},
                              {0x86, u"Master, PI-primary, OM-secondary", NULL},
                              {0x87, u"Master, OM/PI-primary, OM-secondary", NULL},
                              {0x88, u"Master, OM-secondary", NULL},
                              {0x89, u"Master, OM-primary, PI-secondary", NULL},
                              {0x8A, u"Master, PI-primary, PI-secondary", NULL},
                              {0x8B, u"Master, OM/PI-primary, PI-secondary", NULL},
                              {0x8C, u"Master, OM-secondary", NULL},
                              {0x8D, u"Master, OM-primary, OM/PI-secondary", NULL},
                              {0x8E, u"Master, PI-primary, OM/PI-secondary", NULL},
                              {0x8F, u"Master, OM/PI-primary, OM/PI-secondary", NULL},
                              END};
// There is no row for 0x00, so an ADMA controller reporting that interface keeps its sub-class
// name and shows UNDEFINED for the interface.
const PciClassEntry kAdma[] = {{0x20, u"Single stepping", NULL}, {0x30, u"Continuous operation", NULL}, END};
// Configuration bytes 01 06 01 arrive here through kClass01 and print as "Mass Storage Controller
// - Serial ATA controller - AHCI".
const PciClassEntry kSata[] = {{0x00, u"", NULL}, {0x01, u"AHCI", NULL}, {0x02, u"Serial Storage Bus", NULL}, END};
const PciClassEntry kSas[] = {{0x00, u"", NULL}, {0x01, u"Obsolete", NULL}, END};
// Configuration bytes 02 08 01, interface first, end at the NVM Express row. The short form of
// PciPrintClass stops one level earlier and shows just the memory subsystem.
const PciClassEntry kNvm[] = {{0x00, u"", NULL}, {0x01, u"NVMHCI", NULL}, {0x02, u"NVM Express", NULL}, END};
const PciClassEntry kUfs[] = {{0x00, u"", NULL}, {0x01, u"UFSHCI", NULL}, END};
// Sub-class rows: the third member selects the table in which the interface byte is looked up
// next. Pointing a row at the wrong table still compiles and simply prints another family's names,
// so check the pair when adding one.
const PciClassEntry kClass01[] = {{0x00, u"SCSI", kScsi},
                                  {0x01, u"IDE controller", kIde},
                                  {0x02, u"Floppy disk controller", kBlank},
                                  {0x03, u"IPI controller", kBlank},
                                  {0x04, u"RAID controller", kBlank},
                                  {0x05, u"ATA controller with ADMA interface", kAdma},
                                  {0x06, u"Serial ATA controller", kSata},
                                  {0x07, u"Serial Attached SCSI (SAS) controller ", kSas},
                                  {0x08, u"Non-volatile memory subsystem", kNvm},
                                  {0x09, u"Universal Flash Storage (UFS) controller ", kUfs},
                                  {0x80, u"Other mass storage controller", kBlank},
                                  END};

// Base class 02.
const PciClassEntry kClass02[] = {{0x00, u"Ethernet controller", kBlank},
                                  {0x01, u"Token ring controller", kBlank},
                                  {0x02, u"FDDI controller", kBlank},
                                  {0x03, u"ATM controller", kBlank},
                                  {0x04, u"ISDN controller", kBlank},
                                  {0x05, u"WorldFip controller", kBlank},
                                  {0x06, u"PICMG 2.14 Multi Computing", kBlank},
                                  {0x07, u"InfiniBand controller", kBlank},
                                  {0x80, u"Other network controller", kBlank},
                                  END};

// Base class 03.
const PciClassEntry kVga[] = {{0x00, u"VGA compatible", NULL}, {0x01, u"8514 compatible", NULL}, END};
// Sub-class 0x00 alone distinguishes interfaces here, VGA from 8514. The others go to kBlank,
// which accepts just interface 0x00.
const PciClassEntry kClass03[] = {{0x00, u"VGA/8514 controller", kVga},
                                  {0x01, u"XGA controller", kBlank},
                                  {0x02, u"3D controller", kBlank},
                                  {0x80, u"Other display controller", kBlank},
                                  END};

// Base class 04.
const PciClassEntry kClass04[] = {{0x00, u"Video device", kBlank},
                                  {0x01, u"Audio device", kBlank},
                                  {0x02, u"Computer Telephony device", kBlank},
                                  {0x03, u"Mixed mode device", kBlank},
                                  {0x80, u"Other multimedia device", kBlank},
                                  END};

// Base class 05.
const PciClassEntry kClass05[] = {{0x00, u"RAM memory controller", kBlank},
                                  {0x01, u"Flash memory controller", kBlank},
                                  {0x80, u"Other memory controller", kBlank},
                                  END};

// Base class 06.
const PciClassEntry kP2p[] = {{0x00, u"", NULL}, {0x01, u"Subtractive decode", NULL}, END};
// The two values say which side of the bridge faces the host. With neither of them the interface
// prints as UNDEFINED.
const PciClassEntry kSemiTransparent[] = {{0x40, u"Primary PCI bus side facing the system host processor", NULL},
                                          {0x80, u"Secondary PCI bus side facing the system host processor", NULL},
                                          END};
// Interfaces of sub-class 0x0B, the Advanced Switching bridge.
const PciClassEntry kAsi[] = {{0x00, u"Custom", NULL}, {0x01, u"ASI-SIG Defined Portal", NULL}, END};
// Three of these bridges have interface names: PCI/PCI, semi-transparent and Advanced Switching.
// Bytes 01 04 06 print as "Bridge Device - PCI/PCI bridge - Subtractive decode".
const PciClassEntry kClass06[] = {{0x00, u"Host/PCI bridge", kBlank},
                                  {0x01, u"PCI/ISA bridge", kBlank},
                                  {0x02, u"PCI/EISA bridge", kBlank},
                                  {0x03, u"PCI/Micro Channel bridge", kBlank},
                                  {0x04, u"PCI/PCI bridge", kP2p},
                                  {0x05, u"PCI/PCMCIA bridge", kBlank},
                                  {0x06, u"NuBus bridge", kBlank},
                                  {0x07, u"CardBus bridge", kBlank},
                                  {0x08, u"RACEway bridge", kBlank},
                                  {0x09, u"Semi-transparent PCI-to-PCI bridge", kSemiTransparent},
                                  {0x0A, u"InfiniBand-to-PCI host bridge", kBlank},
                                  {0x0B, u"Advanced Switching to PCI host bridge", kAsi},
                                  {0x80, u"Other bridge type", kBlank},
                                  END};

// Base class 07.
const PciClassEntry kSerial[] = {{0x00, u"Generic XT-compatible", NULL}, {0x01, u"16450-compatible", NULL},
                                 {0x02, u"16550-compatible", NULL},      {0x03, u"16650-compatible", NULL},
                                 {0x04, u"16750-compatible", NULL},      {0x05, u"16850-compatible", NULL},
                                 {0x06, u"16950-compatible", NULL},      END};
// Codes may jump, here from 0x03 to 0xFE, because rows are matched by Code and never used as an
// array index.
const PciClassEntry kParallel[] = {{0x00, u"", NULL},
                                   {0x01, u"Bi-directional", NULL},
                                   {0x02, u"ECP 1.X-compliant", NULL},
                                   {0x03, u"IEEE 1284", NULL},
                                   {0xFE, u"IEEE 1284 target (not a controller)", NULL},
                                   END};
// Modem interfaces mirror the UART models of kSerial but not its numbering: 16450 is 0x01 in both,
// while kSerial goes on to 16850 and 16950 and this table ends at 16750.
const PciClassEntry kModem[] = {{0x00, u"Generic", NULL},
                                {0x01, u"Hayes-compatible 16450", NULL},
                                {0x02, u"Hayes-compatible 16550", NULL},
                                {0x03, u"Hayes-compatible 16650", NULL},
                                {0x04, u"Hayes-compatible 16750", NULL},
                                END};
// Serial, parallel and modem devices carry interface names. For the multiport, GPIB, smart card
// and other rows a nonzero interface prints as UNDEFINED.
const PciClassEntry kClass07[] = {{0x00, u"Serial controller", kSerial},
                                  {0x01, u"Parallel port", kParallel},
                                  {0x02, u"Multiport serial controller", kBlank},
                                  {0x03, u"Modem", kModem},
                                  {0x04, u"GPIB (IEEE 488.1/2) controller", kBlank},
                                  {0x05, u"Smart Card", kBlank},
                                  {0x80, u"Other communication device", kBlank},
                                  END};

// Base class 08.
const PciClassEntry kPic[] = {{0x00, u"Generic 8259", NULL}, {0x01, u"ISA", NULL},
                              {0x02, u"EISA", NULL},         {0x10, u"IO APIC", NULL},
                              {0x20, u"IO(x) APIC interrupt controller", NULL}, END};
// The DMA, timer and RTC tables share the codes 0x00 to 0x02 and the ISA and EISA names. They stay
// separate because the generic row names a different part: 8237 here, 8254 for the timer.
const PciClassEntry kDma[] = {{0x00, u"Generic 8237", NULL}, {0x01, u"ISA", NULL}, {0x02, u"EISA", NULL}, END};
const PciClassEntry kTimer[] = {{0x00, u"Generic 8254", NULL}, {0x01, u"ISA", NULL}, {0x02, u"EISA", NULL}, END};
// Unlike its two neighbours, the generic row names no chip.
const PciClassEntry kRtc[] = {{0x00, u"Generic", NULL}, {0x01, u"ISA", NULL}, {0x02, u"EISA", NULL}, END};
// The first four sub-classes have interface tables, the rest go to kBlank. Bytes 20 00 08 print as
// "Base System Peripherals - PIC - IO(x) APIC interrupt controller".
const PciClassEntry kClass08[] = {{0x00, u"PIC", kPic},
                                  {0x01, u"DMA controller", kDma},
                                  {0x02, u"System timer", kTimer},
                                  {0x03, u"RTC controller", kRtc},
                                  {0x04, u"Generic PCI Hot-Plug controller", kBlank},
                                  {0x05, u"SD Host controller", kBlank},
                                  {0x06, u"IOMMU", kBlank},
                                  {0x07, u"Root Complex Event Collector", kBlank},
                                  {0x80, u"Other system peripheral", kBlank},
                                  END};

// Base class 09.
const PciClassEntry kGameport[] = {{0x00, u"Generic", NULL}, {0x10, u"", NULL}, END};
// The gameport is the one input device with more than one interface code, 0x00 and 0x10.
const PciClassEntry kClass09[] = {{0x00, u"Keyboard controller", kBlank},
                                  {0x01, u"Digitizer (pen)", kBlank},
                                  {0x02, u"Mouse controller", kBlank},
                                  {0x03, u"Scanner controller", kBlank},
                                  {0x04, u"Gameport controller", kGameport},
                                  {0x80, u"Other input controller", kBlank},
                                  END};

// Base classes 0A and 0B.
const PciClassEntry kClass0A[] = {
  {0x00, u"Generic docking station", kBlank}, {0x80, u"Other type of docking station", kBlank}, END};
// Sub-classes are grouped by processor family with wide gaps between them. A code in a gap, such
// as 0x03, leaves both the sub-class and the interface UNDEFINED, since the walk stops at the
// first miss.
const PciClassEntry kClass0B[] = {{0x00, u"386", kBlank},          {0x01, u"486", kBlank},
                                  {0x02, u"Pentium", kBlank},      {0x10, u"Alpha", kBlank},
                                  {0x20, u"PowerPC", kBlank},      {0x30, u"MIPS", kBlank},
                                  {0x40, u"Co-processor", kBlank}, {0x80, u"Other processor", kBlank},
                                  END};

// Base class 0C.
const PciClassEntry kIeee1394[] = {{0x00, u"", NULL}, {0x10, u"Using 1394 OpenHCI spec", NULL}, END};
// The first four rows are host controller types in steps of 0x10. The last two cover USB functions
// without a specific interface and those that are not host controllers. Bytes 30 03 0C end at
// xHCI.
const PciClassEntry kUsb[] = {{0x00, u"UHCI", NULL},
                              {0x10, u"OHCI", NULL},
                              {0x20, u"EHCI", NULL},
                              {0x30, u"xHCI", NULL},
                              {0x80, u"No specific programming interface", NULL},
                              {0xFE, u"(Not Host Controller)", NULL},
                              END};
// The three rows are the system interfaces through which an IPMI controller can be reached.
const PciClassEntry kIpmi[] = {
  {0x00, u"SMIC", NULL}, {0x01, u"Keyboard Controller Style", NULL}, {0x02, u"Block Transfer", NULL}, END};
// The FireWire, USB and IPMI rows have interface tables. The short listing names the bus only, so
// a UHCI and an xHCI controller look alike there apart from the interface number printed after the
// class.
const PciClassEntry kClass0C[] = {{0x00, u"IEEE 1394", kIeee1394},
                                  {0x01, u"ACCESS.bus", kBlank},
                                  {0x02, u"SSA", kBlank},
                                  {0x03, u"USB", kUsb},
                                  {0x04, u"Fibre Channel", kBlank},
                                  {0x05, u"System Management Bus", kBlank},
                                  {0x06, u"InfiniBand", kBlank},
                                  {0x07, u"IPMI", kIpmi},
                                  {0x08, u"SERCOS Interface Standard (IEC 61491)", kBlank},
                                  {0x09, u"CANbus", kBlank},
                                  {0x80, u"Other bus type", kBlank},
                                  END};

// Base class 0D.
const PciClassEntry kIr[] = {{0x00, u"Consumer IR controller", NULL}, {0x10, u"UWB Radio controller", NULL}, END};
// Sub-class 0x01 covers two different devices, and kIr tells them apart: 0x00 is consumer infrared
// and 0x10 is ultra-wideband radio. The distinction appears only when the interface is printed.
const PciClassEntry kClass0D[] = {{0x00, u"iRDA compatible controller", kBlank},
                                  {0x01, u"", kIr},
                                  {0x10, u"RF controller", kBlank},
                                  {0x11, u"Bluetooth", kBlank},
                                  {0x12, u"Broadband", kBlank},
                                  {0x20, u"Ethernet (802.11a - 5 GHz)", kBlank},
                                  {0x21, u"Ethernet (802.11b - 2.4 GHz)", kBlank},
                                  {0x80, u"Other type of wireless controller", kBlank},
                                  END};

// Base classes 0E to 13 and FF.
const PciClassEntry kI2o[] = {{0x00, u"Message FIFO at offset 40h", NULL}, {0x01, u"", NULL}, END};
// One sub-class is known. With any other the base name still prints, followed by UNDEFINED.
const PciClassEntry kClass0E[] = {{0x00, u"I2O Architecture", kI2o}, END};
// Numbering starts at 0x01, so sub-class 0x00 is UNDEFINED in this class, unlike in the classes
// around it.
const PciClassEntry kClass0F[] = {{0x01, u"TV", kBlank},    {0x02, u"Audio", kBlank},
                                  {0x03, u"Voice", kBlank}, {0x04, u"Data", kBlank},
                                  {0x80, u"Other satellite communication controller", kBlank},
                                  END};
// None of the encryption rows has interface names, so all three end in kBlank.
const PciClassEntry kClass10[] = {{0x00, u"Network & computing Encrypt/Decrypt", kBlank},
                                  {0x01, u"Entertainment Encrypt/Decrypt", kBlank},
                                  {0x80, u"Other Encrypt/Decrypt", kBlank},
                                  END};
// Codes are sparse here as well: 0x00, 0x01, 0x10, 0x20 and the catch-all 0x80.
const PciClassEntry kClass11[] = {
  {0x00, u"DPIO modules", kBlank},
  {0x01, u"Performance Counters", kBlank},
  {0x10, u"Communications synchronization plus time and frequency test/measurement ", kBlank},
  {0x20, u"Management card", kBlank},
  {0x80, u"Other DAQ & SP controllers", kBlank},
  END};
// Accelerators have a single sub-class and no interface names, as do the instrumentation functions
// below.
const PciClassEntry kClass12[] = {{0x00, u"Processing Accelerator", kBlank}, END};
const PciClassEntry kClass13[] = {{0x00, u"Non-Essential Instrumentation Function", kBlank}, END};
// Gives the catch-all base class a sub-class table like the others, so codes of 0x00 match at both
// lower levels.
const PciClassEntry kClassFF[] = {{0x00, u"", kBlank}, END};

// The first row of Table whose code is Code; the end row never matches.
const PciClassEntry *ClassFind (const PciClassEntry *Table, UINT8 Code) {
  // The NULL name is the sole stop, so a table without its END row would be read past its end.
  // Table itself must not be NULL; PciPrintClass checks that before each call.
  for (; Table->Name != NULL; Table++) {
    if (Table->Code == Code) {
      return Table;
    }
  }
  return NULL;
}

}  // namespace

// The root of the three-level tree. Each row leads to a sub-class table, whose rows lead to
// interface tables. Base codes from 0x14 to 0xFE have no row, and for them all the names stay
// UNDEFINED. The extern declaration in the header gives this const array external linkage; the
// tables below it stay private to the source.
const PciClassEntry gPciBaseClasses[] = {{0x00, u"Pre 2.0 device", kClass00},
                                         {0x01, u"Mass Storage Controller", kClass01},
                                         {0x02, u"Network Controller", kClass02},
                                         {0x03, u"Display Controller", kClass03},
                                         {0x04, u"Multimedia Device", kClass04},
                                         {0x05, u"Memory Controller", kClass05},
                                         {0x06, u"Bridge Device", kClass06},
                                         {0x07, u"Simple Communications Controllers", kClass07},
                                         {0x08, u"Base System Peripherals", kClass08},
                                         {0x09, u"Input Devices", kClass09},
                                         {0x0A, u"Docking Stations", kClass0A},
                                         {0x0B, u"Processors", kClass0B},
                                         {0x0C, u"Serial Bus Controllers", kClass0C},
                                         {0x0D, u"Wireless Controllers", kClass0D},
                                         {0x0E, u"Intelligent IO Controllers", kClass0E},
                                         {0x0F, u"Satellite Communications Controllers", kClass0F},
                                         {0x10, u"Encryption/Decryption Controllers", kClass10},
                                         {0x11, u"Data Acquisition & Signal Processing Controllers", kClass11},
                                         {0x12, u"Processing Accelerators", kClass12},
                                         {0x13, u"Non-Essential Instrumentation", kClass13},
                                         {0xFF, u"Device does not fit in any defined classes", kClassFF},
                                         END};

// Follows the class code down the tables one level per byte and remembers the name found at each.
// For bytes 30 03 0C it looks up 0x0C, then 0x03 in kClass0C, then 0x30 in kUsb, giving "Serial
// Bus Controllers - USB - xHCI". No line end is printed, so the caller can continue the line or
// close it.
VOID PciPrintClass (const UINT8 *ClassCode, BOOLEAN IncludeInterface) {
  // Preset so that levels the walk never reaches still have something to print.
  const CHAR16 *Names[3] = {u"UNDEFINED", u"UNDEFINED", u"UNDEFINED"};
  // Configuration space stores the interface first and the base class last, so the bytes are
  // reversed to run from general to specific.
  const UINT8 Codes[3] = {ClassCode[2], ClassCode[1], ClassCode[0]};
  const PciClassEntry *Table = gPciBaseClasses;
  for (UINTN Level = 0; Level < 3 && Table != NULL; Level++) {
    const PciClassEntry *Row = ClassFind (Table, Codes[Level]);
    // A code only has meaning under its parent, so the search stops here and does not try the
    // lower levels.
    if (Row == NULL) {
      break;
    }
    Names[Level] = Row->Name;
    Table = Row->Lower;
  }
  if (IncludeInterface) {
    ShellPrintAt (-1, -1, u"%s - %s - %s", Names[0], Names[1], Names[2]);
  } else {
    ShellPrintAt (-1, -1, u"%s - %s", Names[0], Names[1]);
  }
}

// Prints the registers from offset 0 to 0x0F in reading order for a person, not strictly by
// offset: BIST at 0x0F comes before the cache line size at 0x0C, and the class code at 9 comes
// last. Everything needed lies in the first 256 bytes, so it works whether or not extended space
// was read.
VOID PciExplainCommonHeader (const PCI_SPACE &Space) {
  DEBUG1_PRINT (631, (UINT64) 0, (UINT64) Space.Read16 (0), (UINT64) 2, (UINT64) Space.Read16 (2));
  UINT16 Command = Space.Read16 (4);
  DEBUG1_PRINT (704, (UINT64) 4, (UINT64) Command);
  // Command bits 0 to 9 use ten consecutive messages, 705 to 714, so bit 3 prints message 708.
  // Renumbering the strings would attach the wrong label to a bit.
  for (UINTN Bit = 0; Bit < 10; Bit++) {
    DEBUG1_PRINT ((EFI_STRING_ID) (705 + Bit), (UINT64) ((Command >> Bit) & 1));
  }
  UINT16 Status = Space.Read16 (6);
  DEBUG1_PRINT (673, (UINT64) 6, (UINT64) Status);
  // Bit 4 says the function has a capability list. Bits 0 to 3 and bit 6 are not decoded
  // individually, though the raw value above includes them.
  DEBUG1_PRINT (675, (UINT64) ((Status >> 4) & 1));
  DEBUG1_PRINT (677, (UINT64) ((Status >> 5) & 1));
  DEBUG1_PRINT (678, (UINT64) ((Status >> 7) & 1));
  DEBUG1_PRINT (692, (UINT64) ((Status >> 8) & 1));
  DEBUG1_PRINT (693);
  // Bits 9 and 10 form one field, the device select timing, so its value picks a message instead
  // of being printed. A status of 0x0210 gives 1 and prints message 695.
  DEBUG1_PRINT ((EFI_STRING_ID) (694 + ((Status >> 9) & 3)));
  DEBUG1_PRINT (698, (UINT64) ((Status >> 11) & 1));
  DEBUG1_PRINT (699, (UINT64) ((Status >> 12) & 1));
  DEBUG1_PRINT (700, (UINT64) ((Status >> 13) & 1));
  DEBUG1_PRINT (701, (UINT64) ((Status >> 14) & 1));
  DEBUG1_PRINT (703, (UINT64) ((Status >> 15) & 1));
  ShellPrintAt (-1, -1, u"\r\n");
  DEBUG1_PRINT (632, (UINT64) 8, (UINT64) Space.Read8 (8));
  UINT8 Bist = Space.Read8 (0x0F);
  DEBUG1_PRINT (633, (UINT64) 0x0F);
  // Bit 7 tells whether the device supports a self-test; the completion code in the low four bits
  // is shown only then. 0x85 prints message 634 with 5, and 0x05 prints message 635.
  if ((Bist & 0x80) != 0) {
    DEBUG1_PRINT (634, (UINT64) (Bist & 0x0F));
  } else {
    DEBUG1_PRINT (635);
  }
  DEBUG1_PRINT (636, (UINT64) 0x0C, (UINT64) Space.Read8 (0x0C));
  DEBUG1_PRINT (637, (UINT64) 0x0D, (UINT64) Space.Read8 (0x0D));
  UINT8 HeaderType = Space.Read8 (0x0E);
  DEBUG1_PRINT (638, (UINT64) 0x0E, (UINT64) HeaderType);
  // Bit 7 is the multi-function flag and is split from the layout number below it. 0x81 prints
  // message 639 here and then, with a Kind of 1, message 642.
  DEBUG1_PRINT ((HeaderType & 0x80) != 0 ? 639 : 640);
  UINT8 Kind = HeaderType & 0x7F;
  // Layouts 0 to 2 have their own messages, 641 to 643; higher values share 644.
  DEBUG1_PRINT ((EFI_STRING_ID) (Kind <= 2 ? 641 + Kind : 644));
  DEBUG1_PRINT (645);
  // Takes the raw pointer because PciPrintClass wants three bytes in a row. Offsets 9 to 11 are
  // within the 256 bytes of Low, which must therefore be set.
  PciPrintClass (Space.Low + 9, TRUE);
  ShellPrintAt (-1, -1, u"\r\n");
}

// Builds the value byte by byte, lowest first, because configuration space is little-endian: 34 12
// becomes 0x1234. It also works at odd offsets, where loading a wider integer directly could be
// misaligned. Width must not exceed 8, the size of the result.
UINT64 PCI_SPACE::Read (UINTN Offset, UINTN Width) const {
  UINTN Available = 0;
  const UINT8 *At = Bytes (Offset, Width, &Available);
  BYTE_READER Field (At, Available);
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Width; Index++) {
    Value |= (UINT64) Field.ReadU8 () << (8 * Index);
  }
  // A field that is only partly available yields 0, not its first bytes. Read32 at 0xFE finds two
  // bytes before the end of Low and returns 0, even when Ext holds the bytes that follow.
  return Field.Ok () ? Value : 0;
}

// Low and Ext are separate buffers, so a run never crosses offset 0x100. Asking for 0x20 bytes at
// 0xF0 makes 0x10 available, and the caller has to ask again at 0x100 for the rest.
const UINT8 *PCI_SPACE::Bytes (UINTN Offset, UINTN Length, UINTN *Available) const {
  *Available = 0;
  if (Offset < 0x100) {
    *Available = Length < 0x100 - Offset ? Length : 0x100 - Offset;
    return Low + Offset;
  }
  // The count is already 0 at this point, so the NULL result always comes with nothing to read.
  if (Ext == NULL || Offset >= 0x1000) {
    return NULL;
  }
  // Length is compared with the space left instead of being added to Offset, so a huge Length
  // cannot overflow the sum and pass the check.
  UINTN Count = Length < 0x1000 - Offset ? Length : 0x1000 - Offset;
  *Available = Count;
  // Ext begins at configuration offset 0x100, so that much is taken off: offset 0x104 is Ext[4].
  return Ext + (Offset - 0x100);
}
