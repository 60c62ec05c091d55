// smbiosview's key-to-text tables: the SMBIOS enumerations and bit maps the
// structure decoder prints, the lookup and bit printers over them, and the
// decoders that need more than one table (access method, module size, event
// log header and variable data, system management type, processor family).
#include "shell/debug/smbiosview/smbios_view.h"

// Defines an array of rows and, beside it, a Count constant taken from the array's own size, so
// adding or removing a row keeps the two in step. Commas inside the braces of a row split the
// macro's arguments, and __VA_ARGS__ joins them again. The last declaration has no semicolon, so
// the user of the macro writes it. In C++ a const at namespace scope has internal linkage unless
// an earlier declaration makes it extern, so a table that another source file uses needs such a
// declaration first. Lookups take the first matching row, so the order of overlapping rows
// matters.
#define TABLE(Name, ...)                               \
  const SmbiosKeyText Name[] = {__VA_ARGS__};          \
  const UINTN Name##Count = sizeof (Name) / sizeof (Name[0])

// A row covering Low..High.
#define RANGE(Low, High) (UINT16) (((High) << 8) | (Low))

// Types 45 to 125 and 128 to 255 have no row, so a lookup of them gives "Undefined Value". The
// texts begin with a space because they are printed straight after a title.
TABLE (kStructureTypeTable,
  {0, u" BIOS Information"}, {1, u" System Information"}, {2, u" Base Board Information"},
  {3, u" System Enclosure"}, {4, u" Processor Information"}, {5, u" Memory Controller Information"},
  {6, u" Memory Module Information"}, {7, u" Cache Information"}, {8, u" Port Connector Information"},
  {9, u" System Slots"}, {10, u" On Board Devices Information"}, {11, u" OEM Strings"},
  {12, u" System Configuration Options"}, {13, u" BIOS Language Information"}, {14, u" Group Associations"},
  {15, u" System Event Log"}, {16, u" Physical Memory Array"}, {17, u" Memory Device"},
  {18, u" 32-bit Memory Error Information"}, {19, u" Memory Array Mapped Address"},
  {20, u" Memory Device Mapped Address"}, {21, u" Built-in Pointing Device"}, {22, u" Portable Battery"},
  {23, u" System Reset"}, {24, u" Hardware Security"}, {25, u" System Power Controls"}, {26, u" Voltage Probe"},
  {27, u" Cooling Device"}, {28, u" Temperature Probe"}, {29, u" Electrical Current Probe"},
  {30, u" Out-of-Band Remote Access"}, {31, u" Boot Integrity Services (BIS) Entry Point"},
  {32, u" System Boot Information"}, {33, u" 64-bit Memory Error Information"}, {34, u" Management Device"},
  {35, u" Management Device Component"}, {36, u" Management Device Threshold Data"}, {37, u" Memory Channel"},
  {38, u" IPMI Device Information"}, {39, u" System Power Supply"}, {40, u" Additional Information"},
  {41, u" Onboard Devices Extended Information"}, {42, u" Management Controller Host Interface"},
  {43, u" TPM Device"}, {44, u" Processor Additional Information"}, {126, u" Inactive"}, {127, u" End-of-Table"});

// A value table, searched by SmbiosQueryTable for one equal key. It starts at 1, so a zero byte
// matches no row and comes out as "Undefined Value"; the same goes for the other value tables that
// start at 1.
TABLE (kSystemWakeupTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" APM Timer"}, {4, u" Modem Ring"}, {5, u" LAN Remote"},
  {6, u" Power Switch"}, {7, u" PCI PME#"}, {8, u" AC Power Restored"});

// A bit map: the keys are bit numbers, not values, so it belongs with SmbiosPrintBits. Flags of
// 0x0D have bits 0, 2 and 3 set and name a hosting board that is removable and replaceable. Looked
// up as a plain key, 0x0D would find nothing.
TABLE (kBaseBoardFeatureFlagsTable,
  {0, u" Hosting board"}, {1, u" Requires at least one daughter board"}, {2, u" Removable"},
  {3, u" Replaceable"}, {4, u" Hot swappable"});

// Here 1 is Unknown and 2 is Other, the reverse of the tables around it. SMBIOS numbers the board
// types this way, so the two rows must not be swapped to match the rest.
TABLE (kBaseBoardBoardTypeTable,
  {1, u" Unknown"}, {2, u" Other"}, {3, u" Server Blade"}, {4, u" Connectivity Switch"},
  {5, u" System Management Module"}, {6, u" Processor Module"}, {7, u" I/O Module"}, {8, u" Memory Module"},
  {9, u" Daughter board"}, {10, u" Motherboard"}, {11, u" Processor/Memory Module"},
  {12, u" Processor/IO Module"}, {13, u" Interconnect Board"});

// SMBIOS keeps the chassis lock flag in bit 7 of the type byte, and the lookup does no masking.
// The caller has to strip that bit first: 0x83 as it stands finds no row, while 0x83 & 0x7F is 3,
// a desktop.
TABLE (kSystemEnclosureTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Desktop"}, {4, u" Low Profile Desktop"}, {5, u" Pizza Box"},
  {6, u" Mini Tower"}, {7, u" Tower"}, {8, u" Portable"}, {9, u" Laptop"}, {10, u" Notebook"},
  {11, u" Hand Held"}, {12, u" Docking Station"}, {13, u" All in One"}, {14, u" Sub Notebook"},
  {15, u" Space-saving"}, {16, u" Lunch Box"}, {17, u" Main Server Chassis"}, {18, u" Expansion Chassis"},
  {19, u" Sub Chassis"}, {20, u" Bus Expansion Chassis"}, {21, u" Peripheral Chassis"}, {22, u" RAID Chassis"},
  {23, u" Rack Mount Chassis"}, {24, u" Sealed-case PC"}, {25, u" Multi-system Chassis"},
  {26, u" Compact PCI"}, {27, u" Advanced TCA"}, {28, u" Blade"}, {29, u" Blade Enclosure"}, {30, u" Tablet"},
  {31, u" Convertible"}, {32, u" Detachable"}, {33, u" IoT Gateway"}, {34, u" Embedded PC"}, {35, u" Mini PC"},
  {36, u" Stick PC"});

TABLE (kSystemEnclosureStatusTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Safe"}, {4, u" Warning"}, {5, u" Critical"},
  {6, u" Non-recoverable"});

TABLE (kSESecurityStatusTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" None"}, {4, u" External interface locked out"},
  {5, u" External interface enabled"});

TABLE (kProcessorTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Central Processor"}, {4, u" Math Processor"}, {5, u" DSP Processor"},
  {6, u" Video Processor"});

// The keys run from 1 to 63 without a gap, so only 0 and values from 64 up fall through to
// "Undefined Value". A new socket goes at the end with the next number that SMBIOS assigns.
TABLE (kProcessorUpgradeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Daughter Board"}, {4, u" ZIF Socket"},
  {5, u" Replaceable Piggy Back"}, {6, u" None"}, {7, u" LIF Socket"}, {8, u" Slot 1"}, {9, u" Slot 2"},
  {10, u" 370-pin Socket"}, {11, u" Slot A"}, {12, u" Slot M"}, {13, u" Socket 423"},
  {14, u" Socket A (Socket 462)"}, {15, u" Socket 478"}, {16, u" Socket 754"}, {17, u" Socket 940"},
  {18, u" Socket 939"}, {19, u" Socket mPGA604"}, {20, u" Socket LGA771"}, {21, u" Socket LGA775"},
  {22, u" Socket S1"}, {23, u" Socket AM2"}, {24, u" Socket F (1207)"}, {25, u" Socket LGA1366"},
  {26, u" Socket G34"}, {27, u" Socket AM3"}, {28, u" Socket C32"}, {29, u" Socket LGA1156"},
  {30, u" Socket LGA1567"}, {31, u" Socket PGA988A"}, {32, u" Socket BGA1288"}, {33, u" Socket rPGA988B"},
  {34, u" Socket BGA1023"}, {35, u" Socket BGA1224"}, {36, u" Socket LGA1155"}, {37, u" Socket LGA1356"},
  {38, u" Socket LGA2011"}, {39, u" Socket FS1"}, {40, u" Socket FS2"}, {41, u" Socket FM1"},
  {42, u" Socket FM2"}, {43, u" Socket LGA2011-3"}, {44, u" Socket LGA1356-3"}, {45, u" Socket LGA1150"},
  {46, u" Socket BGA1168"}, {47, u" Socket BGA1234"}, {48, u" Socket BGA1364"}, {49, u" Socket AM4"},
  {50, u" Socket LGA1151"}, {51, u" Socket BGA1356"}, {52, u" Socket BGA1440"}, {53, u" Socket BGA1515"},
  {54, u" Socket LGA3647-1"}, {55, u" Socket SP3"}, {56, u" Socket SP3r2"}, {57, u" Socket LGA2066"},
  {58, u" Socket BGA1392"}, {59, u" Socket BGA1510"}, {60, u" Socket BGA1528"}, {61, u" Socket LGA4189"},
  {62, u" Socket LGA1200"}, {63, u" Socket LGA4677"});

// Bit numbers again, starting at bit 1. A word of 0x00FC has bits 2 to 7 set and prints six texts,
// from 64-bit Capable to Power/Performance Control. Bit 0 has no row, so if it is set it shows up
// among the reserved bits.
TABLE (kProcessorCharacteristicsTable,
  {1, u" Unknown"}, {2, u" 64-bit Capable"}, {3, u" Multi-Core"}, {4, u" Hardware Thread"},
  {5, u" Execute Protection"}, {6, u" Enhanced Virtualization"}, {7, u" Power/Performance Control"},
  {8, u" 128-bit Capable"}, {9, u" Arm64 SoC ID"});

// A single value, unlike the correcting capability in the next table, which is a bit map. The key
// 4 means 8-bit parity here but bit 4, double-bit correction, there, so each table has to go with
// the right printer.
TABLE (kMcErrorDetectMethodTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" None"}, {4, u" 8-bit Parity"}, {5, u" 32-bit ECC"},
  {6, u" 64-bit ECC"}, {7, u" 128-bit ECC"}, {8, u" CRC"});

// Bit numbers from 0, so several capabilities can be named at once: 0x28 has bits 3 and 5 set and
// gives single-bit error correcting and error scrubbing.
TABLE (kMcErrorCorrectCapabilityTable,
  {0, u" Other"}, {1, u" Unknown"}, {2, u" None"}, {3, u" Single-Bit Error Correcting"},
  {4, u" Double-Bit Error Correcting"}, {5, u" Error Scrubbing"});

TABLE (kMcInterleaveSupportTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" One-Way Interleave"}, {4, u" Two-Way Interleave"},
  {5, u" Four-Way Interleave"}, {6, u" Eight-Way Interleave"}, {7, u" Sixteen-Way Interleave"});

// One bit for each supported speed: 0x0C has bits 2 and 3 set and reads as 70ns and 60ns. The
// numbers in the texts have no arithmetic link to the keys.
TABLE (kMcMemorySpeedsTable,
  {0, u" Other"}, {1, u" Unknown"}, {2, u" 70ns"}, {3, u" 60ns"}, {4, u" 50ns"});

// Bit numbers, since a module may take more than one voltage: 0x03 names both 5V and 3.3V.
TABLE (kMemoryModuleVoltageTable, {0, u" 5V"}, {1, u" 3.3V"}, {2, u" 2.9V"});

// Bit numbers that mix technology, package and error checking, so a module usually needs several
// rows to describe it. A word of 0x0500 has bits 8 and 10 set and reads as DIMM and SDRAM.
TABLE (kMmMemoryTypeTable,
  {0, u" Other"}, {1, u" Unknown"}, {2, u" Standard"}, {3, u" Fast Page Mode"}, {4, u" EDO"}, {5, u" Parity"},
  {6, u" ECC"}, {7, u" SIMM"}, {8, u" DIMM"}, {9, u" Burst EDO"}, {10, u" SDRAM"});

// Bit numbers from 0. A status byte of 0 matches no row, and SmbiosPrintBits then prints its
// STR_SMBIOSVIEW_NO_INFO text.
TABLE (kMmErrorStatusTable,
  {0, u" Uncorrectable errors received"}, {1, u" Correctable errors received"},
  {2, u" Error status obtained from the event log"});

// Bit numbers from 0, used for a word in which several types may be set: 0x0030 gives Pipeline
// Burst and Synchronous.
TABLE (kCacheSRAMTypeTable,
  {0, u" Other"}, {1, u" Unknown"}, {2, u" Non-Burst"}, {3, u" Burst"}, {4, u" Pipeline Burst"},
  {5, u" Synchronous"}, {6, u" Asynchronous"});

TABLE (kCacheErrCorrectingTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" None"}, {4, u" Parity"}, {5, u" Single-bit ECC"},
  {6, u" Multi-bit ECC"});

TABLE (kCacheSystemCacheTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Instruction"}, {4, u" Data"}, {5, u" Unified"});

// The keys do not follow the number of ways: 8 is 16-way, 9 is 12-way and 14 is 20-way. They are
// assigned codes, so neither computing the text from the key nor renumbering the rows by size
// would work.
TABLE (kCacheAssociativityTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Direct Mapped"}, {4, u" 2-way Set-Associative"},
  {5, u" 4-way Set-Associative"}, {6, u" Fully Associative"}, {7, u" 8-way Set-Associative"},
  {8, u" 16-way Set-Associative"}, {9, u" 12-way Set-Associative"}, {10, u" 24-way Set-Associative"},
  {11, u" 32-way Set-Associative"}, {12, u" 48-way Set-Associative"}, {13, u" 64-way Set-Associative"},
  {14, u" 20-way Set-Associative"});

// The codes jump from 35 to 0xA0 for the PC-98 group and then to 0xFF, which is Other here where
// most value tables use 1. Values in the gaps are undefined.
TABLE (kPortConnectorTypeTable,
  {0, u" None"}, {1, u" Centronics"}, {2, u" Mini Centronics"}, {3, u" Proprietary"}, {4, u" DB-25 pin male"},
  {5, u" DB-25 pin female"}, {6, u" DB-15 pin male"}, {7, u" DB-15 pin female"}, {8, u" DB-9 pin male"},
  {9, u" DB-9 pin female"}, {10, u" RJ-11"}, {11, u" RJ-45"}, {12, u" 50-pin MiniSCSI"}, {13, u" Mini-DIN"},
  {14, u" Micro-DIN"}, {15, u" PS/2"}, {16, u" Infrared"}, {17, u" HP-HIL"}, {18, u" Access Bus (USB)"},
  {19, u" SSA SCSI"}, {20, u" Circular DIN-8 male"}, {21, u" Circular DIN-8 female"}, {22, u" On Board IDE"},
  {23, u" On Board Floppy"}, {24, u" 9-pin Dual Inline (pin 10 cut)"}, {25, u" 25-pin Dual Inline (pin 26 cut)"},
  {26, u" 50-pin Dual Inline"}, {27, u" 68-pin Dual Inline"}, {28, u" On Board Sound Input from CD-ROM"},
  {29, u" Mini-Centronics Type-14"}, {30, u" Mini-Centronics Type-26"}, {31, u" Mini-jack (headphones)"},
  {32, u" BNC"}, {33, u" 1394"}, {34, u" SAS/SATA Plug Receptacle"}, {35, u" USB Type-C Receptacle"},
  {0xA0, u" PC-98"}, {0xA1, u" PC-98Hireso"}, {0xA2, u" PC-H98"}, {0xA3, u" PC-98Note"}, {0xA4, u" PC-98Full"},
  {0xFF, u" Other"});

// Laid out like the connector table, with Other at 0xFF and a separate group at 0xA0, but the two
// number spaces are unrelated: 16 is USB here and Infrared there.
TABLE (kPortTypeTable,
  {0, u" None"}, {1, u" Parallel Port XT/AT Compatible"}, {2, u" Parallel Port PS/2"}, {3, u" Parallel Port ECP"},
  {4, u" Parallel Port EPP"}, {5, u" Parallel Port ECP/EPP"}, {6, u" Serial Port XT/AT Compatible"},
  {7, u" Serial Port 16450 Compatible"}, {8, u" Serial Port 16550 Compatible"},
  {9, u" Serial Port 16550A Compatible"}, {10, u" SCSI Port"}, {11, u" MIDI Port"}, {12, u" Joy Stick Port"},
  {13, u" Keyboard Port"}, {14, u" Mouse Port"}, {15, u" SSA SCSI"}, {16, u" USB"},
  {17, u" FireWire (IEEE P1394)"}, {18, u" PCMCIA Type I"}, {19, u" PCMCIA Type II"}, {20, u" PCMCIA Type III"},
  {21, u" Cardbus"}, {22, u" Access Bus Port"}, {23, u" SCSI II"}, {24, u" SCSI Wide"}, {25, u" PC-98"},
  {26, u" PC-98-Hireso"}, {27, u" PC-H98"}, {28, u" Video Port"}, {29, u" Audio Port"}, {30, u" Modem Port"},
  {31, u" Network Port"}, {32, u" SATA"}, {33, u" SAS"}, {34, u" MFDP (Multi-Function Display Port)"},
  {35, u" Thunderbolt"}, {0xA0, u" 8251 Compatible"}, {0xA1, u" 8251 FIFO Compatible"}, {0xFF, u" Other"});

// The PCI Express rows step through generation and lane count in runs of six, yet 0xB7 is left out
// between generation 3 and generation 4. Computing a code from generation and width would
// therefore be off by one from 0xB8 on; 0xB7 itself prints as "Undefined Value".
TABLE (kSystemSlotTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" ISA"}, {4, u" MCA"}, {5, u" EISA"}, {6, u" PCI"},
  {7, u" PC Card (PCMCIA)"}, {8, u" VL-VESA"}, {9, u" Proprietary"}, {10, u" Processor Card Slot"},
  {11, u" Proprietary Memory Card Slot"}, {12, u" I/O Riser Card Slot"}, {13, u" NuBus"},
  {14, u" PCI - 66MHz Capable"}, {15, u" AGP"}, {16, u" AGP 2X"}, {17, u" AGP 4X"}, {18, u" PCI-X"},
  {19, u" AGP 8X"}, {20, u" M.2 Socket 1-DP (Mechanical Key A)"}, {21, u" M.2 Socket 1-SD (Mechanical Key E)"},
  {22, u" M.2 Socket 2 (Mechanical Key B)"}, {23, u" M.2 Socket 3 (Mechanical Key M)"}, {24, u" MXM Type I"},
  {25, u" MXM Type II"}, {26, u" MXM Type III (standard connector)"}, {27, u" MXM Type III (HE connector)"},
  {28, u" MXM Type IV"}, {29, u" MXM 3.0 Type A"}, {30, u" MXM 3.0 Type B"}, {31, u" PCI Express Gen 2 SFF-8639"},
  {32, u" PCI Express Gen 3 SFF-8639"}, {33, u" PCI Express Mini 52-pin with bottom-side keep-outs"},
  {34, u" PCI Express Mini 52-pin without bottom-side keep-outs"}, {35, u" PCI Express Mini 76-pin"},
  {36, u" CXL Flexbus 1.0"}, {0xA0, u" PC-98/C20"}, {0xA1, u" PC-98/C24"}, {0xA2, u" PC-98/E"},
  {0xA3, u" PC-98/Local Bus"}, {0xA4, u" PC-98/Card"}, {0xA5, u" PCI Express"}, {0xA6, u" PCI Express x1"},
  {0xA7, u" PCI Express x2"}, {0xA8, u" PCI Express x4"}, {0xA9, u" PCI Express x8"}, {0xAA, u" PCI Express x16"},
  {0xAB, u" PCI Express Gen 2"}, {0xAC, u" PCI Express Gen 2 x1"}, {0xAD, u" PCI Express Gen 2 x2"},
  {0xAE, u" PCI Express Gen 2 x4"}, {0xAF, u" PCI Express Gen 2 x8"}, {0xB0, u" PCI Express Gen 2 x16"},
  {0xB1, u" PCI Express Gen 3"}, {0xB2, u" PCI Express Gen 3 x1"}, {0xB3, u" PCI Express Gen 3 x2"},
  {0xB4, u" PCI Express Gen 3 x4"}, {0xB5, u" PCI Express Gen 3 x8"}, {0xB6, u" PCI Express Gen 3 x16"},
  {0xB8, u" PCI Express Gen 4"}, {0xB9, u" PCI Express Gen 4 x1"}, {0xBA, u" PCI Express Gen 4 x2"},
  {0xBB, u" PCI Express Gen 4 x4"}, {0xBC, u" PCI Express Gen 4 x8"}, {0xBD, u" PCI Express Gen 4 x16"});

TABLE (kSystemSlotDataBusWidthTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" 8 bit"}, {4, u" 16 bit"}, {5, u" 32 bit"}, {6, u" 64 bit"},
  {7, u" 128 bit"}, {8, u" 1x or x1"}, {9, u" 2x or x2"}, {10, u" 4x or x4"}, {11, u" 8x or x8"},
  {12, u" 12x or x12"}, {13, u" 16x or x16"}, {14, u" 32x or x32"});

TABLE (kSystemSlotCurrentUsageTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Available"}, {4, u" In use"}, {5, u" Unavailable"});

TABLE (kSystemSlotLengthTable, {1, u" Other"}, {2, u" Unknown"}, {3, u" Short Length"}, {4, u" Long Length"});

// Slot characteristics fill two bytes, and each byte has its own table with bits counted from 0.
// Bit 1 of this byte means 5.0 volts, while bit 1 of the second byte means hot-plug, so the bytes
// must be printed separately and not joined into one word.
TABLE (kSlotCharacteristics1Table,
  {0, u" Characteristics Unknown"}, {1, u" Provides 5.0 Volts"}, {2, u" Provides 3.3 Volts"},
  {3, u" Slot's opening is shared with another slot"}, {4, u" PC Card slot supports PC Card-16"},
  {5, u" PC Card slot supports CardBus"}, {6, u" PC Card slot supports Zoom Video"},
  {7, u" PC Card slot supports Modem Ring Resume"});

TABLE (kSlotCharacteristics2Table,
  {0, u" PCI slot supports Power Management Event (PME#) signal"}, {1, u" Slot supports hot-plug devices"},
  {2, u" PCI slot supports SMBus signal"}, {3, u" Slot supports PCIe bifurcation"});

// In SMBIOS the top bit of the device type byte tells whether the device is enabled, and only the
// low seven bits are the type. The caller must part them before the lookup: 0x85 is type 5,
// Ethernet, with the enabled bit set.
TABLE (kOnboardDeviceTypesTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Video"}, {4, u" SCSI Controller"}, {5, u" Ethernet"},
  {6, u" Token Ring"}, {7, u" Sound"}, {8, u" PATA Controller"}, {9, u" SATA Controller"}, {10, u" SAS Controller"});

// The first table with range rows. RANGE (0x18, 0x7F) packs to 0x7F18, the upper bound in the high
// byte and the lower in the low byte. The second range stops at 0xFE, so 0xFF keeps its own
// meaning as the end of the log.
TABLE (kEventLogTypeTable,
  {0, u" Reserved."}, {1, u" Single-bit ECC memory error"}, {2, u" Multi-bit ECC memory error"},
  {3, u" Parity memory error"}, {4, u" Bus time-out"}, {5, u" I/O Channel Check"}, {6, u" Software NMI"},
  {7, u" POST Memory Resize"}, {8, u" POST Error"}, {9, u" PCI Parity Error"}, {10, u" PCI System Error"},
  {11, u" CPU Failure"}, {12, u" EISA FailSafe Timer time-out"}, {13, u" Correctable memory log disabled"},
  {14, u" Logging disabled for a specific Event Type"}, {15, u" Reserved"}, {16, u" System Limit Exceeded"},
  {17, u" Asynchronous hardware timer expired and issued a system reset"},
  {18, u" System configuration information"}, {19, u" Hard-disk information"}, {20, u" System reconfigured"},
  {21, u" Uncorrectable CPU-complex error"}, {22, u" Log Area Reset/Cleared"}, {23, u" System boot"},
  {RANGE (0x18, 0x7F), u" Unused, available for assignment"}, {RANGE (0x80, 0xFE), u" Available for system- and OEM-specific assignments"},
  {0xFF, u" End of log"});

// Rows and ranges together cover every byte value, so this lookup never gives "Undefined Value".
// SmbiosPrintLogVariableData decodes formats 0 to 6 by number; a format added here needs a case
// there too.
TABLE (kEventLogVariableDataFormatTable,
  {0, u" None"}, {1, u" Handle"}, {2, u" Multiple-Event"}, {3, u" Multiple-Event Handle"},
  {4, u" POST Results Bitmap"}, {5, u" System Management Type"}, {6, u" Multiple-Event System Management Type"},
  {RANGE (0x07, 0x7F), u" Unused, available for assignment"}, {RANGE (0x80, 0xFF), u" Available for OEM assignment"});

// All 32 bits have a row, the reserved ones included, so SmbiosPrintBits clears the whole value
// and has nothing left to report as reserved bits. Removing a "Reserved" row would move its bit
// into that leftover line.
TABLE (kPostResultsBitmapDw1Table,
  {0, u" Channel 2 Timer error"}, {1, u" Master PIC (8259 #1) error"}, {2, u" Slave PIC (8259 #2) error"},
  {3, u" CMOS Battery Failure"}, {4, u" CMOS System Options Not Set"}, {5, u" CMOS Checksum Error"},
  {6, u" CMOS Configuration Error"}, {7, u" Mouse and Keyboard Swapped"}, {8, u" Keyboard Locked"},
  {9, u" Keyboard Not Functional"}, {10, u" Keyboard Controller Not Functional"},
  {11, u" CMOS Memory Size Different"}, {12, u" Memory Decreased in Size"}, {13, u" Cache Memory Error"},
  {14, u" Floppy Drive 0 Error"}, {15, u" Floppy Drive 1 Error"}, {16, u" Floppy Controller Failure"},
  {17, u" Number of ATA Drives Reduced Error"}, {18, u" CMOS Time Not Set"},
  {19, u" DDC Monitor Configuration Change"}, {20, u" Reserved"}, {21, u" Reserved"}, {22, u" Reserved"},
  {23, u" Reserved"}, {24, u" Second DWORD has valid data"}, {25, u" Reserved"}, {26, u" Reserved"},
  {27, u" Reserved"}, {28, u" Normally 0; available for OEM assignment"},
  {29, u" Normally 0; available for OEM assignment"}, {30, u" Normally 0; available for OEM assignment"},
  {31, u" Normally 0; available for OEM assignment"});

// The second double word of the same bitmap, counted from 0 again rather than from 32, because it
// is read and printed as a value of its own. All 32 bits have a row here as well.
TABLE (kPostResultsBitmapDw2Table,
  {0, u" Normally 0; available for OEM assignment"}, {1, u" Normally 0; available for OEM assignment"},
  {2, u" Normally 0; available for OEM assignment"}, {3, u" Normally 0; available for OEM assignment"},
  {4, u" Normally 0; available for OEM assignment"}, {5, u" Normally 0; available for OEM assignment"},
  {6, u" Normally 0; available for OEM assignment"}, {7, u" PCI Memory Conflict"}, {8, u" PCI I/O Conflict"},
  {9, u" PCI IRQ Conflict"}, {10, u" PNP Memory Conflict"}, {11, u" PNP 32 bit Memory Conflict"},
  {12, u" PNP I/O Conflict"}, {13, u" PNP IRQ Conflict"}, {14, u" PNP DMA Conflict"},
  {15, u" Bad PNP Serial ID Checksum"}, {16, u" Bad PNP Resource Data Checksum"},
  {17, u" Static Resource Conflict"}, {18, u" NVRAM Checksum Error, NVRAM Cleared"},
  {19, u" System Board Device Resource Conflict"}, {20, u" Primary Output Device Not Found"},
  {21, u" Primary Input Device Not Found"}, {22, u" Primary Boot Device Not Found"},
  {23, u" NVRAM Cleared By Jumper"}, {24, u" NVRAM Data Invalid, NVRAM Cleared"},
  {25, u" FDC Resource Conflict"}, {26, u" Primary ATA Controller Resource Conflict"},
  {27, u" Secondary ATA Controller Resource Conflict"}, {28, u" Parallel Port Resource Conflict"},
  {29, u" Serial Port 1 Resource Conflict"}, {30, u" Serial Port 2 Resource Conflict"},
  {31, u" Audio Resource Conflict"});

// The rows cover 0 to 0x30 without a gap, and SmbiosPrintSystemManagementType sends only values
// below 49 here. If a row is added past 0x30, that limit has to move with it, or the row is never
// reached.
TABLE (kSystemManagementTypeTable,
  {0, u" +2.5V Out of range, #1"}, {1, u" +2.5V Out of range, #2"}, {2, u" +3.3V Out of range"},
  {3, u" +5V Out of range"}, {4, u" -5V Out of range"}, {5, u" +12V Out of range"}, {6, u" -12V Out of range"},
  {RANGE (0x07, 0x0F), u" Reserved for future out-of-range voltage levels"},
  {0x10, u" System board temperature out of range"}, {0x11, u" Processor #1 temperature out of range"},
  {0x12, u" Processor #2 temperature out of range"}, {0x13, u" Processor #3 temperature out of range"},
  {RANGE (0x14, 0x1F), u" Reserved for other temperature conditions"},
  {RANGE (0x20, 0x27), u" Fan failure"}, {RANGE (0x28, 0x2F), u" Reserved for other fan conditions"},
  {0x30, u" Chassis secure switch activated"});

// After 10 the codes continue at 0xA0, so 11 to 0x9F are undefined.
TABLE (kPmaLocationTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" System board or motherboard"}, {4, u" ISA add-on card"},
  {5, u" EISA add-on card"}, {6, u" PCI add-on card"}, {7, u" MCA add-on card"}, {8, u" PCMCIA add-on card"},
  {9, u" Proprietary add-on card"}, {10, u" NuBus"}, {0xA0, u" PC-98/C20 add-on card"},
  {0xA1, u" PC-98/C24 add-on card"}, {0xA2, u" PC-98/E add-on card"}, {0xA3, u" PC-98/Local bus add-on card"},
  {0xA4, u" CXL add-on card"});

TABLE (kPmaUseTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" System memory"}, {4, u" Video memory"}, {5, u" Flash memory"},
  {6, u" Non-volatile RAM"}, {7, u" Cache memory"});

TABLE (kPmaErrorCorrectionTypesTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" None"}, {4, u" Parity"}, {5, u" Single-bit ECC"},
  {6, u" Multi-bit ECC"}, {7, u" CRC"});

TABLE (kMemoryDeviceFormFactorTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" SIMM"}, {4, u" SIP"}, {5, u" Chip"}, {6, u" DIP"}, {7, u" ZIP"},
  {8, u" Proprietary Card"}, {9, u" DIMM"}, {10, u" TSOP"}, {11, u" Row of chips"}, {12, u" RIMM"},
  {13, u" SODIMM"}, {14, u" SRIMM"}, {15, u" FB-DIMM"}, {16, u" Die"});

// Codes 21 to 23 have no row and print as "Undefined Value"; DDR3 follows at 24.
TABLE (kMemoryDeviceTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" DRAM"}, {4, u" EDRAM"}, {5, u" VRAM"}, {6, u" SRAM"}, {7, u" RAM"},
  {8, u" ROM"}, {9, u" FLASH"}, {10, u" EEPROM"}, {11, u" FEPROM"}, {12, u" EPROM"}, {13, u" CDRAM"},
  {14, u" 3DRAM"}, {15, u" SDRAM"}, {16, u" SGRAM"}, {17, u" RDRAM"}, {18, u" DDR"}, {19, u" DDR2"},
  {20, u" DDR2 FB-DIMM"}, {24, u" DDR3"}, {25, u" FBD2"}, {26, u" DDR4"}, {27, u" LPDDR"}, {28, u" LPDDR2"},
  {29, u" LPDDR3"}, {30, u" LPDDR4"}, {31, u" Logical non-volatile device"}, {32, u" HBM"}, {33, u" HBM2"},
  {34, u" DDR5"}, {35, u" LPDDR5"});

// Bit numbers, with bit 0 unused. A word of 0x2080 has bits 7 and 13 set and reads as Synchronous
// and Registered (Buffered). Bits 0 and 15 have no row and end up among the reserved bits.
TABLE (kMemoryDeviceTypeDetailTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Fast-paged"}, {4, u" Static column"}, {5, u" Pseudo-static"},
  {6, u" RAMBUS"}, {7, u" Synchronous"}, {8, u" CMOS"}, {9, u" EDO"}, {10, u" Window DRAM"},
  {11, u" Cache DRAM"}, {12, u" Non-volatile"}, {13, u" Registered (Buffered)"},
  {14, u" Unbuffered (Unregistered)"});

// One value, not a bit map, although the capability table that follows, for the same structure, is
// one.
TABLE (kMemoryDeviceMemoryTechnologyTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" DRAM"}, {4, u" NVDIMM-N"}, {5, u" NVDIMM-F"}, {6, u" NVDIMM-P"},
  {7, u" Byte-addressable persistent memory"});

// Bit numbers from 1, since a device can support several modes: 0x0018 has bits 3 and 4 set and
// names volatile and byte-accessible persistent memory.
TABLE (kMemoryDeviceOperatingModeCapabilityTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Volatile memory"}, {4, u" Byte-accessible persistent memory"},
  {5, u" Block-accessible persistent memory"});

TABLE (kMemoryErrorTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" OK"}, {4, u" Bad read"}, {5, u" Parity error"},
  {6, u" Single-bit error"}, {7, u" Double-bit error"}, {8, u" Multi-bit error"}, {9, u" Nibble error"},
  {10, u" Checksum error"}, {11, u" CRC error"}, {12, u" Corrected single-bit error"}, {13, u" Corrected error"},
  {14, u" Uncorrectable error"});

TABLE (kMemoryErrorGranularityTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Device level"}, {4, u" Memory partition level"});

TABLE (kMemoryErrorOperationTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Read"}, {4, u" Write"}, {5, u" Partial write"});

TABLE (kPointingDeviceTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Mouse"}, {4, u" Track Ball"}, {5, u" Track Point"},
  {6, u" Glide Point"}, {7, u" Touch Pad"});

// The codes jump from 8 to 0xA0, and bus mouse appears three times, once in general and twice by
// connector, so the text cannot be mapped back to one key by its first words.
TABLE (kPointingDeviceInterfaceTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Serial"}, {4, u" PS/2"}, {5, u" Infrared"}, {6, u" HP-HIL"},
  {7, u" Bus mouse"}, {8, u" ADB (Apple Desktop Bus)"}, {0xA0, u" Bus mouse DB-9"},
  {0xA1, u" Bus mouse micro-DIN"}, {0xA2, u" USB"});

TABLE (kPortableBatteryDeviceChemistryTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Lead Acid"}, {4, u" Nickel Cadmium"}, {5, u" Nickel metal hydride"},
  {6, u" Lithium-ion"}, {7, u" Zinc air"}, {8, u" Lithium Polymer"});

// The probes and cooling devices share their status and location texts.
#define PROBE_STATUS_ROWS                                                                            \
  {1, u" Other"}, {2, u" Unknown"}, {3, u" OK"}, {4, u" Non-critical"}, {5, u" Critical"}, \
    {6, u" Non-recoverable"}
// Each use expands to a separate array, so an edit here changes the voltage and the current probe
// table alike. A text meant for just one of them needs its own row list.
#define PROBE_LOCATION_ROWS                                                                         \
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Processor"}, {4, u" Disk"}, {5, u" Peripheral Bay"},        \
    {6, u" System Management Module"}, {7, u" Motherboard"}, {8, u" Memory Module"},                    \
    {9, u" Processor Module"}, {10, u" Power Unit"}, {11, u" Add-in Card"}

// SMBIOS packs a probe's location and status into one byte, location in bits 0 to 4 and status in
// bits 5 to 7. The tables expect the parts already split and shifted down: 0x67 is location 7, the
// motherboard, and status 3, OK.
TABLE (kVoltageProbeLocationTable,
PROBE_LOCATION_ROWS);

TABLE (kVoltageProbeStatusTable,
PROBE_STATUS_ROWS);

TABLE (kCoolingDeviceStatusTable,
PROBE_STATUS_ROWS);

// The type shares its byte with the cooling status in the same way, five bits for the type and
// three for the status, so 0x63 is type 3, a fan, with status 3, OK. Codes 10 to 15 have no row;
// active and passive cooling start at 16.
TABLE (kCoolingDeviceTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" Fan"}, {4, u" Centrifugal Blower"}, {5, u" Chip Fan"},
  {6, u" Cabinet Fan"}, {7, u" Power Supply Fan"}, {8, u" Heat Pipe"}, {9, u" Integrated Refrigeration"},
  {16, u" Active Cooling"}, {17, u" Passive Cooling"});

TABLE (kTemperatureProbeStatusTable,
PROBE_STATUS_ROWS);

TABLE (kElectricalCurrentProbeStatusTable,
PROBE_STATUS_ROWS);

TABLE (kElectricalCurrentProbeLocationTable,
PROBE_LOCATION_ROWS);

TABLE (kMDTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" LM75"}, {4, u" LM78"}, {5, u" LM79"}, {6, u" LM80"}, {7, u" LM81"},
  {8, u" ADM9240"}, {9, u" DS1780"}, {10, u" MAX1617"}, {11, u" GL518SM"}, {12, u" W83781D"}, {13, u" HT82H791"});

TABLE (kMDAddressTypeTable,
  {1, u" Other"}, {2, u" Unknown"}, {3, u" I/O Port"}, {4, u" Memory"}, {5, u" SM Bus"});

TABLE (kMemoryChannelTypeTable, {1, u" Other"}, {2, u" Unknown"}, {3, u" RamBus"}, {4, u" SyncLink"});

// The last row runs to 0xFF, so every byte finds a text and none is undefined.
TABLE (kIPMIDIBMCInterfaceTypeTable,
  {0, u" Unknown"}, {1, u" KCS: Keyboard Controller Style"}, {2, u" SMIC: Server Management Interface Chip"},
  {3, u" BT: Block Transfer"}, {4, u" SSIF: SMBus System Interface"}, {RANGE (0x05, 0xFF), u" Reserved"});

// The first range starts at 0 and packs to 0x3F00. A key of 0 is found through the bounds test,
// since the packed key itself is not 0. Values 0x41 to 0xEF and those above 0xF0 have no row.
TABLE (kMcHostInterfaceTypeTable,
  {RANGE (0x00, 0x3F), u" MCTP Host Interface"}, {0x40, u" Network Host Interface"}, {0xF0, u" OEM defined"});

TABLE (kProcessorArchitectureTypesTable,
  {0, u" Reserved"}, {1, u" IA32 (x86)"}, {2, u" x64 (x86-64)"}, {3, u" IA-64"}, {4, u" 32-bit ARM"},
  {5, u" 64-bit ARM"}, {6, u" 32-bit RISC-V"}, {7, u" 64-bit RISC-V"}, {8, u" 128-bit RISC-V"});

namespace {

// These numbers are string ids and must agree with the string package. Some are used as the base
// of a run, with an offset added in code, so the ids inside such a run must stay consecutive and
// in order.
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ACCESS_METHOD = 78;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ACCESS_METHOD_0 = 79;  // 79-83 for methods 0-4
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ACCESS_METHOD_RESERVED = 84;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_ACCESS_METHOD_OEM = 85;
// The base id is the title and base + 1 to base + 9 are the field lines, in the order
// SmbiosPrintSelHeaderType1 prints them.
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SEL_HEADER_TYPE1 = 100;  // 100-109
constexpr EFI_STRING_ID STR_SMBIOSVIEW_NO_STD_FORMAT = 112;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_HANDLE_TITLE = 113;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_HANDLE_VALUE = 114;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_COUNTER = 115;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_UNUSED_RESERVED = 116;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_OEM_ASSIGNED = 117;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_FAMILY_UNDEFINED = 305;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_MEMORY_SIZE = 341;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SIZE_NOT_DETERMINABLE = 342;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SIZE_NOT_ENABLED = 343;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SIZE_NOT_INSTALLED = 344;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SIZE_MB = 345;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_DOUBLE_BANK = 346;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SINGLE_BANK = 347;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_NO_INFO = 434;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_RESERVED_BITS = 435;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_LOG_FORMAT = 467;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_POST_DW1 = 468;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_POST_DW2 = 469;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SYSTEM_MANAGEMENT = 470;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SM_BIT31 = 471;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SM_RESERVED = 472;
constexpr EFI_STRING_ID STR_SMBIOSVIEW_SM_PROBE = 473;

// The buffer a lookup fills: the longest row text (65 characters), the line
// break and the NUL.
constexpr UINTN kQueryBuffer = 68;

// The parameter is 64 bits wide, so narrower arguments are widened at the call and always fit the
// %lx in the format. This is the plain hex form that the decoders print at kShowNormal in place of
// a text.
VOID Raw (UINT64 Value) { ShellPrintAt (-1, -1, u"0x%lx\r\n", Value); }

}  // namespace

// Writes the text for Key, a line break and a NUL into Buffer, which must have room for
// kQueryBuffer characters since no size is passed. The rows are tried in order. Without a match,
// or with a Count of 0, the text stays "Undefined Value", so Buffer is filled in any case. The
// return value is the key itself and does not tell whether a row was found.
UINT8 SmbiosQueryTable (CHAR16 *Buffer, UINT8 Key, const SmbiosKeyText *Table, UINTN Count) {
  const CHAR16 *Text = u"Undefined Value";
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 High = (UINT8) (Table[Index].Key >> 8);
    UINT8 Low = (UINT8) Table[Index].Key;
    // A plain row has a zero high byte, so its High is never above Low and only the equality can
    // match. For 0x7F18 the bounds are 0x18 and 0x7F, and a key of 0x20 lies between them. A range
    // of one value would fail both tests, as 0x0505 has equal bounds and does not equal 5, so a
    // single value must be written as a plain row.
    if ((High > Low && Low <= Key && Key <= High) || Table[Index].Key == Key) {
      Text = Table[Index].Text;
      break;
    }
  }
  // Rows are our own texts; the copy still stops short of the buffer's end.
  UINTN At = 0;
  // At most 65 characters are copied, to positions 0 to 64. The line break then takes 65 and 66
  // and the NUL 67, the last place in a buffer of 68. A longer text is cut but still ends its
  // line.
  for (; Text[At] != 0 && At < kQueryBuffer - 3; At++) {
    Buffer[At] = Text[At];
  }
  Buffer[At++] = u'\r';
  Buffer[At++] = u'\n';
  Buffer[At] = 0;
  return Key;
}

// The text brings its own line break from SmbiosQueryTable, so a caller must not add another.
VOID SmbiosPrintKey (UINT8 Key, const SmbiosKeyText *Table, UINTN Count) {
  CHAR16 Buffer[kQueryBuffer];
  SmbiosQueryTable (Buffer, Key, Table, Count);
  // The text is passed as an argument and not as the format, so a percent sign in a row would
  // print as it is.
  ShellPrintAt (-1, -1, u"%s", Buffer);
}

// Prints the texts of all set bits on one line, joined by bars. Each named bit is cleared from
// Value as it is printed, so what is left after the loop is exactly the bits without a row. With
// the base board flags, 0x25 prints the texts for bits 0 and 2 and leaves 0x20 to be reported as
// reserved.
VOID SmbiosPrintBits (UINT32 Value, const SmbiosKeyText *Table, UINTN Count) {
  BOOLEAN First = TRUE;
  for (UINTN Index = 0; Index < Count; Index++) {
    // The mask keeps the shift below 32, where a shift of a 32-bit value is defined. Range rows
    // make no sense in a bit table: only the low five bits of the packed key would count.
    UINT32 Bit = 1U << (Table[Index].Key & 0x1F);
    if ((Value & Bit) != 0) {
      ShellPrintAt (-1, -1, First ? u"%s" : u" | %s", Table[Index].Text);
      First = FALSE;
      // Clearing the bit also means that a second row with the same number prints nothing.
      Value &= ~Bit;
    }
  }
  // First is still TRUE when no named bit was set. That covers a value of 0 and also a value with
  // only unnamed bits, which gets this text followed by the reserved bits.
  if (First) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_NO_INFO);
  }
  if (Value != 0) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_RESERVED_BITS, (UINT64) Value);
  }
  ShellPrintAt (-1, -1, u"\r\n");
}

// The common entry for a titled field: the title is always printed, then the value as hex at
// kShowNormal or as text at any other level. Bits chooses how the table is read and has to fit it,
// because nothing in a table tells bit numbers from values.
VOID SmbiosDisplayKey (EFI_STRING_ID Title, UINT32 Value, UINT8 Option, const SmbiosKeyText *Table, UINTN Count,
                       BOOLEAN Bits) {
  DEBUG1_PRINT (Title);
  if (Option == kShowNormal) {
    Raw (Value);
  } else if (Bits) {
    SmbiosPrintBits (Value, Table, Count);
  } else {
    // Only the low byte is looked up, so a value wider than a byte must not come this way: 0x103
    // would print the text for 3. The bit path keeps all 32 bits.
    SmbiosPrintKey ((UINT8) Value, Table, Count);
  }
}

// Sorts the method byte into three groups: 0 to 4 have a text each, values with bit 7 set are OEM
// methods, and 5 to 0x7F are reserved. The last two print the number as well, since the text alone
// would not tell which method it was.
VOID SmbiosPrintAccessMethod (UINT8 Method, UINT8 Option) {
  DEBUG1_PRINT (STR_SMBIOSVIEW_ACCESS_METHOD);
  if (Option == kShowNormal) {
    Raw (Method);
  } else if (Method <= 4) {
    // The id is computed, so method 3 gives 79 + 3 = 82. The limit of 4 in the test above matters,
    // because 79 + 5 is already the reserved text.
    DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_ACCESS_METHOD_0 + Method));
  } else if ((Method & 0x80) != 0) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_ACCESS_METHOD_OEM, (UINT64) Method);
  } else {
    DEBUG1_PRINT (STR_SMBIOSVIEW_ACCESS_METHOD_RESERVED, (UINT64) Method);
  }
}

// Reads all fields first and prints them only if every read succeeded, so a header cut short by
// the end of the log area shows no partial output, just the debug warning. The reader is passed by
// value, so the caller's own reader object is not advanced. The order of the reads is the layout
// of the header; moving one shifts all fields after it.
VOID SmbiosPrintSelHeaderType1 (BYTE_READER Header, UINT8 Option) {
  // OEM reserved (5), time window, count increment, CMOS address (2), CMOS
  // bit index, checksum offset, checksum count, reserved (3), revision.
  const UINT8 *Oem = Header.Take (5);
  UINT8 Window = Header.ReadU8 ();
  UINT8 Increment = Header.ReadU8 ();
  UINT16 Cmos = Header.ReadLe16 ();
  UINT8 BitIndex = Header.ReadU8 ();
  UINT8 SumOffset = Header.ReadU8 ();
  UINT8 SumCount = Header.ReadU8 ();
  const UINT8 *Reserved = Header.Take (3);
  UINT8 Revision = Header.ReadU8 ();
  // This single test stands for all the reads above. It has to come before the first use of Oem
  // and Reserved, which are indexed below and are only usable if both Take calls succeeded.
  if (Header.Failed ()) {
    DEBUG ((DEBUG_WARN, "smbiosview: type 1 log header runs past the log area\n"));
    return;
  }
  DEBUG1_PRINT (STR_SMBIOSVIEW_SEL_HEADER_TYPE1);
  // The five bytes go out one by one, each widened to 64 bits, as with the other numbers handed to
  // DEBUG1_PRINT in this decoder.
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 1), (UINT64) Oem[0], (UINT64) Oem[1],
                (UINT64) Oem[2], (UINT64) Oem[3], (UINT64) Oem[4]);
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 2), (UINT64) Window);
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 3), (UINT64) Increment);
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 4), (UINT64) Cmos);
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 5), (UINT64) BitIndex);
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 6), (UINT64) SumOffset);
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 7), (UINT64) SumCount);
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 8), (UINT64) Reserved[0], (UINT64) Reserved[1],
                (UINT64) Reserved[2]);
  DEBUG1_PRINT ((EFI_STRING_ID) (STR_SMBIOSVIEW_SEL_HEADER_TYPE1 + 9), (UINT64) Revision);
  (VOID) Option;  // every level that reaches the log shows the whole header
}

// Decodes a size byte whose low seven bits are a power of two in MB, or one of three special
// codes, and whose top bit tells a double from a single bank. 0x85 is exponent 5 with the top bit
// set: 32 MB, double bank. 0x06 is 64 MB, single bank.
VOID SmbiosPrintModuleSize (UINT8 Size, UINT8 Option) {
  DEBUG1_PRINT (STR_SMBIOSVIEW_MEMORY_SIZE);
  if (Option == kShowNormal) {
    Raw (Size);
    return;
  }
  // The bank bit has to go before the comparison, otherwise 0xFF would miss the case for 0x7F and
  // a double-bank module would never match a special code.
  UINT8 Exponent = Size & 0x7F;
  switch (Exponent) {
    case 0x7D:
      DEBUG1_PRINT (STR_SMBIOSVIEW_SIZE_NOT_DETERMINABLE);
      break;
    case 0x7E:
      DEBUG1_PRINT (STR_SMBIOSVIEW_SIZE_NOT_ENABLED);
      break;
    case 0x7F:
      DEBUG1_PRINT (STR_SMBIOSVIEW_SIZE_NOT_INSTALLED);
      break;
    default:
      // Sizes are powers of two in MB; an exponent the 64-bit count cannot
      // hold is no size at all.
      if (Exponent < 64) {
        // The constant is 64 bits wide, so exponents up to 63 can be shifted; a plain int would
        // already fail at 31. Exponent 0 gives 1 MB. Exponents 64 to 0x7C take the other branch.
        DEBUG1_PRINT (STR_SMBIOSVIEW_SIZE_MB, 1ULL << Exponent);
      } else {
        ShellPrintAt (-1, -1, u" Undefined Value\r\n");
      }
      break;
  }
  // Reached after every case of the switch, so the bank line also follows the special codes and
  // the undefined sizes. Only the raw form returns before it.
  DEBUG1_PRINT ((Size & 0x80) != 0 ? STR_SMBIOSVIEW_DOUBLE_BANK : STR_SMBIOSVIEW_SINGLE_BANK);
}

// Splits the 32-bit type by size, testing from the top down, so each test can rely on the larger
// values being gone already. Bit 31 comes first, then 0x20000 and up as reserved, then 0x10000 to
// 0x1FFFF as a probe, then 0 to 48 from the table. What remains, 49 to 0xFFFF, is reserved again.
VOID SmbiosPrintSystemManagementType (UINT32 Value, UINT8 Option) {
  DEBUG1_PRINT (STR_SMBIOSVIEW_SYSTEM_MANAGEMENT);
  if (Option == kShowNormal) {
    Raw (Value);
  } else if ((Value & 0x80000000U) != 0) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_SM_BIT31, (UINT64) Value);
  } else if (Value >= 0x20000) {
    DEBUG1_PRINT (STR_SMBIOSVIEW_SM_RESERVED, (UINT64) Value);
  } else if (Value >= 0x10000) {
    // The low 16 bits are what the probe text receives: 0x10023 prints with 0x23. The test above
    // has already ruled out anything from 0x20000 up, so the mask removes just the one marker bit.
    DEBUG1_PRINT (STR_SMBIOSVIEW_SM_PROBE, (UINT64) (Value & 0xFFFF));
  } else if (Value < 49) {
    // The cast loses nothing, because Value is below 49 here. The limit is 0x30 + 1, one past the
    // last row, and it keeps larger values away from the byte-wide lookup, where 0x102 would pass
    // for 2.
    SmbiosPrintKey ((UINT8) Value, kSystemManagementTypeTable, kSystemManagementTypeTableCount);
  } else {
    DEBUG1_PRINT (STR_SMBIOSVIEW_SM_RESERVED, (UINT64) Value);
  }
}

// Prints the name of the format, then decodes the record's data as that format lays it out. Each
// case reads everything it needs before it prints, and leaves the switch early if the data ran
// out. The warning after the switch then covers all the formats, so a new case needs only the same
// pattern. Option selects raw or text for the format and the system management type; the other
// fields print alike at every level.
VOID SmbiosPrintLogVariableData (UINT8 Format, BYTE_READER Data, UINT8 Option) {
  // The table contains range rows, which only the key lookup understands, so this field must not
  // be printed as a bit map.
  SmbiosDisplayKey (STR_SMBIOSVIEW_LOG_FORMAT, Format, Option, kEventLogVariableDataFormatTable,
                    kEventLogVariableDataFormatTableCount);
  switch (Format) {
    case 0:
      DEBUG1_PRINT (STR_SMBIOSVIEW_NO_STD_FORMAT);
      break;
    case 1:
    case 3: {
      UINT16 Handle = Data.ReadLe16 ();
      // The counter is read only for format 3. Reading it for format 1 as well would run past a
      // record that holds just the two-byte handle, and a valid record would be dropped as too
      // short.
      UINT32 Counter = Format == 3 ? Data.ReadLe32 () : 0;
      if (Data.Failed ()) {
        break;
      }
      DEBUG1_PRINT (STR_SMBIOSVIEW_HANDLE_TITLE);
      DEBUG1_PRINT (STR_SMBIOSVIEW_HANDLE_VALUE, (UINT64) Handle);
      if (Format == 3) {
        DEBUG1_PRINT (STR_SMBIOSVIEW_COUNTER, (UINT64) Counter);
      }
      break;
    }
    case 2: {
      UINT32 Counter = Data.ReadLe32 ();
      // On failure nothing is printed here, and the test after the switch writes the warning.
      if (Data.Ok ()) {
        DEBUG1_PRINT (STR_SMBIOSVIEW_COUNTER, (UINT64) Counter);
      }
      break;
    }
    case 4: {
      // The two reads are separate statements because their order matters: the first double word
      // comes first in the record, and each has its own table. Eight bytes are needed, or neither
      // half is shown.
      UINT32 First = Data.ReadLe32 ();
      UINT32 Second = Data.ReadLe32 ();
      if (Data.Failed ()) {
        break;
      }
      DEBUG1_PRINT (STR_SMBIOSVIEW_POST_DW1);
      SmbiosPrintBits (First, kPostResultsBitmapDw1Table, kPostResultsBitmapDw1TableCount);
      DEBUG1_PRINT (STR_SMBIOSVIEW_POST_DW2);
      SmbiosPrintBits (Second, kPostResultsBitmapDw2Table, kPostResultsBitmapDw2TableCount);
      break;
    }
    case 5:
    case 6: {
      // Format 6 is format 5 with a counter behind it, so it needs eight bytes where format 5
      // needs four. If the counter is missing, the type is not printed either.
      UINT32 Type = Data.ReadLe32 ();
      UINT32 Counter = Format == 6 ? Data.ReadLe32 () : 0;
      if (Data.Failed ()) {
        break;
      }
      SmbiosPrintSystemManagementType (Type, Option);
      if (Format == 6) {
        DEBUG1_PRINT (STR_SMBIOSVIEW_COUNTER, (UINT64) Counter);
      }
      break;
    }
    default:
      // Formats 7 to 0xFF come here. Bit 7 splits them at the same place as the two range rows of
      // the format table, so this text agrees with the name printed above.
      DEBUG1_PRINT ((Format & 0x80) != 0 ? STR_SMBIOSVIEW_OEM_ASSIGNED : STR_SMBIOSVIEW_UNUSED_RESERVED);
      break;
  }
  // The cases that found the data too short broke out of the switch without a message, and they
  // all end here. Format 0 and the default case read nothing, so they add no failure of their own.
  if (Data.Failed ()) {
    DEBUG ((DEBUG_WARN, "smbiosview: log record too short for its data format %u\n", (UINT32) Format));
  }
}

namespace {

// Processor families by value (the family byte, or the family 2 word where
// the byte says so): the first 82 are package strings 223-304, the rest
// plain texts.
struct FAMILY {
  // 16 bits wide, because the values of the family 2 word go past a byte, up to 0x258 in this
  // table.
  UINT16 Value;
  // A string id, or 0 if the row uses Text. The id is tested first, so a row with both would
  // ignore its text.
  EFI_STRING_ID Id;
  // Read only when Id is 0, and must not be NULL then, since it is passed straight to %s. It has
  // no leading space and no line break; the printer adds both.
  const CHAR16 *Text;
};

// The ids do not follow from the value by one offset. Up to 0x15 the id is the value plus 222, so
// 0x15 gives 243; from 0x18 it is the value plus 220, so 0x18 gives 244, because 0x16 and 0x17
// have no row. The search does not need the rows sorted, but a value listed twice would only ever
// show its first row.
const FAMILY kFamilies[] = {
  {0x01, 223, NULL}, {0x02, 224, NULL}, {0x03, 225, NULL}, {0x04, 226, NULL}, {0x05, 227, NULL}, {0x06, 228, NULL},
  {0x07, 229, NULL}, {0x08, 230, NULL}, {0x09, 231, NULL}, {0x0A, 232, NULL}, {0x0B, 233, NULL}, {0x0C, 234, NULL},
  {0x0D, 235, NULL}, {0x0E, 236, NULL}, {0x0F, 237, NULL}, {0x10, 238, NULL}, {0x11, 239, NULL}, {0x12, 240, NULL},
  {0x13, 241, NULL}, {0x14, 242, NULL}, {0x15, 243, NULL}, {0x18, 244, NULL}, {0x19, 245, NULL}, {0x1A, 246, NULL},
  {0x1B, 247, NULL}, {0x1C, 248, NULL}, {0x1D, 249, NULL}, {0x1E, 250, NULL}, {0x1F, 251, NULL}, {0x20, 252, NULL},
  {0x21, 253, NULL}, {0x22, 254, NULL}, {0x23, 255, NULL}, {0x24, 256, NULL}, {0x25, 257, NULL}, {0x26, 258, NULL},
  {0x27, 259, NULL}, {0x28, 260, NULL}, {0x29, 261, NULL}, {0x2A, 262, NULL}, {0x2B, 263, NULL}, {0x2C, 264, NULL},
  {0x2D, 265, NULL}, {0x2E, 266, NULL}, {0x2F, 267, NULL}, {0x30, 268, NULL}, {0x31, 269, NULL}, {0x32, 270, NULL},
  {0x33, 271, NULL}, {0x34, 272, NULL}, {0x35, 273, NULL}, {0x36, 274, NULL}, {0x37, 275, NULL}, {0x38, 276, NULL},
  {0x39, 277, NULL}, {0x3A, 278, NULL}, {0x3B, 279, NULL}, {0x3C, 280, NULL}, {0x3D, 281, NULL}, {0x3E, 282, NULL},
  {0x3F, 283, NULL}, {0x40, 284, NULL}, {0x41, 285, NULL}, {0x42, 286, NULL}, {0x43, 287, NULL}, {0x44, 288, NULL},
  {0x45, 289, NULL}, {0x46, 290, NULL}, {0x47, 291, NULL}, {0x48, 292, NULL}, {0x49, 293, NULL}, {0x4A, 294, NULL},
  {0x4B, 295, NULL}, {0x4C, 296, NULL}, {0x4D, 297, NULL}, {0x4E, 298, NULL}, {0x4F, 299, NULL}, {0x50, 300, NULL},
  {0x51, 301, NULL}, {0x52, 302, NULL}, {0x53, 303, NULL}, {0x54, 304, NULL}, {0x55, 0, u"UltraSPARC II"},
  {0x56, 0, u"UltraSPARC IIi"}, {0x57, 0, u"UltraSPARC III"}, {0x58, 0, u"UltraSPARC IIIi"}, {0x60, 0, u"68040"},
  {0x61, 0, u"68xxx"}, {0x62, 0, u"68000"}, {0x63, 0, u"68010"}, {0x64, 0, u"68020"}, {0x65, 0, u"68030"},
  {0x66, 0, u"Athlon X4"}, {0x67, 0, u"Opteron X1000"}, {0x68, 0, u"Opteron X2000"}, {0x69, 0, u"Opteron A-Series"},
  {0x6A, 0, u"Opteron X3000"}, {0x6B, 0, u"Zen"}, {0x70, 0, u"Hobbit"}, {0x78, 0, u"Crusoe TM5000"},
  {0x79, 0, u"Crusoe TM3000"}, {0x7A, 0, u"Efficeon TM8000"}, {0x80, 0, u"Weitek"}, {0x82, 0, u"Itanium"},
  {0x83, 0, u"Athlon 64"}, {0x84, 0, u"Opteron"}, {0x85, 0, u"Sempron"}, {0x86, 0, u"Turion 64"},
  {0x87, 0, u"Dual-Core Opteron"}, {0x88, 0, u"Athlon 64 X2"}, {0x89, 0, u"Turion 64 X2"},
  {0x8A, 0, u"Quad-Core Opteron"}, {0x8B, 0, u"Third-Generation Opteron"}, {0x8C, 0, u"Phenom FX"},
  {0x8D, 0, u"Phenom X4"}, {0x8E, 0, u"Phenom X2"}, {0x8F, 0, u"Athlon X2"}, {0x90, 0, u"PA-RISC"},
  {0x91, 0, u"PA-RISC 8500"}, {0x92, 0, u"PA-RISC 8000"}, {0x93, 0, u"PA-RISC 7300LC"}, {0x94, 0, u"PA-RISC 7200"},
  {0x95, 0, u"PA-RISC 7100LC"}, {0x96, 0, u"PA-RISC 7100"}, {0xA0, 0, u"V30"}, {0xA1, 0, u"Quad-Core Xeon 3200"},
  {0xA2, 0, u"Dual-Core Xeon 3000"}, {0xA3, 0, u"Quad-Core Xeon 5300"}, {0xA4, 0, u"Dual-Core Xeon 5100"},
  {0xA5, 0, u"Dual-Core Xeon 5000"}, {0xA6, 0, u"Dual-Core Xeon LV"}, {0xA7, 0, u"Dual-Core Xeon ULV"},
  {0xA8, 0, u"Dual-Core Xeon 7100"}, {0xA9, 0, u"Quad-Core Xeon 5400"}, {0xAA, 0, u"Quad-Core Xeon"},
  {0xAB, 0, u"Dual-Core Xeon 5200"}, {0xAC, 0, u"Dual-Core Xeon 7200"}, {0xAD, 0, u"Quad-Core Xeon 7300"},
  {0xAE, 0, u"Quad-Core Xeon 7400"}, {0xAF, 0, u"Multi-Core Xeon 7400"}, {0xB0, 0, u"Pentium III Xeon"},
  {0xB1, 0, u"Pentium III Speedstep"}, {0xB2, 0, u"Pentium 4"}, {0xB3, 0, u"Xeon"}, {0xB4, 0, u"AS400"},
  {0xB5, 0, u"Xeon MP"}, {0xB6, 0, u"Athlon XP"}, {0xB7, 0, u"Athlon MP"}, {0xB8, 0, u"Itanium 2"},
  {0xB9, 0, u"Pentium M"}, {0xBA, 0, u"Celeron D"}, {0xBB, 0, u"Pentium D"}, {0xBC, 0, u"Pentium EE"},
  {0xBD, 0, u"Core Solo"}, {0xBF, 0, u"Core 2 Duo"}, {0xC0, 0, u"Core 2 Solo"}, {0xC1, 0, u"Core 2 Extreme"},
  {0xC2, 0, u"Core 2 Quad"}, {0xC3, 0, u"Core 2 Extreme mobile"}, {0xC4, 0, u"Core 2 Duo mobile"},
  {0xC5, 0, u"Core 2 Solo mobile"}, {0xC6, 0, u"Core i7"}, {0xC7, 0, u"Dual-Core Celeron"}, {0xC8, 0, u"IBM390"},
  {0xC9, 0, u"G4"}, {0xCA, 0, u"G5"}, {0xCB, 0, u"ESA/390 G6"}, {0xCC, 0, u"z/Architecture"}, {0xCD, 0, u"Core i5"},
  {0xCE, 0, u"Core i3"}, {0xCF, 0, u"Core i9"}, {0xD2, 0, u"C7-M"}, {0xD3, 0, u"C7-D"}, {0xD4, 0, u"C7"},
  {0xD5, 0, u"Eden"}, {0xD6, 0, u"Multi-Core Xeon"}, {0xD7, 0, u"Dual-Core Xeon 3xxx"},
  {0xD8, 0, u"Quad-Core Xeon 3xxx"}, {0xD9, 0, u"Nano"}, {0xDA, 0, u"Dual-Core Xeon 5xxx"},
  {0xDB, 0, u"Quad-Core Xeon 5xxx"}, {0xDD, 0, u"Dual-Core Xeon 7xxx"}, {0xDE, 0, u"Quad-Core Xeon 7xxx"},
  {0xDF, 0, u"Multi-Core Xeon 7xxx"}, {0xE0, 0, u"Multi-Core Xeon 3400"}, {0xE4, 0, u"Opteron 3000"},
  {0xE5, 0, u"Sempron II"}, {0xE6, 0, u"Embedded Opteron Quad-Core"}, {0xE7, 0, u"Phenom Triple-Core"},
  {0xE8, 0, u"Turion Ultra Dual-Core Mobile"}, {0xE9, 0, u"Turion Dual-Core Mobile"}, {0xEA, 0, u"Athlon Dual-Core"},
  {0xEB, 0, u"Sempron SI"}, {0xEC, 0, u"Phenom II"}, {0xED, 0, u"Athlon II"}, {0xEE, 0, u"Six-Core Opteron"},
  {0xEF, 0, u"Sempron M"}, {0xFA, 0, u"i860"}, {0xFB, 0, u"i960"}, {0x100, 0, u"ARMv7"}, {0x101, 0, u"ARMv8"},
  {0x102, 0, u"ARMv9"}, {0x104, 0, u"SH-3"}, {0x105, 0, u"SH-4"}, {0x118, 0, u"ARM"}, {0x119, 0, u"StrongARM"},
  {0x12C, 0, u"6x86"}, {0x12D, 0, u"MediaGX"}, {0x12E, 0, u"MII"}, {0x140, 0, u"WinChip"}, {0x15E, 0, u"DSP"},
  {0x1F4, 0, u"Video Processor"}, {0x200, 0, u"RISC-V RV32"}, {0x201, 0, u"RISC-V RV64"},
  {0x202, 0, u"RISC-V RV128"}, {0x258, 0, u"LoongArch"},
};

}  // namespace

// Takes a family value that the caller has already chosen from the byte or the word. SMBIOS uses
// 0xFE in the byte to point to the word, and the table has no row for it, so passing that byte
// unresolved prints the undefined text. No title is printed here, unlike in the other decoders, so
// any heading has to come from the caller.
VOID SmbiosPrintProcessorFamily (UINT16 Value, UINT8 Option) {
  if (Option == kShowNormal) {
    Raw (Value);
    return;
  }
  // A linear search over the whole 16-bit value, so 0x101 cannot be mistaken for family 0x01, as
  // it would be in the byte-wide lookup of SmbiosQueryTable.
  for (const FAMILY &Row : kFamilies) {
    if (Row.Value == Value) {
      if (Row.Id != 0) {
        DEBUG1_PRINT (Row.Id);
      } else {
        // Adds the leading space and the line break that the plain texts lack.
        ShellPrintAt (-1, -1, u" %s\r\n", Row.Text);
      }
      return;
    }
  }
  // Reached only if no row matched, since both kinds of row return from inside the loop.
  DEBUG1_PRINT (STR_SMBIOSVIEW_FAMILY_UNDEFINED);
}

// Turns a field of fixed length, which need not end in a NUL, into a C string. Destination must
// have room for Count + 1 characters: a four-byte field needs five. All Count bytes are copied,
// even past a zero byte, so a reader of the string stops at the first zero while the rest is still
// in the buffer.
VOID SmbiosCopyText (CHAR8 *Destination, const UINT8 *Source, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // A NULL Source fills the field with zeros, so the result is an empty string and the caller
    // need not test the pointer first.
    Destination[Index] = Source != NULL ? (CHAR8) Source[Index] : 0;
  }
  // Written for any Count, so a Count of 0 still leaves a valid empty string.
  Destination[Count] = 0;
}
