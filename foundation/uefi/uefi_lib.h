// The helper layer every DXE image and application links over the UEFI
// services: the global table pointers set at image entry, pool and page
// wrappers, task-priority locks, protocol-notify events, configuration-table
// and HOB lookup, variables, the configuration database, languages and
// status codes.
#pragma once

#include "uefi/uefi.h"
#include "protocol/device_path_utilities.h"
#include "protocol/pcd.h"
#include "protocol/status_code.h"

struct EFI_DXE_SERVICES;

// Per-image globals, set by LibraryStart before the image's own code runs.
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern EFI_DXE_SERVICES *gDS;  // NULL on a platform without it; see DxeServicesGet

// The firmware's device-path utilities, located by LibraryStart (required).
extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities;

// Start-up of every DXE image and application: caches the image handle and
// the boot and runtime services, locates the device-path utilities.  A
// missing one is an assertion.  The PI tables are not required, so an image
// that never uses them starts on a UEFI-only platform: the HOB list is found
// on first use, the DXE services table looked for without an assertion.
VOID LibraryStart (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Pool (boot-services data) and pages.  Allocation failures give NULL; a
// failing free is an assertion.
VOID *PoolAlloc (UINTN AllocationSize);
VOID *PoolAllocZeroed (UINTN AllocationSize);
VOID *PoolAllocCopy (UINTN AllocationSize, const VOID *Buffer);
// A new zeroed block of NewSize holding the first min (OldSize, NewSize)
// bytes of OldBuffer, which is then freed.  NULL (OldBuffer kept) on failure.
VOID *PoolRealloc (UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID PoolFree (VOID *Buffer);
VOID *PagesAlloc (UINTN Pages);
VOID PagesFree (VOID *Buffer, UINTN Pages);

// Configuration tables and the HOB list.
EFI_STATUS ConfigTableFind (const EFI_GUID *TableGuid, VOID **Table);
VOID *HobListGet (VOID);
// The DXE services table (gDS, looked for again when start-up did not find
// it); missing is an assertion.
EFI_DXE_SERVICES *DxeServicesGet (VOID);
// The first GUID-extension HOB named Guid at or after HobStart, or NULL.  A
// HOB shorter than its header ends the walk.
VOID *HobNextGuid (const EFI_GUID *Guid, const VOID *HobStart);

// The configuration database, located on first use (required).
PCD_PROTOCOL *PcdProtocolGet (VOID);
UINT16 LibPcdGet16 (UINTN TokenNumber);
UINT32 LibPcdGet32 (UINTN TokenNumber);
UINT64 LibPcdGet64 (UINTN TokenNumber);
BOOLEAN LibPcdGetBool (UINTN TokenNumber);
EFI_STATUS LibPcdSet32 (UINTN TokenNumber, UINT32 Value);

// Whether the guest runs with SEV memory encryption, for DXE images that
// program DMA.  Decided at the first call of each image (from the
// encryption-mask token, else the processor) and remembered.
BOOLEAN SevStatusProbe (VOID);
// The same probe under the name the configuration drivers call it by.
inline BOOLEAN MemEncryptSevProbe (VOID) { return SevStatusProbe (); }

// Task-priority locks: the TPL is the only exclusion there is.
enum : UINTN {
  EfiLockUninitialized = 0,
  EfiLockReleased = 1,
  EfiLockAcquired = 2,
};

struct TPL_LOCK {
  EFI_TPL Tpl;       // raised to while held
  EFI_TPL OwnerTpl;  // the holder's TPL before
  UINTN Lock;
};

// A released lock at the given level, for its owner to set up.
#define TPL_LOCK_INIT(Level) {(Level), TPL_APPLICATION, EfiLockReleased}

VOID LockAcquire (TPL_LOCK *Lock);
// EFI_ACCESS_DENIED, without touching the TPL, when the lock is held.
EFI_STATUS LockTryAcquire (TPL_LOCK *Lock);
VOID LockRelease (TPL_LOCK *Lock);

// Holds a lock for the life of a scope.
class TPL_LOCK_GUARD {
 public:
  explicit TPL_LOCK_GUARD (TPL_LOCK *Lock) : Held (Lock) { LockAcquire (Held); }
  ~TPL_LOCK_GUARD () { LockRelease (Held); }
  TPL_LOCK_GUARD (const TPL_LOCK_GUARD &) = delete;
  TPL_LOCK_GUARD &operator= (const TPL_LOCK_GUARD &) = delete;

 private:
  TPL_LOCK *Held;
};

// A notify-signal event registered for installations of Protocol and
// signalled once at once, so interfaces installed before are seen too.
EFI_EVENT ProtocolNotifyEventCreate (const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID *NotifyContext, VOID **Registration);
VOID EFIAPI EventNotifyNoop (EFI_EVENT Event, VOID *Context);

// Variables.  The value is a new pool buffer the caller frees.
EFI_STATUS VariableReadAlloc (const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);
EFI_STATUS GlobalVariableReadAlloc (const CHAR16 *Name, VOID **Value, UINTN *Size);
// SetVariable; a failure is also reported as an error status code carrying
// the vendor GUID, the sizes, the status, the attributes, the name and the
// data (cut to what one status-code record holds).
//
// Every status-code listener (debug port, memory log) sees that data: never
// use this for a variable that holds a secret (keys, passwords, CHAP or TLS
// secrets); call SetVariable itself and report without the data.
EFI_STATUS VariableSetReportOnError (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                     const VOID *Data);
inline EFI_STATUS VariableWriteReported (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                         const VOID *Data) {
  return VariableSetReportOnError (Name, Guid, Attributes, DataSize, Data);
}

// The best of SupportedLanguages for the wanted languages that follow, up
// to a NULL: a new pool string, or NULL.  Iso639Language (TRUE or FALSE; a
// full word, since it comes right before the variable arguments) selects
// three-letter codes run together; otherwise RFC 4646 codes separated by ";".
CHAR8 *EFIAPI LanguageBestMatch (const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);

// Status codes.
// The most extended data one status-code header describes.
#define STATUS_CODE_DATA_MAX (MAX_UINT16 - sizeof (EFI_STATUS_CODE_DATA))
BOOLEAN StatusCodeEnabled (EFI_STATUS_CODE_TYPE Type);
EFI_STATUS StatusCodeReportCore (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                 const EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);
EFI_STATUS StatusCodeReportEx (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                               const EFI_GUID *CallerId, const EFI_GUID *ExtendedDataGuid, const VOID *ExtendedData,
                               UINTN ExtendedDataSize);
EFI_STATUS StatusCodeReport (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
VOID BootLoadFailureReport (EFI_STATUS_CODE_VALUE ErrorCode, EFI_STATUS FailureStatus);
inline VOID BootFailureReport (EFI_STATUS_CODE_VALUE ErrorCode, EFI_STATUS FailureStatus) {
  BootLoadFailureReport (ErrorCode, FailureStatus);
}

// The image's own file name GUID, its caller id in status codes.  Every
// image that reports status codes defines it.
extern "C" const EFI_GUID gImageFileGuid;

// Writes a text to the system table's console output.
EFI_STATUS ConsoleMessagePrint (const CHAR16 *Text);
