// The PEI services table every PEI module is given, the PPI and notify
// descriptors of the PPI database, and the default CPU I/O and PCI
// configuration PPIs the table points to.
#pragma once

#include "pi/hob.h"
#include "protocol/status_code.h"
#include "uefi/memory.h"
#include "uefi/runtime_services.h"
#include "uefi/system_table.h"
#include "uefi/types.h"

// Fixes the binary interface PEI modules call through: a table of function pointers, the
// descriptors that publish an interface or ask to be told of one, and two hardware-access tables
// reached from the main one. A module holds a pointer to a pointer to the services table and hands
// it back as the first argument of many calls. Descriptors name their interface by GUID and form
// lists whose end is marked in their flags. Caller and provider must agree on member order and
// width, so assertions pin the sizes and key offsets.
struct EFI_PEI_SERVICES;
struct EFI_PEI_CPU_IO_PPI;
struct EFI_PEI_PCI_CFG2_PPI;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

// Both handle types are plain VOID pointers, so passing a volume handle where a file handle is due
// compiles silently.
typedef VOID *EFI_PEI_FV_HANDLE;
typedef VOID *EFI_PEI_FILE_HANDLE;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT32 EFI_FVB_ATTRIBUTES_2;

// Descriptor flags.
#define EFI_PEI_PPI_DESCRIPTOR_PIC              0x00000001
// Marks the entry as a plain PPI descriptor. The kind bits decide which member of
// EFI_PEI_DESCRIPTOR is valid, since both records have the same size and cannot be told apart
// otherwise.
#define EFI_PEI_PPI_DESCRIPTOR_PPI              0x00000010
// A callback notification runs as soon as its PPI is installed, inside the installing call; a
// dispatch notification waits until the PEI dispatcher gets to it.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK  0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH  0x00000040
// Mask for both notify kinds, 0x20 | 0x40 = 0x60. ANDed with Flags it is nonzero for either kind
// and zero for a plain PPI entry such as 0x80000010.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES     0x00000060
// Set on the last entry of a list, which is still a valid descriptor itself. Lists carry no count
// and no null entry, so without this bit a reader runs past the array. A single PPI is a list of
// one, with flags 0x80000010.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST   0x80000000

// "Not available yet": the status of a service whose provider has not
// been installed.
#define EFI_NOT_AVAILABLE_YET ((EFI_STATUS) 0xA000000000000002ULL)

// The text is stored low byte first: 0x50 is 'P' and the top byte 0x56 is 'V', so the letters read
// in order in memory.
#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL  // "PEI SERV"
// The major revision is in the upper 16 bits and the minor in the lower: major 1, minor 0x46 = 70.
#define PEI_SERVICES_REVISION  0x00010046

// The call gets the registered descriptor and the interface that matched, so one function can
// serve several GUIDs by reading NotifyDescriptor->Guid. PeiServices lacks the const of the
// service types below, and C++ needs a cast to pass it on to them.
typedef EFI_STATUS (EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT) (EFI_PEI_SERVICES **PeiServices,
                                                         EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);
typedef EFI_STATUS (EFIAPI *EFI_PEIM_ENTRY_POINT2) (EFI_PEI_FILE_HANDLE FileHandle,
                                                   const EFI_PEI_SERVICES **PeiServices);

// Natural alignment: modules embed descriptors in their own records, and
// the core reads their pointer members in place.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  // Held by pointer, so the GUID must stay in memory for as long as the descriptor is in use.
  const EFI_GUID *Guid;
  // May be null for a PPI whose installation is itself the signal.
  VOID *Ppi;
};

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

// Either kind, as the database's arrays hold them.
union EFI_PEI_DESCRIPTOR {
  // Flags and Guid are at the same offsets in both members, so they can be read through either
  // one. Test the kind bits in Flags before using the third field: it is a data pointer in one
  // member and a function pointer in the other.
  EFI_PEI_PPI_DESCRIPTOR Ppi;
  EFI_PEI_NOTIFY_DESCRIPTOR Notify;
};

struct EFI_FV_FILE_INFO {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  // Fills bytes 17 to 19 so that the 32-bit attributes start at 20.
  UINT8 Pad[3];
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
  UINT8 Pad2[4];
};

struct EFI_FV_FILE_INFO2 {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  UINT8 Pad[3];
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
  // Takes the four bytes that are padding in EFI_FV_FILE_INFO. The size stays 40 and the earlier
  // offsets match, but a provider of the older record leaves no status here.
  UINT32 AuthenticationStatus;
};

struct EFI_FV_INFO {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  // The fields before it end at 4 + 16 + 16 = 36, so four bytes bring FvStart to the 8-byte
  // boundary at 40.
  UINT8 Pad[4];
  VOID *FvStart;
  UINT64 FvSize;
};

static_assert (sizeof (EFI_PEI_PPI_DESCRIPTOR) == 24);
static_assert (OFFSET_OF (EFI_PEI_PPI_DESCRIPTOR, Guid) == 8);
static_assert (OFFSET_OF (EFI_PEI_PPI_DESCRIPTOR, Ppi) == 16);
static_assert (sizeof (EFI_PEI_NOTIFY_DESCRIPTOR) == 24);
static_assert (sizeof (EFI_PEI_DESCRIPTOR) == 24);
// Guards against these descriptors being moved under a pack(1) region, which would lower their
// alignment to 1 while the size checks still passed.
static_assert (alignof (EFI_PEI_NOTIFY_DESCRIPTOR) == alignof (UINTN));
static_assert (sizeof (EFI_FV_FILE_INFO) == 40);
static_assert (OFFSET_OF (EFI_FV_FILE_INFO, FileAttributes) == 20);
static_assert (OFFSET_OF (EFI_FV_FILE_INFO, Buffer) == 24);
static_assert (sizeof (EFI_FV_FILE_INFO2) == 40);
static_assert (OFFSET_OF (EFI_FV_FILE_INFO2, AuthenticationStatus) == 36);
static_assert (sizeof (EFI_FV_INFO) == 56);
static_assert (OFFSET_OF (EFI_FV_INFO, FvStart) == 40);

// The services, in the order of the table.
typedef EFI_STATUS (EFIAPI *EFI_PEI_INSTALL_PPI) (const EFI_PEI_SERVICES **PeiServices,
                                                 const EFI_PEI_PPI_DESCRIPTOR *PpiList);
// Swaps one database entry for another. OldPpi has to be the descriptor that was installed, not a
// copy with equal contents.
typedef EFI_STATUS (EFIAPI *EFI_PEI_REINSTALL_PPI) (const EFI_PEI_SERVICES **PeiServices,
                                                   const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                   const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance counts matches from 0, so a caller can walk all PPIs under one GUID by raising it until
// the call fails.
typedef EFI_STATUS (EFIAPI *EFI_PEI_LOCATE_PPI) (const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                                UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
typedef EFI_STATUS (EFIAPI *EFI_PEI_NOTIFY_PPI) (const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS (EFIAPI *EFI_PEI_GET_BOOT_MODE) (const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS (EFIAPI *EFI_PEI_SET_BOOT_MODE) (const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
typedef EFI_STATUS (EFIAPI *EFI_PEI_GET_HOB_LIST) (const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
// Length counts the whole HOB in bytes, header included. Being 16 bits wide, it cannot describe
// one of 64 KiB or more.
typedef EFI_STATUS (EFIAPI *EFI_PEI_CREATE_HOB) (const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                                VOID **Hob);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2) (const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                           EFI_PEI_FV_HANDLE *VolumeHandle);
// FileHandle is both input and output: null starts at the first file of the volume, and a handle
// from an earlier call continues after that file.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2) (const EFI_PEI_SERVICES **PeiServices,
                                                         EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                                         EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2) (const EFI_PEI_SERVICES **PeiServices,
                                                            EFI_SECTION_TYPE SectionType,
                                                            EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
typedef EFI_STATUS (EFIAPI *EFI_PEI_INSTALL_PEI_MEMORY) (const EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
// Pages counts 4 KiB units, not bytes: 3 pages are 12288 bytes.
typedef EFI_STATUS (EFIAPI *EFI_PEI_ALLOCATE_PAGES) (const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                    UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
// The table has no call that gives pool back; FreePages covers page allocations only.
typedef EFI_STATUS (EFIAPI *EFI_PEI_ALLOCATE_POOL) (const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
// Neither this nor EFI_PEI_SET_MEM takes the services table or returns a status, so the caller
// must get the pointers and length right.
typedef VOID (EFIAPI *EFI_PEI_COPY_MEM) (VOID *Destination, VOID *Source, UINTN Length);
typedef VOID (EFIAPI *EFI_PEI_SET_MEM) (VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS (EFIAPI *EFI_PEI_REPORT_STATUS_CODE) (const EFI_PEI_SERVICES **PeiServices,
                                                        EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                        UINT32 Instance, const EFI_GUID *CallerId,
                                                        const EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS (EFIAPI *EFI_PEI_RESET_SYSTEM) (const EFI_PEI_SERVICES **PeiServices);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_BY_NAME) (const EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_GET_FILE_INFO) (EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_GET_VOLUME_INFO) (EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
// Asks for the module to be run again from permanent memory, so its entry point must cope with
// being entered a second time.
typedef EFI_STATUS (EFIAPI *EFI_PEI_REGISTER_FOR_SHADOW) (EFI_PEI_FILE_HANDLE FileHandle);
// Extends the previous section search with a zero-based instance and an authentication status.
// SectionInstance sits before FileHandle, so the arguments do not line up with the older call.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA3) (const EFI_PEI_SERVICES **PeiServices,
                                                            EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                            EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                            UINT32 *AuthenticationStatus);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FFS_GET_FILE_INFO2) (EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
// Returns no status, so a caller cannot learn of a failure from it, unlike with
// EFI_PEI_RESET_SYSTEM.
typedef VOID (EFIAPI *EFI_PEI_RESET2_SYSTEM) (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                             VOID *ResetData);
// The caller must remember the page count, which is passed again here, and gives the address by
// value.
typedef EFI_STATUS (EFIAPI *EFI_PEI_FREE_PAGES) (const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                                                UINTN Pages);

#pragma pack(push, 1)
// Callers reach a service by its offset, so members cannot be reordered, removed or inserted. The
// packing leaves no gaps to close, because a 24-byte header is followed by 8-byte pointers only.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // This slot and the next hold pointers to tables of functions, not functions, so a call takes
  // one more dereference and passes the inner table as This.
  EFI_PEI_CPU_IO_PPI *CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg;
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  EFI_PEI_FREE_PAGES FreePages;
};
#pragma pack(pop)

// 24 bytes of header and 28 pointers give 24 + 28 * 8 = 248. The slot with index n is at 24 + n *
// 8, so CreateHob, index 7, is at 80.
static_assert (sizeof (EFI_PEI_SERVICES) == 248);
static_assert (OFFSET_OF (EFI_PEI_SERVICES, InstallPpi) == 24);
static_assert (OFFSET_OF (EFI_PEI_SERVICES, CreateHob) == 24 + 7 * 8);
static_assert (OFFSET_OF (EFI_PEI_SERVICES, InstallPeiMemory) == 24 + 11 * 8);
static_assert (OFFSET_OF (EFI_PEI_SERVICES, ReportStatusCode) == 24 + 16 * 8);
static_assert (OFFSET_OF (EFI_PEI_SERVICES, CpuIo) == 24 + 18 * 8);
static_assert (OFFSET_OF (EFI_PEI_SERVICES, PciCfg) == 24 + 19 * 8);
static_assert (OFFSET_OF (EFI_PEI_SERVICES, RegisterForShadow) == 24 + 23 * 8);
static_assert (OFFSET_OF (EFI_PEI_SERVICES, FreePages) == 24 + 27 * 8);

// CPU I/O PPI.
enum EFI_PEI_CPU_IO_PPI_WIDTH : UINT32 {
  // Numbering starts at 0, and within each group of four the low two bits are the base-2 logarithm
  // of the access size: FifoUint16 is 5, 5 & 3 = 1, so 2 bytes.
  EfiPeiCpuIoWidthUint8,
  EfiPeiCpuIoWidthUint16,
  EfiPeiCpuIoWidthUint32,
  EfiPeiCpuIoWidthUint64,
  // The Fifo widths, 4 to 7, keep the device address fixed while the buffer advances.
  EfiPeiCpuIoWidthFifoUint8,
  EfiPeiCpuIoWidthFifoUint16,
  EfiPeiCpuIoWidthFifoUint32,
  EfiPeiCpuIoWidthFifoUint64,
  // The Fill widths, 8 to 11, do the reverse: the address advances and one buffer element is used
  // repeatedly.
  EfiPeiCpuIoWidthFillUint8,
  EfiPeiCpuIoWidthFillUint16,
  EfiPeiCpuIoWidthFillUint32,
  EfiPeiCpuIoWidthFillUint64,
  // The number of widths, 12, serving as an upper bound and not as a width.
  EfiPeiCpuIoWidthMaximum
};

// Count is in elements of Width, not bytes: a Uint32 access with Count 4 needs a 16-byte Buffer.
typedef EFI_STATUS (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_MEM) (const EFI_PEI_SERVICES **PeiServices,
                                                       const EFI_PEI_CPU_IO_PPI *This,
                                                       EFI_PEI_CPU_IO_PPI_WIDTH Width, UINT64 Address, UINTN Count,
                                                       VOID *Buffer);
// The single-access types return the value itself, leaving no room for an error status.
typedef UINT8 (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ8) (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64);
typedef UINT16 (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ16) (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64);
typedef UINT32 (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ32) (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64);
typedef UINT64 (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_READ64) (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64);
typedef VOID (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE8) (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64,
                                                    UINT8);
typedef VOID (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE16) (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64,
                                                     UINT16);
typedef VOID (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE32) (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64,
                                                     UINT32);
typedef VOID (EFIAPI *EFI_PEI_CPU_IO_PPI_IO_WRITE64) (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64,
                                                     UINT64);

#pragma pack(push, 1)
struct EFI_PEI_CPU_IO_PPI_ACCESS {
  EFI_PEI_CPU_IO_PPI_IO_MEM Read;
  EFI_PEI_CPU_IO_PPI_IO_MEM Write;
};

// Memory comes first in the block accessors, but port I/O comes first in the single accessors.
struct EFI_PEI_CPU_IO_PPI {
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  EFI_PEI_CPU_IO_PPI_IO_READ8 IoRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 IoRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 IoRead32;
  EFI_PEI_CPU_IO_PPI_IO_READ64 IoRead64;
  EFI_PEI_CPU_IO_PPI_IO_WRITE8 IoWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 IoWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 IoWrite32;
  EFI_PEI_CPU_IO_PPI_IO_WRITE64 IoWrite64;
  EFI_PEI_CPU_IO_PPI_IO_READ8 MemRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 MemRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 MemRead32;
  EFI_PEI_CPU_IO_PPI_IO_READ64 MemRead64;
  EFI_PEI_CPU_IO_PPI_IO_WRITE8 MemWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 MemWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 MemWrite32;
  EFI_PEI_CPU_IO_PPI_IO_WRITE64 MemWrite64;
};
#pragma pack(pop)
// Four block pointers fill bytes 0 to 31, then sixteen single accessors follow: 20 * 8 = 160.
static_assert (sizeof (EFI_PEI_CPU_IO_PPI) == 160);
static_assert (OFFSET_OF (EFI_PEI_CPU_IO_PPI, IoRead8) == 32);
static_assert (OFFSET_OF (EFI_PEI_CPU_IO_PPI, MemRead8) == 96);

// PCI configuration PPI.
enum EFI_PEI_PCI_CFG_PPI_WIDTH : UINT32 {
  EfiPeiPciCfgWidthUint8,
  EfiPeiPciCfgWidthUint16,
  EfiPeiPciCfgWidthUint32,
  EfiPeiPciCfgWidthUint64,
  // Equals 4, one past the last valid width; there are no Fifo or Fill forms.
  EfiPeiPciCfgWidthMaximum
};

typedef EFI_STATUS (EFIAPI *EFI_PEI_PCI_CFG2_PPI_IO) (const EFI_PEI_SERVICES **PeiServices,
                                                     const EFI_PEI_PCI_CFG2_PPI *This,
                                                     EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer);
// A read-modify-write in one call. SetBits and ClearBits point to values of the given Width, so a
// narrower variable behind either would be over-read.
typedef EFI_STATUS (EFIAPI *EFI_PEI_PCI_CFG2_PPI_RW) (const EFI_PEI_SERVICES **PeiServices,
                                                     const EFI_PEI_PCI_CFG2_PPI *This,
                                                     EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *SetBits,
                                                     VOID *ClearBits);

#pragma pack(push, 1)
struct EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  EFI_PEI_PCI_CFG2_PPI_RW Modify;
  // The PCI segment this instance serves. Address has no separate segment argument beside it, so a
  // caller picks the segment by picking the instance.
  UINT16 Segment;
  UINT8 Pad[6];
};
#pragma pack(pop)
static_assert (sizeof (EFI_PEI_PCI_CFG2_PPI) == 32);
static_assert (OFFSET_OF (EFI_PEI_PCI_CFG2_PPI, Segment) == 24);

// PPI GUIDs of the PEI services' own tables.
inline constexpr EFI_GUID gEfiPeiCpuIoPpiInstalledGuid = {0xE6AF1F7B, 0xFC3F, 0x46DA, {0xA8, 0x28, 0xA3, 0xB4, 0x57, 0xA4, 0x42, 0x82}};
inline constexpr EFI_GUID gEfiPciCfg2PpiGuid = {0x057A449A, 0x1FDC, 0x4C06, {0xBF, 0xC9, 0xF5, 0x3F, 0x6A, 0x99, 0xBB, 0x92}};
