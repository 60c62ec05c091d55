// PE/COFF and TE image layouts: the DOS stub header, the PE32 and PE32+
// headers, section headers, base relocations, debug directory entries with
// their code-view records, resource directories, and the terse (TE) header
// that replaces the PE headers of PEI images.
//
// Every field is little-endian; every structure is packed.
#pragma once

#include "uefi/types.h"

// Read as a little-endian 16-bit word, the first letter is the low byte: 'M' (0x4D) and 'Z' (0x5A)
// compare as 0x5A4D.
#define EFI_IMAGE_DOS_SIGNATURE    SIGNATURE_16 ('M', 'Z')
#define EFI_IMAGE_NT_SIGNATURE     SIGNATURE_32 ('P', 'E', 0, 0)
#define EFI_TE_IMAGE_HEADER_SIGNATURE SIGNATURE_16 ('V', 'Z')

#define IMAGE_FILE_MACHINE_I386     0x014C
#define IMAGE_FILE_MACHINE_IA64     0x0200
#define IMAGE_FILE_MACHINE_EBC      0x0EBC
#define IMAGE_FILE_MACHINE_X64      0x8664
#define IMAGE_FILE_MACHINE_ARM64    0xAA64

// File header Characteristics.
#define EFI_IMAGE_FILE_RELOCS_STRIPPED 0x0001
#define EFI_IMAGE_FILE_EXECUTABLE_IMAGE 0x0002
#define EFI_IMAGE_FILE_DLL             0x2000

// Magic must be tested before the fields from offset 24 on are read, because there the 32-bit and
// 64-bit optional headers part ways.
#define EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x010B
#define EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x020B

// Optional header Subsystem values of EFI images.
#define EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION         10
#define EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11
#define EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER      12
#define EFI_IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER      13

// This sizes the DataDirectory arrays. How many entries an image really has is in its
// NumberOfRvaAndSizes, so check an index against that field before using the entry.
#define EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES 16

// Data directory indexes.
#define EFI_IMAGE_DIRECTORY_ENTRY_EXPORT    0
#define EFI_IMAGE_DIRECTORY_ENTRY_IMPORT    1
#define EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE  2
#define EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION 3
// Unlike the other directories, this one's VirtualAddress holds a file offset, since the
// certificates are not mapped with the image.
#define EFI_IMAGE_DIRECTORY_ENTRY_SECURITY  4
#define EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC 5
#define EFI_IMAGE_DIRECTORY_ENTRY_DEBUG     6

// Base relocation types (high four bits of each entry).
#define EFI_IMAGE_REL_BASED_ABSOLUTE 0
// The type tells how much of the load delta goes to the target: its high or low 16 bits, 32 bits
// for HIGHLOW, 64 for DIR64. ABSOLUTE changes nothing and pads a block. The entry 0xA010 is type
// 10 (DIR64) at page offset 0x010.
#define EFI_IMAGE_REL_BASED_HIGH     1
#define EFI_IMAGE_REL_BASED_LOW      2
#define EFI_IMAGE_REL_BASED_HIGHLOW  3
// HIGHADJ takes two 16-bit slots, the second holding the low half of the adjustment, so a walk
// must step over both.
#define EFI_IMAGE_REL_BASED_HIGHADJ  4
#define EFI_IMAGE_REL_BASED_DIR64    10

#define EFI_IMAGE_DEBUG_TYPE_CODEVIEW 2

#define CODEVIEW_SIGNATURE_NB10 SIGNATURE_32 ('N', 'B', '1', '0')
#define CODEVIEW_SIGNATURE_RSDS SIGNATURE_32 ('R', 'S', 'D', 'S')
#define CODEVIEW_SIGNATURE_MTOC SIGNATURE_32 ('M', 'T', 'O', 'C')

// Section Characteristics used by the tools.
#define EFI_IMAGE_SCN_CNT_CODE               0x00000020
#define EFI_IMAGE_SCN_CNT_INITIALIZED_DATA   0x00000040
#define EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA 0x00000080
#define EFI_IMAGE_SCN_MEM_DISCARDABLE        0x02000000
#define EFI_IMAGE_SCN_MEM_EXECUTE            0x20000000
#define EFI_IMAGE_SCN_MEM_READ               0x40000000
#define EFI_IMAGE_SCN_MEM_WRITE              0x80000000

// Resource name and offset fields: the high bit says "string" or "directory".
#define EFI_IMAGE_RESOURCE_HIGH_BIT 0x80000000U

#pragma pack(push, 1)

// Packing gives these structures an alignment of 1, which BYTE_READER's View and ViewAt demand, so
// they can be laid over any byte of a file.
struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  // File offset of the PE signature. It comes from the image itself, so it needs a bounds check
  // before the NT headers are read there.
  UINT32 e_lfanew;
};

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  // The section table starts this many bytes after the file header, whatever sizeof says. With 16
  // directories a PE32+ image has 240 here, which puts the table at e_lfanew + 4 + 20 + 240.
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  // The 64-bit header has no such field. Its ImageBase fills these four bytes and the next four,
  // so SectionAlignment lands at offset 32 in both layouts.
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  // At offset 92 here but 108 in the 64-bit header, because the four stack and heap sizes before
  // it are 4 bytes each here and 8 there.
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};

// From SectionAlignment through DllCharacteristics the offsets equal those of the 32-bit header;
// from SizeOfStackReserve on they differ.
struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};

struct EFI_IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};

struct EFI_IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};

#define EFI_IMAGE_SIZEOF_SHORT_NAME 8

struct EFI_IMAGE_SECTION_HEADER {
  // A name of exactly eight characters has no terminating zero, so bound every compare or print by
  // the array size.
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  // When this exceeds SizeOfRawData, the loader zero-fills the rest: 0x1800 here with 0x1000 raw
  // bytes leaves 0x800 bytes of zeros.
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  // An RVA inside the section is found in the file at RVA - VirtualAddress + PointerToRawData.
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};

// One block of base relocations: a page RVA, the block's size including
// this header, then 16-bit entries {type:4, offset:12}.
struct EFI_IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  // The entry count is (SizeOfBlock - 8) / 2, so 12 means two entries, and the next block starts
  // SizeOfBlock bytes after this one. A value below 8 would wrap the subtraction, and 0 would keep
  // a walk in place.
  UINT32 SizeOfBlock;
};

struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  // Locates the data in the loaded image, while FileOffset locates it in the file; use the one
  // that matches how the image is held.
  UINT32 RVA;
  UINT32 FileOffset;
};

// Code-view records; the path follows each fixed part.
struct EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY {
  UINT32 Signature;
  UINT32 Unknown;
  UINT32 Unknown2;
  UINT32 Unknown3;
};

// Signature must be read first, as it decides where the path starts: byte 24 in this record, 16
// after NB10 and 20 after MTOC.
struct EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY {
  UINT32 Signature;
  UINT32 Unknown;
  UINT32 Unknown2;
  UINT32 Unknown3;
  UINT32 Unknown4;
  UINT32 Unknown5;
};

struct EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY {
  UINT32 Signature;
  EFI_GUID MachOUuid;
};

// The entries follow directly, named ones before those with IDs. One named and two ID entries make
// 16 + 3 * 8 = 40 bytes in all.
struct EFI_IMAGE_RESOURCE_DIRECTORY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT16 NumberOfNamedEntries;
  UINT16 NumberOfIdEntries;
};

// Name: an ID, or with the high bit a string offset from the directory start.
// OffsetToData: a data entry, or with the high bit a subdirectory offset.
struct EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY {
  UINT32 Name;
  // Mask off the high bit before using the offset: 0x80000018 is a subdirectory 0x18 bytes from
  // the start of the resource directory.
  UINT32 OffsetToData;
};

// A counted UTF-16 name; Length characters follow.
struct EFI_IMAGE_RESOURCE_DIRECTORY_STRING {
  // Counts characters, not bytes, and no terminator follows: a Length of 3 means 6 bytes of text.
  UINT16 Length;
};

struct EFI_IMAGE_RESOURCE_DATA_ENTRY {
  UINT32 OffsetToData;  // an RVA
  UINT32 Size;
  UINT32 CodePage;
  UINT32 Reserved;
};

// TE header: replaces the DOS, PE and optional headers (StrippedSize bytes of
// the original file) with 40 bytes; section headers follow it.  RVAs keep the
// values of the original image.
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  // Original file offsets and RVAs need StrippedSize - 40 subtracted to give a position from the
  // TE header. With StrippedSize 0x200, the value 0x1000 lies at 0x1000 - 0x200 + 0x28 = 0xE28.
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocations, debug
};

#pragma pack(pop)

// The TE header has its own indexes because its array holds two entries; the PE indexes 5 and 6
// would run past its end.
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC 0
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG     1

// The asserts pin sizes and offsets to the file format, so an edit that shifts a checked one stops
// the build instead of misreading images.
static_assert (sizeof (EFI_IMAGE_DOS_HEADER) == 64);
static_assert (OFFSET_OF (EFI_IMAGE_DOS_HEADER, e_lfanew) == 60);
static_assert (sizeof (EFI_IMAGE_FILE_HEADER) == 20);
static_assert (OFFSET_OF (EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16);
static_assert (sizeof (EFI_IMAGE_DATA_DIRECTORY) == 8);
static_assert (sizeof (EFI_IMAGE_OPTIONAL_HEADER32) == 96 + 16 * 8);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);
static_assert (sizeof (EFI_IMAGE_OPTIONAL_HEADER64) == 112 + 16 * 8);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment) == 32);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) == 60);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);
// 4 signature bytes, 20 of file header and 224 of optional header; the 64-bit form has 240 for the
// last, giving 264.
static_assert (sizeof (EFI_IMAGE_NT_HEADERS32) == 248);
static_assert (sizeof (EFI_IMAGE_NT_HEADERS64) == 264);
static_assert (OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader) == 24);
static_assert (sizeof (EFI_IMAGE_SECTION_HEADER) == 40);
static_assert (OFFSET_OF (EFI_IMAGE_SECTION_HEADER, VirtualAddress) == 12);
static_assert (OFFSET_OF (EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20);
static_assert (OFFSET_OF (EFI_IMAGE_SECTION_HEADER, Characteristics) == 36);
static_assert (sizeof (EFI_IMAGE_BASE_RELOCATION) == 8);
static_assert (sizeof (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);
static_assert (OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type) == 12);
static_assert (OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA) == 20);
static_assert (OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset) == 24);
static_assert (sizeof (EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY) == 16);
static_assert (sizeof (EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) == 24);
static_assert (sizeof (EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY) == 20);
static_assert (sizeof (EFI_IMAGE_RESOURCE_DIRECTORY) == 16);
static_assert (OFFSET_OF (EFI_IMAGE_RESOURCE_DIRECTORY, NumberOfNamedEntries) == 12);
static_assert (sizeof (EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY) == 8);
static_assert (sizeof (EFI_IMAGE_RESOURCE_DIRECTORY_STRING) == 2);
static_assert (sizeof (EFI_IMAGE_RESOURCE_DATA_ENTRY) == 16);
static_assert (sizeof (EFI_TE_IMAGE_HEADER) == 40);
static_assert (OFFSET_OF (EFI_TE_IMAGE_HEADER, StrippedSize) == 6);
static_assert (OFFSET_OF (EFI_TE_IMAGE_HEADER, AddressOfEntryPoint) == 8);
static_assert (OFFSET_OF (EFI_TE_IMAGE_HEADER, BaseOfCode) == 12);
static_assert (OFFSET_OF (EFI_TE_IMAGE_HEADER, ImageBase) == 16);
// Two 8-byte directories from offset 24 end at 40, the header size the StrippedSize arithmetic
// relies on.
static_assert (OFFSET_OF (EFI_TE_IMAGE_HEADER, DataDirectory) == 24);
