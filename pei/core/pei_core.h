// The PEI foundation's private view: its single instance (PrivateData),
// the PPI database, the volume table, and the routines its parts share.
#pragma once

#include "foundation/debug/debug.h"
#include "pi/hob.h"
#include "pi/pei_services.h"
#include "pi/ppi/security2.h"
#include "pi/sec_handoff.h"

struct EFI_PEI_FIRMWARE_VOLUME_PPI;

#define PEI_CORE_SIGNATURE SIGNATURE_32 ('P', 'e', 'i', 'C')

// Growth steps of the tables kept in PEI pool (which is never given back).
#define PPI_GROWTH_STEP             64
#define CALLBACK_NOTIFY_GROWTH_STEP 32
#define DISPATCH_NOTIFY_GROWTH_STEP 8
#define FV_GROWTH_STEP              8

#define SEC_STACK_FILL_PATTERN 0x5AA55AA5u
#define PEI_MAX_NEW_STACK_SIZE 0x20000u
#define PEI_SECTION_CACHE_SLOTS 16
#define PEI_HOLE_COUNT 3

struct PEI_PPI_LIST {
  UINTN CurrentCount;
  UINTN MaxCount;
  UINTN LastDispatchedCount;
  EFI_PEI_PPI_DESCRIPTOR **Entries;
};

struct PEI_CALLBACK_NOTIFY_LIST {
  UINTN CurrentCount;
  UINTN MaxCount;
  EFI_PEI_NOTIFY_DESCRIPTOR **Entries;
};

struct PEI_DISPATCH_NOTIFY_LIST {
  UINTN CurrentCount;
  UINTN MaxCount;
  UINTN LastDispatchedCount;
  EFI_PEI_NOTIFY_DESCRIPTOR **Entries;
};

struct PpiDatabase {
  PEI_PPI_LIST Ppis;
  PEI_CALLBACK_NOTIFY_LIST CallbackNotifies;
  PEI_DISPATCH_NOTIFY_LIST DispatchNotifies;
};

// One known firmware volume.
struct CoreFvRecord {
  VOID *FvHeader;
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi;
  EFI_PEI_FV_HANDLE FvHandle;
  UINTN PeimCount;
  UINT8 *PeimState;
  EFI_PEI_FILE_HANDLE *FvFileHandles;
  BOOLEAN Scanned;
  UINT32 AuthenticationStatus;
  UINTN AprioriCount;  // files at the front of FvFileHandles the a-priori file placed
};

// An FV-info announcement whose file-system format has no FV PPI yet.
struct PENDING_FV_FORMAT_RECORD {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  UINT32 AuthenticationStatus;
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyDescriptor;
};

struct PEI_SECTION_CACHE {
  VOID *Section[PEI_SECTION_CACHE_SLOTS];
  VOID *SectionData[PEI_SECTION_CACHE_SLOTS];
  UINTN SectionSize[PEI_SECTION_CACHE_SLOTS];
  UINT32 AuthenticationStatus[PEI_SECTION_CACHE_SLOTS];
  UINTN Count;
  UINTN NextIndex;
};

// A range of temporary RAM that moved, and by how much.
struct PEI_MOVED_RANGE {
  EFI_PHYSICAL_ADDRESS Base;
  UINTN Size;
  UINTN Offset;
  BOOLEAN OffsetPositive;
};

struct PrivateData;

typedef VOID (EFIAPI *PEI_FOUNDATION_MAIN) (const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                           const EFI_PEI_PPI_DESCRIPTOR *PpiList, PrivateData *OldCoreData);

struct PrivateData {
  UINTN Signature;
  // Modules receive the address of this field as their services pointer.
  EFI_PEI_SERVICES *ServicesInUse;
  PpiDatabase Ppi;
  UINTN FvCount;
  UINTN MaxFvCount;
  CoreFvRecord *Fv;
  PENDING_FV_FORMAT_RECORD *PendingFvFormats;
  UINTN PendingFvFormatCount;
  UINTN MaxPendingFvFormatCount;
  EFI_PEI_FILE_HANDLE *CurrentFvFileHandles;
  UINTN AprioriCount;
  UINTN CurrentPeimFvIndex;
  UINTN CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE CurrentFileHandle;
  BOOLEAN PeimNeedingDispatch;
  BOOLEAN PeimDispatchedOnThisPass;
  BOOLEAN DispatcherReentered;
  EFI_PEI_HOB_POINTERS HobList;
  BOOLEAN SwitchStackSignal;
  BOOLEAN PeiMemoryInstalled;
  VOID *CpuIo;
  EFI_PEI_SECURITY2_PPI *SecurityPpi;
  EFI_PEI_SERVICES ServicesTable;
  EFI_PEI_PPI_DESCRIPTOR *LoadFileDescriptor;
  EFI_PHYSICAL_ADDRESS PhysicalMemoryBegin;
  UINT64 PhysicalMemoryLength;
  EFI_PHYSICAL_ADDRESS FreePhysicalMemoryTop;
  UINTN HeapOffset;
  BOOLEAN HeapOffsetPositive;
  UINTN StackOffset;
  BOOLEAN StackOffsetPositive;
  PEI_MOVED_RANGE MemoryPages;
  PEI_FOUNDATION_MAIN ShadowedMain;
  PEI_SECTION_CACHE SectionCache;
  UINTN TempPeimCount;
  EFI_PEI_FILE_HANDLE *TempFileHandles;
  EFI_GUID *TempFileGuid;
  PEI_MOVED_RANGE Holes[PEI_HOLE_COUNT];
};

// The instance behind a services pointer; asserts its signature.
#define PEI_CORE_FROM_SERVICES(PeiServices) CR (PeiServices, PrivateData, ServicesInUse, PEI_CORE_SIGNATURE)

// Frames the move to permanent memory depends on, in a checked host build.
// The SEC's migration returns on the copy of the caller's stack having moved
// rsp and rbp only, as every SEC does, and releases the old stack; and the
// records of the first pass are found in the copy by the stack's distance.
// The address checker breaks both: it realigns an instrumented frame and
// reaches it through a third base register (rbx), still pointing into the
// old stack after the call, and it may keep address-taken locals in frames
// of its own off the stack, which no distance moves.  The caller of the
// migration and the owner of the records are therefore left uninstrumented;
// firmware builds are unaffected.
#define FRAME_MOVED_BY_SEC __attribute__ ((no_sanitize ("address")))

// The foundation's main routine, run once per pass (pei_main.cpp).
extern "C" VOID EFIAPI PeiFoundationMain (const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                         const EFI_PEI_PPI_DESCRIPTOR *PpiList, PrivateData *OldCoreData);

// The foundation image's entry: the first pass.
extern "C" VOID EFIAPI PeiCoreEntry (const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList);

// Steps 1 and 2 of the first pass: a fresh instance with its services
// table, the services pointer stored, and the hand-off HOB in the heap.
VOID PeiCoreInitializeInstance (PrivateData *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData);

// The PPI database (ppi_database.cpp).
EFI_STATUS InternalPeiInstallPpi (PrivateData *Private, const EFI_PEI_PPI_DESCRIPTOR *PpiList, BOOLEAN Single);
EFI_STATUS InternalPeiNotifyPpi (PrivateData *Private, const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList, BOOLEAN Single);
VOID ProcessDispatchNotifyList (PrivateData *Private);
EFI_STATUS EFIAPI PeiInstallPpi (const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS EFIAPI PeiReInstallPpi (const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                   const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFI_STATUS EFIAPI PeiLocatePpi (const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
EFI_STATUS EFIAPI PeiNotifyPpi (const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);

// HOB list and boot mode (hob.cpp).
VOID PeiCoreBuildHandOffHob (PrivateData *Private, EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
EFI_STATUS PeiInstallSecHobData (PrivateData *Private, const EFI_HOB_GENERIC_HEADER *SecHobList);
EFI_STATUS EFIAPI PeiGetHobList (const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
EFI_STATUS EFIAPI PeiCreateHob (const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob);
EFI_STATUS EFIAPI PeiGetBootMode (const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
EFI_STATUS EFIAPI PeiSetBootMode (const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);

// Memory services and the move to permanent memory (memory_services.cpp,
// stack_switch.cpp).
EFI_STATUS EFIAPI PeiInstallPeiMemory (const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                       UINT64 MemoryLength);
EFI_STATUS EFIAPI PeiAllocatePages (const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI PeiFreePages (const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS EFIAPI PeiAllocatePool (const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
VOID PeiCoreRecordMemoryAllocation (PrivateData *Private, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                    EFI_MEMORY_TYPE MemoryType, const EFI_GUID *Name);
VOID PeiMemoryStackSwitch (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Private);
VOID MigrateMemoryPages (PrivateData *Private, BOOLEAN TemporaryRamMoved);
extern "C" VOID EFIAPI PeiSecondPassEntry (VOID *SecCoreData, VOID *OldCoreData);

// Status codes (status_code.cpp).
EFI_STATUS EFIAPI PeiReportStatusCodeService (const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                              EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                              const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);
VOID PeiCoreReportStatusCode (PrivateData *Private, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// Volumes, dispatch and image shadowing (dispatcher.cpp): the services of
// the table that search volumes, the boot volume's record, the dispatcher
// loop, and the foundation's own copy into memory.
EFI_STATUS EFIAPI PeiFfsFindNextVolume (const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                        EFI_PEI_FV_HANDLE *VolumeHandle);
EFI_STATUS EFIAPI PeiFfsFindNextFile (const EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                      EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiFfsFindSectionData (const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                         EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
EFI_STATUS EFIAPI PeiFfsFindFileByName (const EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                        EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiFfsGetFileInfo (EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI PeiFfsGetVolumeInfo (EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
EFI_STATUS EFIAPI PeiRegisterForShadow (EFI_PEI_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI PeiFfsFindSectionData3 (const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                          UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                          VOID **SectionData, UINT32 *AuthenticationStatus);
EFI_STATUS EFIAPI PeiFfsGetFileInfo2 (EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
VOID PeiInitializeVolumes (PrivateData *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData);
VOID PeiReinstallVolumePpis (PrivateData *Private, PrivateData *OldCoreData);
VOID PeiDispatcher (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Private);
PEI_FOUNDATION_MAIN PeiShadowFoundation (PrivateData *Private);

// The foundation's own caller id for status codes.
extern "C" const EFI_GUID gPeiCallerId;
