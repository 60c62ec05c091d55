// The Debug1 set's string package: its shared messages, each command's
// messages and the help pages, by string id.  Ids without a row here are
// not used.
#include "shell/debug/debug1/debug1.h"

// The handle of the set's string package. DEBUG1_PRINT passes it with every message id, and
// Debug1CommandStart passes it on for the unknown-flag message. String ids have a meaning just
// within one package, so an id from this table must travel with this handle. It is NULL until the
// package has been added, so the set has to be registered before a handler prints anything. The
// registration test clears it, registers the sets and then expects each command's entry to carry
// the same handle.
EFI_HII_HANDLE Debug1HiiHandle = NULL;

#define HELP(Id, Name, Brief, Body) \
  {(Id), u".TH " Name " 0 \"" Brief "\"\r\n.SH NAME\r\n" Name " - " Brief "\r\n" Body}
// One line of the memmap summary in row 571. Each use takes two 64-bit arguments, the page count
// and then the byte count, so the 14 uses in that row need 28 arguments in the order of the lines.
// Leaving one out would shift every number after it. Names are padded to ten characters to keep
// the colons in one column, and the page count is set in 14 columns with commas: 1000 pages of
// 4096 bytes print as 1,000 and 4,096,000.
#define MEMMAP_LINE(Name) u"  " Name u": %,14ld Pages (%,ld Bytes)\r\n"

// Rows stand in ascending id order and end with the row that has id 0 and a NULL text, so a new
// row goes in its numeric place before that one. The ids are repeated as constants in debug1.h and
// in the commands' own sources, and both sides must change together. A format fixes the number,
// order and width of its arguments: row 531 wants the command, the value and the flag, just as
// CountSwitch passes them. The text is looked up by id while running, so the compiler cannot check
// a call against its format.
const SHELL_STRING_ROW gDebug1Strings[] = {
  {1, u"english"},
  // edit's start-up, clean-up and error messages.
  {2, u"%EMainEditor init failed on TitleBar init\r\n%N"},
  {3, u"%EMainEditor init was not successful on MainMenu init\r\n%N"},
  {4, u"%EMainEditor init was not successful on StatusBar init\r\n%N"},
  {5, u"%EMainEditor init was not successful on FileBuffer init\r\n%N"},
  {6, u"FileBuffer cleanup was not successful\r\n"},
  // The editors: menu item names, function-key labels and help screens.
  {8, u"Open File"},
  {9, u"Save File"},
  {10, u"Exit"},
  {11, u"Cut Line"},
  {12, u"Paste Line"},
  {13, u"Go To Line"},
  {14, u"Search"},
  {15, u"Search/Replace"},
  {16, u"File Type"},
  {17, u"F1"},
  {18, u"F2"},
  {19, u"F3"},
  {20, u"F4"},
  {21, u"F5"},
  {22, u"F6"},
  {23, u"F7"},
  {24, u"F8"},
  {25, u"F9"},
  {26, u"F10"},
  {27, u"F11"},
  {28, u"Help                                                        \r\n"},
  {29, u"                                                            \r\n"},
  {30, u"Control Key   Function Key   Command                        \r\n"},
  {31, u"-----------   ------------   -----------------              \r\n"},
  {32, u"Ctrl-G        F1             Go To Line                     \r\n"},
  {33, u"Ctrl-S        F2             Save File                      \r\n"},
  {34, u"Ctrl-Q        F3             Exit                           \r\n"},
  {35, u"Ctrl-F        F4             Search                         \r\n"},
  {36, u"Ctrl-R        F5             Search/Replace                 \r\n"},
  {37, u"Ctrl-K        F6             Cut Line                       \r\n"},
  {38, u"Ctrl-U        F7             Paste Line                     \r\n"},
  {39, u"Ctrl-O        F8             Open File                      \r\n"},
  {40, u"Ctrl-T        F9             File Type                      \r\n"},
  {41, u"Use Ctrl-W to exit this help                                \r\n"},
  {42, u"%Hedit%N: Initialization was not successful\r\n"},
  {43, u"%Hedit%N: %s\r\n"},
  {44, u"%Hedit%N: Unknown Editor Error\r\n"},
  // hexedit's start-up messages.
  {45, u"%EMainEditor init failed on TitleBar init\r\n%N"},
  {46, u"%EMainEditor init failed on MainMenu init\r\n%N"},
  {47, u"%EMainEditor init failed on StatusBar init\r\n%N"},
  {48, u"%EMainEditor init failed on BufferImage init\r\n%N"},
  {52, u"Open File"},
  {53, u"Open Disk"},
  {54, u"Open Memory"},
  {55, u"Save Buffer"},
  {56, u"Select Start"},
  {57, u"Select End"},
  {58, u"Cut"},
  {59, u"Paste"},
  {60, u"Go To Offset"},
  {61, u"Help                                                        \r\n"},
  {62, u"                                                            \r\n"},
  {63, u"Control Key   Function Key   Command                                      \r\n"},
  {64, u"-----------   ------------   -----------------                            \r\n"},
  {65, u"Ctrl-G        F1             Go To Offset                                 \r\n"},
  {66, u"Ctrl-S        F2             Save Buffer                                  \r\n"},
  {67, u"Ctrl-Q        F3             Exit                                         \r\n"},
  {68, u"Ctrl-T        F4             Select Start                                 \r\n"},
  {69, u"Ctrl-D        F5             Select End                                   \r\n"},
  {70, u"Ctrl-X        F6             Cut                                          \r\n"},
  {71, u"Ctrl-V        F7             Paste                                        \r\n"},
  {72, u"Ctrl-O        F8             Open File                                    \r\n"},
  {73, u"Ctrl-I        F9             Open Disk                                    \r\n"},
  {74, u"Ctrl-M        F10            Open Memory                                  \r\n"},
  {75, u"Use Ctrl-W to exit this help                                \r\n"},
  {76, u"%Hhexedit%N: Initialization failed\r\n"},
  {77, u"%Hhexedit%N: Unknown editor error\r\n"},
#include "shell/debug/smbiosview/smbios_strings.inc"
  // Shared messages.
  {530, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
  {531, u"%H%s%N: Bad value - '%H%s%N' for flag - '%H%s%N'\r\n"},
  {532, u"%H%s%N: Duplicate flag - '%H%s%N'\r\n"},
  {533, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
  {534, u"%H%s%N: Too few arguments.\r\n"},
  {535, u"%H%s%N: Too many arguments.\r\n"},
  {536, u"%H%s%N: Protocol - PciRootBridgeIo not found.\r\n"},
  {537, u"%H%s%N: Problem accessing the data using Protocol - PciRootBridgeIo\r\n"},
  {538, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
  {539, u"%H%s%N: Invalid parameter - '%H%s%N'. Must be hexadecimal.\r\n"},
  {540, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
  {541, u"%H%s%N: Memory allocation was not successful.\r\n"},
  {542, u"%H%s%N: Mapped device '%B%s%N' does not have protocol %B%s%N\r\n"},
  {543, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
  {544, u"%H%s%N: Cannot delete file - '%H%s%N'\r\n"},
  {545, u"%H%s%N: Current directory not specified.\r\n"},
  {546, u"%H%s%N: The file '%H%s%N' is a directory.\r\n"},
  {547, u"ShellCommand,\"%s\"\r\n"},
  {548, u"Unable to open file on '%B%s%N' with: %r.\r\n"},
  {549, u"%H%s%N: File not found - '%H%s%N'\r\n"},
  {550, u"%H%s%N: Directories are not permitted - '%H%s%N'\r\n"},
  {551, u"%H%s%N: A valid size must be specified\r\n"},
  {552, u"%H%s%N: File not specified\r\n"},
  {553, u"%H%s%N: Write file error - '%H%s%N'\r\n"},
  {554, u"%H%s%N: Read file error - '%H%s%N'\r\n"},
  {555, u"%H%s%N: The volume is full\r\n"},
  // setsize
  {556, u"%H%s%N: Unable to change size on '%B%s%N'\r\n"},
  {557, u"Size changed on '%B%s%N'.\r\n"},
  // dblk
  {558, u"LBA %016LX Size %08x bytes BlkIo %0x\r\n"},
  // comp
  {559, u"Difference #% 2u:\r\n"},
  {560, u" <EOF>"},
  {561, u"[difference(s) encountered] \r\n"},
  {562, u"[no differences encountered]\r\n"},
  // mode
  {563, u"%H%s%N: Unable to change the mode.\r\n"},
  {564, u"%H%s%N: No matching mode found to set\r\n"},
  {565, u"Available modes for console output device.\r\n"},
  {566, u"  Col % 5d Row % 5d  %c\r\n"},
  // memmap
  {567, u"%H%s%N: Unable to get memory map\r\n"},
  {568, u"Type       Start            End              # Pages          Attributes\r\n"},
  {569, u"% -10s %016LX-%016LX %016LX %016LX\r\n"},
  {570, u"%08x   %016LX-%016LX %016LX %016LX\r\n"},
  {571, u" \r\n" MEMMAP_LINE (u"Reserved  ") MEMMAP_LINE (u"LoaderCode") MEMMAP_LINE (u"LoaderData")
            MEMMAP_LINE (u"BS_Code   ") MEMMAP_LINE (u"BS_Data   ") MEMMAP_LINE (u"RT_Code   ")
                MEMMAP_LINE (u"RT_Data   ") MEMMAP_LINE (u"ACPI_Recl ") MEMMAP_LINE (u"ACPI_NVS  ")
                    MEMMAP_LINE (u"MMIO      ") MEMMAP_LINE (u"MMIO_Port ") MEMMAP_LINE (u"PalCode   ")
                        MEMMAP_LINE (u"Available ") MEMMAP_LINE (u"Persistent")},
  {572, u"  %08x  : %,14ld Pages (%,ld Bytes)\r\n"},
  {573, u"              -------------- \r\nTotal Memory: %,14ld MB (%,ld Bytes)\r\n"},
  {574, u"MemoryMap,\"%s\",\"%LX\",\"%LX\",\"%LX\",\"%LX\"\r\n"},
  {575, u"MemoryMapSummary,\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\","
        u"\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\"\r\n"},
  // eficompress and efidecompress
  {576, u"Unable to compress: %r.\r\n"},
  {577, u"Unable to decompress: %r.\r\n"},
  {578, u"The file does not appear to be a compressed file.  Cannot continue. \"%H%s%N\"\r\n"},
  // dmem
  {579, u"Memory Address %016LX %X Bytes\r\n"},
  {580, u"Memory Mapped IO Address %016LX %X Bytes\r\n"},
  {581, u"\r\nValid EFI Header at Address %016Lx\r\n"
        u"---------------------------------------------\r\n"
        u"System: Table Structure size %08x revision %08x\r\n"
        u"ConIn (%016LX) ConOut (%016LX) StdErr (%016LX)\r\n"
        u"Runtime Services %016LX\r\n"
        u"Boot Services    %016LX\r\n"
        u"SAL System Table %016LX\r\n"
        u"ACPI Table       %016LX\r\n"
        u"ACPI 2.0 Table   %016LX\r\n"
        u"MPS Table        %016LX\r\n"
        u"SMBIOS Table     %016LX\r\n"},
  // loadpcirom
  {582, u"Image '%B%s%N' load result: %r\r\n"},
  {583, u"%H%s%N: File '%B%s%N' Image %d is corrupt.\r\n"},
  {584, u"%H%s%N: File '%B%s%N' Image %d unable to load.\r\n"},
  {585, u"%H%s%N: File '%B%s%N' Image %d unable to start.\r\n"},
  // mm
  {586, u"%H%s%N: Address parameter %016LX is not aligned.\r\n"},
  {587, u"%H%s%N: Address parameter %016LX is not a valid PCI/PCIE address.\r\n"},
  {588, u"%HMMIO%N"},
  {589, u"%HIO%N"},
  {590, u"%HPCI%N"},
  {591, u"%HMEM%N"},
  {592, u"%HPCIE%N"},
  {593, u"  0x%016lx : "},
  {594, u"0x%0*lx"},
  {595, u"%H%s%N: Input had incorrect format\r\n"},
  // setvar
  {596, u"%g - %s - %04x Bytes\r\n"},
  {597, u"%H%s%N: Unable to set - %H%g%N - %H%s%N\r\n"},
  {598, u"%H%s%N: Unable to get - %H%g%N - %H%s%N\r\n"},
  {599, u"%H%s%N: DevicePathFromText conversion was not successful.\r\n"},
  // sermode
  {600, u"%H%s%N: No serial ports found.\r\n"},
  {601, u"%H%s%N: No serial port or specified serial port found.\r\n"},
  {602, u"%H%s%N: Handle %H%02x%N is not a serial device handle.\r\n"},
  {603, u"Mode set on handle %H%02x%N successfully.\r\n"},
  {604, u"%H%s%N: Mode change on handle %H%02x%N was not successful.\r\n"},
  {605, u"%x(%08x) - (%ld, %c, %d, %s)\r\n"},
  {606, u"%H%s%N: One or more of the new settings is not supported on handle %H%02x%N.\r\n"},
  {607, u"%H%s%N: The serial device on handle %H%02x%N is not functioning correctly.\r\n"},
  // pci
  {608, u"%H%s%N: Handle protocol or configuration error.\r\n"},
  {610, u"%H%s%N: Cannot find protocol interface for segment %x, bus %x.\r\n"},
  {611, u"%H%s%N: Cannot read configuration data.\r\n"},
  {612, u"%H  PCI Segment %02x Bus %02x Device %02x Func %02x%N [EFI %02x%02x%02x%02x00]\r\n"},
  {613, u"   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n"},
  {614, u"    %E%02x   %02x   %02x    %02x ==> %N"},
  {615, u"\r\n             Vendor %04x Device %04x Prog Interface %x\r\n"},
  {616, u"CapID(%2x):          %E%02x%N"},
  {617, u"            NextCap Ptr(%2x):    %E%02x%N\r\n"},
  {618, u"Cap Register(%2x):             %E%04x%N\r\n"},
  {619, u"Device Capabilities(%2x):      %E%08x%N\r\n"},
  {620, u"Device Control(%2x):           %E%04x%N\r\n"},
  {621, u"Device Status(%2x):            %E%04x%N\r\n"},
  {622, u"Link Capabilities(%2x):        %E%08x%N\r\n"},
  {623, u"Link Control(%2x):             %E%04x%N\r\n"},
  {624, u"Link Status(%2x):              %E%04x%N\r\n"},
  {625, u"Slot Capabilities(%2x):        %E%08x%N\r\n"},
  {626, u"Slot Control(%2x):             %E%04x%N\r\n"},
  {627, u"Slot Status(%2x):              %E%04x%N\r\n"},
  {628, u"Root Control(%2x):             %E%04x%N\r\n"},
  {629, u"Root Capabilities(%2x):        %E%04x%N\r\n"},
  {630, u"Root Status(%2x):              %E%08x%N\r\n"},
  {631, u"Vendor ID(%x): %E%04x%N     Device ID(%x): %E%04x%N\r\n"},
  {632, u"Revision ID(%x): %E%02x%N "},
  {633, u"BIST(%02x): "},
  {634, u"Capable,Return: %E%02x%N\r\n"},
  {635, u" Incapable\r\n"},
  {636, u"Cache Line Size(%x): %E%02x%N                 "},
  {637, u"Latency Timer(%x): %E%02x%N\r\n"},
  {638, u"Header Type(%02x):    %E%02x%N, "},
  {639, u"Multi-function, "},
  {640, u"Single function, "},
  {641, u"PCI device\r\n"},
  {642, u"P2P bridge\r\n"},
  {643, u"CardBus bridge\r\n"},
  {644, u"Reserved\r\n"},
  {645, u"Class: "},
  {673, u"Status(%x): %E%04x%N\r\n"},
  {675, u"  (04)New Capabilities linked list:   %E%d%N"},
  {677, u"  (05)66MHz Capable:                  %E%d%N\r\n"},
  {678, u"  (07)Fast Back-to-Back Capable:      %E%d%N"},
  {692, u"  (08)Master Data Parity Error:       %E%d%N\r\n"},
  {693, u"  (09)DEVSEL timing:           "},
  {694, u"%E    Fast%N"},
  {695, u"%E  Medium%N"},
  {696, u"%E    Slow%N"},
  {697, u"%EReserved%N"},
  {698, u"  (11)Signaled Target Abort:          %E%d%N\r\n"},
  {699, u"  (12)Received Target Abort:          %E%d%N"},
  {700, u"  (13)Received Master Abort:          %E%d%N\r\n"},
  {701, u"  (14)Signaled System Error:          %E%d%N"},
  {703, u"  (15)Detected Parity Error:          %E%d%N\r\n"},
  {704, u"Command(%x): %E%04x%N\r\n"},
  {705, u"  (00)I/O space access enabled:       %E%d%N"},
  {706, u"  (01)Memory space access enabled:    %E%d%N\r\n"},
  {707, u"  (02)Behave as bus master:           %E%d%N"},
  {708, u"  (03)Monitor special cycle enabled:  %E%d%N\r\n"},
  {709, u"  (04)Mem Write & Invalidate enabled: %E%d%N"},
  {710, u"  (05)Palette snooping is enabled:    %E%d%N\r\n"},
  {711, u"  (06)Assert PERR# when parity error: %E%d%N"},
  {712, u"  (07)Do address/data stepping:       %E%d%N\r\n"},
  {713, u"  (08)SERR# driver enabled:           %E%d%N"},
  {714, u"  (09)Fast back-to-back transact...:  %E%d%N\r\n\r\n"},
  {745, u"  Advanced Error Reporting\r\n"},
  {746, u"  Link Control\r\n"},
  {747, u"  Link Declaration\r\n"},
  {748, u"    LinkEntry[%x]                   %08x\r\n"},
  {749, u"  Serial Number\r\n"},
  {750, u"  Power Budgeting\r\n"},
  {751, u"  ACS\r\n"},
  {752, u"    EgressControlVectorByte[%x]     %02x\r\n"},
  {753, u"  Latency Tolerance Reporting\r\n"},
  {754, u"  ARI\r\n"},
  {755, u"  RCRB\r\n"},
  {756, u"  VendorSpecific\r\n"},
  {757, u"  DPA\r\n"},
  {758, u"    DpaPowerAllocationArray[%x]     %02x\r\n"},
  {759, u"  Event Collector Endpoint Association\r\n"},
  {760, u"  Virtual (Multi) Channel Capability\r\n"},
  {761, u"  Virtual Channel Capability Extended Item[%x]\r\n"},
  {762, u"  MultiCast Capability\r\n"},
  {763, u"  Resizeable Bar Capability [%x]\r\n"},
  {764, u"  TPH\r\n"},
  {765, u"  Secondary PCI Express Extended Capability\r\n"},
  // dmpstore
  {766, u"Save variable to file: %H%s%N.\r\n"},
  {767, u"Load and set variables from file: %H%s%N.\r\n"},
  {768, u"%H%s%N: Failed to set variable %H%s%N: %r.\r\n"},
  {769, u"%H%s%N: Incorrect file format.\r\n"},
  {770, u"Variable %H%s%N '%H%g%N:%H%s%N' DataSize = 0x%02x\r\n"},
  {771, u"Variable %H%s%N '%H%s%N:%H%s%N' DataSize = 0x%02x\r\n"},
  {772, u"Delete variable '%H%g%N:%H%s%N': %r\r\n"},
  {773, u"%H%s%N: No matching variables found.\r\n"},
  {774, u"VariableInfo,\"\",\"\",\"\",\"\",\"\"\r\n"},
  {775, u"%H%s%N: No matching variables found. Guid %g, Name %s\r\n"},
  {776, u"VariableInfo,\"%s\",\"%g\",\"\",\"\",\"\"\r\n"},
  {777, u"%H%s%N: No matching variables found. Name %s\r\n"},
  {778, u"VariableInfo,\"%s\",\"\",\"\",\"\",\"\"\r\n"},
  {779, u"%H%s%N: No matching variables found. Guid %g\r\n"},
  {780, u"VariableInfo,\"\",\"%g\",\"\",\"\",\"\"\r\n"},
  {781, u"VariableInfo,\"%s\",\"%g\",\"0x%x\",\"0x%x\",\"%s\"\r\n"},
  // Help pages.
  HELP (782, "comp", "Compares two files",
        u".SH SYNOPSIS\r\ncomp [-b] [-n <count|all>] [-s <bytes>] file1 file2\r\n"
        u".SH OPTIONS\r\n  -n  how many differences to report (default 10, or all)\r\n"
        u"  -s  how many bytes to show of each difference (default 4)\r\n  -b  one screen at a time\r\n"
        u".SH DESCRIPTION\r\nCompares the files byte by byte and shows each region where they differ.\r\n"
        u"Bytes past the end of the shorter file count as zeros.\r\n"),
  HELP (783, "setsize", "Sets the size of a file",
        u".SH SYNOPSIS\r\nsetsize size file [file...]\r\n"
        u".SH DESCRIPTION\r\nSets each file to the size in bytes, creating files that do not exist.\r\n"),
  HELP (784, "mode", "Shows or sets the console's text mode",
        u".SH SYNOPSIS\r\nmode [columns rows]\r\n"
        u".SH DESCRIPTION\r\nWithout arguments lists the text modes of the console; with the columns and\r\n"
        u"rows of a mode, switches to it.\r\n"),
  HELP (785, "memmap", "Shows the memory map",
        u".SH SYNOPSIS\r\nmemmap [-b] [-sfo]\r\n"
        u".SH OPTIONS\r\n  -sfo  standard-format output\r\n  -b    one screen at a time\r\n"
        u".SH DESCRIPTION\r\nLists the memory map's descriptors and the pages of each memory type.\r\n"),
  HELP (786, "eficompress", "compresses a file.",
        u".SH SYNOPSIS\r\neficompress infile outfile\r\n"
        u".SH DESCRIPTION\r\nWrites the UEFI-compressed form of infile to outfile.\r\n"),
  HELP (787, "efidecompress", "Decompresses a file.",
        u".SH SYNOPSIS\r\nefidecompress infile outfile\r\n"
        u".SH DESCRIPTION\r\nWrites the decompressed form of a UEFI-compressed infile to outfile.\r\n"),
  HELP (788, "dmem", "Shows the contents of memory",
        u".SH SYNOPSIS\r\ndmem [-b] [address] [size] [-mmio]\r\n"
        u".SH OPTIONS\r\n  -mmio  read through the PCI root bridge's memory space\r\n  -b     one screen at a time\r\n"
        u".SH DESCRIPTION\r\nDumps size bytes (hexadecimal, default 512) at the hexadecimal address.\r\n"
        u"Without an address it dumps the system table and summarises it.\r\n"),
  HELP (789, "mm", "Shows or changes memory, I/O and PCI space",
        u".SH SYNOPSIS\r\nmm address [value] [-w 1|2|4|8] [-mmio|-mem|-io|-pci|-pcie] [-n]\r\n"
        u".SH OPTIONS\r\n  -w     access width in bytes (default 1)\r\n  -n     no interactive walk\r\n"
        u"  -mem   system memory (default)\r\n  -mmio  memory-mapped I/O\r\n  -io    I/O ports\r\n"
        u"  -pci   PCI configuration space: ssssbbddffrr\r\n"
        u"  -pcie  PCI Express configuration space: ssssbbddfrrr\r\n"
        u".SH DESCRIPTION\r\nWith a value writes it once.  Without one shows the item and, outside\r\n"
        u"scripts and without -n, asks for a new value item after item: Enter keeps\r\n"
        u"the item, q or . ends.\r\n"),
  HELP (790, "loadpcirom", "Loads the drivers of a PCI option ROM image",
        u".SH SYNOPSIS\r\nloadpcirom [-nc] romfile [romfile...]\r\n"
        u".SH OPTIONS\r\n  -nc  do not connect drivers afterwards\r\n"
        u".SH DESCRIPTION\r\nLoads and starts every UEFI driver image of the ROM files, then connects\r\n"
        u"all drivers to all devices.\r\n"),
  HELP (791, "setvar", "Shows or changes a UEFI variable",
        u".SH SYNOPSIS\r\nsetvar name [-guid guid] [-bs] [-rt] [-nv] [=data...]\r\n"
        u".SH DESCRIPTION\r\nWithout data shows the variable.  Data words: =0x1234 (little-endian\r\n"
        u"number), =Hbytes, =Stext, =Ltext (UCS-2), =Ppath or =--path (device path).\r\n"),
  HELP (792, "sermode", "Shows or sets the settings of serial ports",
        u".SH SYNOPSIS\r\nsermode [handle [baud parity databits stopbits]]\r\n"
        u".SH DESCRIPTION\r\nParity is D, N, E, O, M or S; data bits 4, 7 or 8; stop bits 0, 1, 2 or\r\n"
        u"15 (one and a half).\r\n"),
  HELP (793, "pci", "Shows PCI devices and their configuration space",
        u".SH SYNOPSIS\r\npci [Bus Dev [Func] [-s Seg] [-i [-ec ID]]]\r\n.SH OPTIONS\r\n"
        u"-s   the segment of the function (hexadecimal, 0 by default)\r\n"
        u"-i   decodes the header and the PCI Express registers and extended capabilities\r\n"
        u"-ec  decodes only the extended capability with this ID (hexadecimal)\r\n"
        u"Bus, Dev, Func  the function to show (hexadecimal)\r\n"
        u".SH DESCRIPTION\r\nWithout arguments, lists every function of every PCI root bridge with its class.\r\n"
        u"With a bus and a device, dumps the function's 256 bytes of configuration space and, for a\r\n"
        u"PCI Express function, its extended space.\r\n"),
  HELP (794, "smbiosview", "Shows the SMBIOS tables",
        u".SH SYNOPSIS\r\nsmbiosview [-b] [-t type | -h handle | -s | -a]\r\n.SH OPTIONS\r\n"
        u"  -t  shows only the structures of this type\r\n"
        u"  -h  shows only the structure with this handle (decimal, or hexadecimal after 0x)\r\n"
        u"  -s  shows the entry points and a statistics line per structure\r\n"
        u"  -a  shows everything the structures hold\r\n  -b  one screen at a time\r\n"
        u".SH DESCRIPTION\r\nShows the SMBIOS entry points of the 32-bit (2.x) and 64-bit (3.x) tables,\r\n"
        u"then each structure as a hex dump followed by its fields decoded.\r\n"),
  HELP (795, "dmpstore", "Shows, saves, loads or deletes UEFI variables",
        u".SH SYNOPSIS\r\ndmpstore [-b] [-all | -guid guid] [name] [-s file | -l file | -d] [-sfo]\r\n"
        u".SH OPTIONS\r\n  -all   every vendor GUID\r\n  -guid  one vendor GUID (default: the global one)\r\n"
        u"  -s     saves the variables to a file\r\n  -l     loads and sets the variables of a file\r\n"
        u"  -d     deletes the variables\r\n  -sfo   standard-format output\r\n"),
  HELP (796, "dblk", "Shows blocks of a block device",
        u".SH SYNOPSIS\r\ndblk device [lba] [blocks]\r\n"
        u".SH DESCRIPTION\r\nDumps blocks (hexadecimal, at most 16) from the hexadecimal LBA of the\r\n"
        u"mapped block device.\r\n"),
  HELP (797, "edit", "Edits a text file",
        u".SH SYNOPSIS\r\nedit [filename]\r\n"
        u".SH DESCRIPTION\r\nA full-screen editor for ASCII and UCS-2 files.  Each line keeps the line end\r\n"
        u"it was read with (CR LF, LF, CR or LF CR); a new line ends as the lines before it.\r\n"
        u"Without a file name it edits a new file NewFile<n>.txt in the current\r\n"
        u"directory.  Saving writes the new file completely before it replaces the old\r\n"
        u"one.  Ctrl-E shows the keys.\r\n"
        u".SH KEYS\r\n  Ctrl-G F1   go to line        Ctrl-K F6   cut the line\r\n"
        u"  Ctrl-S F2   save the file     Ctrl-U F7   paste the line\r\n"
        u"  Ctrl-Q F3   exit              Ctrl-O F8   open a file\r\n"
        u"  Ctrl-F F4   search            Ctrl-T F9   switch ASCII and UCS-2 (also F11)\r\n"
        u"  Ctrl-R F5   search and replace\r\n"
        u"  Insert switches between inserting and overwriting.\r\n"),
  HELP (798, "hexedit", "Edits the bytes of a file, a disk or memory",
        u".SH SYNOPSIS\r\nhexedit [[-f] filename | -d diskname offset size | -m address size]\r\n"
        u".SH OPTIONS\r\n  -f  the file to edit (the switch may be left out)\r\n"
        u"  -d  blocks of a mapped block device: the first block and the number of\r\n"
        u"      blocks (decimal, or hexadecimal after 0x)\r\n"
        u"  -m  memory: the address (its low 32 bits) and the size in bytes\r\n"
        u".SH DESCRIPTION\r\nShows the bytes 16 to a line, in hexadecimal and as characters, and lets them\r\n"
        u"be changed, selected, cut and pasted.  Without arguments it edits a new file\r\n"
        u"NewFile<n>.bin in the current directory.  Ctrl-E shows the keys.  Saving a disk\r\n"
        u"or memory buffer writes the range it was read from, so its length must not\r\n"
        u"change.  At the prompts for blocks and memory, numbers are hexadecimal.\r\n"
        u".SH KEYS\r\n  Ctrl-G F1   go to offset      Ctrl-X F6   cut\r\n"
        u"  Ctrl-S F2   save the buffer   Ctrl-V F7   paste\r\n"
        u"  Ctrl-Q F3   exit              Ctrl-O F8   open a file\r\n"
        u"  Ctrl-T F4   selection start   Ctrl-I F9   open a disk range (Tab)\r\n"
        u"  Ctrl-D F5   selection end     Ctrl-M F10  open memory (Enter)\r\n"),
  {0, NULL},
};

// Holds nothing but the end entry, the same one that closes kCompParams. A command that passes
// this table accepts no switch of its own: "-b" is still honoured by the common start, while "dblk
// -zz" is answered with the unknown-flag message. The table is shared and constant, so a command
// that gains a switch needs its own table instead of a new entry here, which would make the switch
// valid for every command using this one.
const ParamItem gDebug1EmptyParams[] = {{NULL, ParamKindEnd}};

// Binds the general parameter start to this set by adding the set's string package and its
// unknown-flag message. Command is used for the message as well, so "comp -zz" prints "comp:
// Unknown flag - '-zz'" and the parameter error comes back to the caller. A handler that calls
// this directly, and not through Debug1CommandRun, has to arrange the freeing of the package
// itself, for which PARAM_PACKAGE_GUARD serves.
SHELL_STATUS Debug1CommandStart (const CHAR16 *Command, const ParamItem *Table, BOOLEAN Refresh,
                                 ParamPackage **Package) {
  // The handle is read at the time of the call, so it is the package registered at that moment
  // that supplies the text. STR_GEN_PROBLEM names row 530, which has places for two strings, the
  // command and the offending switch. A changed row 530 must keep these two in that order.
  return CommandParamStart (Command, Table, Refresh, FALSE, Debug1HiiHandle, STR_GEN_PROBLEM, Package);
}

// Lets a handler such as the ones of comp and dblk be a single call. Run is a plain function
// pointer without a context argument, so a command keeps its state in locals of its Run function,
// as CompRun does with COMP_FILES. Run borrows the package: it must neither free it nor keep the
// pointer after it returns. Its status becomes the command's status unchanged. For "comp a" the
// parsing succeeds, CompRun finds too few entries, prints the message and returns
// SHELL_INVALID_PARAMETER, and the package is freed on the way out.
SHELL_STATUS Debug1CommandRun (const CHAR16 *Command, const ParamItem *Table, BOOLEAN Refresh,
                               SHELL_STATUS (*Run) (ParamPackage *Package)) {
  // Declared before the start so that one owner covers every way out of the function, and Run can
  // return early wherever it likes. If the start fails without storing a package, the guard still
  // runs and passes its initial NULL to ParamPackageFree.
  PARAM_PACKAGE_GUARD Args;
  // The package is written straight into the guard, so there is no moment at which a parsed
  // package exists without an owner.
  SHELL_STATUS Status = Debug1CommandStart (Command, Table, Refresh, &Args.Package);
  // Run is called just when the start succeeded, as otherwise there is no package to work on. A
  // failed start is returned without a further message, since the unknown switch has been named by
  // then. The result of Run is computed before Args is destroyed, so the package and what it holds
  // stay valid for the whole of Run.
  return Status != SHELL_SUCCESS ? Status : Run (Args.Package);
}

// Both limits are inclusive and count the command's name as an entry, which is why callers read
// their first argument at index 1. Limits of 3 and 3, as in comp, mean exactly two arguments.
// Limits of 2 and 4, as in dblk, mean one required and two optional ones: "dblk" alone counts 1
// and is too few, while a device followed by three more words counts 5 and is too many. It prints
// the message itself, so a caller just returns the error and adds no text.
SHELL_STATUS Debug1ArgumentCount (const CHAR16 *Command, const ParamPackage *Package, UINTN Least, UINTN Most) {
  // Switches and their values are not part of this count: "comp -n 5 a b" gives 3, the name and
  // the two files. A command can therefore gain switches without its limits being changed.
  UINTN Count = ParamPackageCount (Package);
  // With Least no greater than Most, a count can fail just one of the two tests, so one message at
  // most is printed and the order of the tests does not matter. Equal limits leave a single count
  // that passes both.
  if (Count > Most) {
    // Row 535 has one place for a string, the command's name; neither the count nor the limits are
    // shown to the user.
    DEBUG1_PRINT (STR_GEN_TOO_MANY, Command);
    return SHELL_INVALID_PARAMETER;
  }
  // For comp with one file the count is 2 against a Least of 3, which ends here. A count equal to
  // Least passes.
  if (Count < Least) {
    DEBUG1_PRINT (STR_GEN_TOO_FEW, Command);
    return SHELL_INVALID_PARAMETER;
  }
  // Success tells the caller which entries exist: those at indexes 1 to Least - 1 were typed,
  // while those from Least to Most - 1 may be absent. That is why DblkRun uses its device at index
  // 1 without a test but compares the LBA and the block count at 2 and 3 with NULL. Lowering a
  // command's Least means adding such a test for each entry that becomes optional.
  return SHELL_SUCCESS;
}
