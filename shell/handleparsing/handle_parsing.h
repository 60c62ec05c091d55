// The shell's view of the handle database: small stable handle numbers,
// handle relations from the open-protocol records, handle lists by
// protocol, protocol names both ways (the fixed tables and names registered
// at run time), protocol dumps and drivers' own names.
//
// Lists and texts returned here are pool memory the caller frees, except
// where a routine says otherwise.
#pragma once

#include "protocol/hii_database.h"
#include "uefi/uefi.h"

// Relation bits of CollectHandleRelations.
#define HANDLE_REL_IMAGE                0x002
#define HANDLE_REL_DRIVER_BINDING       0x004
#define HANDLE_REL_DEVICE_DRIVER        0x008
#define HANDLE_REL_BUS_DRIVER           0x010
#define HANDLE_REL_DRIVER_CONFIGURATION 0x020
#define HANDLE_REL_DRIVER_DIAGNOSTICS   0x040
#define HANDLE_REL_COMPONENT_NAME       0x080
#define HANDLE_REL_DEVICE               0x100
#define HANDLE_REL_PARENT               0x200
#define HANDLE_REL_CONTROLLER           0x400
#define HANDLE_REL_CHILD                0x800

// The package list of the library's names and texts.
inline constexpr EFI_GUID HandleParsingPackageListGuid = {
    0xB2E6F3A1, 0x53C4, 0x4E7D, {0x9A, 0x60, 0x2F, 0x8B, 0x1D, 0x4C, 0x73, 0x95}};

extern EFI_HII_HANDLE mHandleParsingHiiHandle;

// Adds the library's string package once.
VOID HandleParsingHiiInit (VOID);
// Removes it again (the shell's clean-up) and forgets the handle numbers
// and registered names, so a new shell instance starts afresh.
VOID HandleParsingCleanUp (VOID);

// Handle numbers: assigned in database order on first use, never reused.
UINTN HandleIndexOf (EFI_HANDLE Handle);
EFI_HANDLE HandleAtIndex (UINTN Index);

EFI_STATUS CollectHandleRelations (EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                   EFI_HANDLE **HandleBuffer, UINTN **HandleType);
// A command that only reads the handle database may bracket its work with
// these: relation queries between them answer from one snapshot of the open
// records (the same answers, without a walk of every handle per query).
// Nested pairs share the outer snapshot.  The switch turns the snapshot
// off, for comparing the two.
VOID HandleRelationsIndexBegin (VOID);
VOID HandleRelationsIndexEnd (VOID);
extern BOOLEAN gHandleRelationsIndexAllowed;
// MatchingHandleBuffer may be NULL to count only; the buffer ends with NULL.
EFI_STATUS HandlesByRelation (EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                              UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer);
EFI_STATUS ChildControllerHandles (EFI_HANDLE ControllerHandle, UINTN *Count, EFI_HANDLE **Buffer);
// NULL-terminated arrays, NULL on failure.
EFI_HANDLE *HandlesWithProtocol (const EFI_GUID *Guid);
EFI_HANDLE *HandlesWithProtocols (const EFI_GUID **GuidList);

EFI_STATUS KnownProtocolGuids (EFI_GUID *Guids, UINTN *Count);
CHAR16 *GuidToProtocolName (const EFI_GUID *Guid, const CHAR8 *Language);
// *Guid points into the table row (not a copy).
EFI_STATUS ProtocolNameToGuid (const CHAR16 *Name, const CHAR8 *Language, EFI_GUID **Guid);
CHAR16 *ProtocolInfoDump (EFI_HANDLE Handle, const EFI_GUID *Guid, BOOLEAN Verbose);
EFI_STATUS RegisterGuidName (const EFI_GUID *Guid, const CHAR16 *Name);
// Serves the shell protocol's GetDeviceName, RegisterGuidName, GetGuidName
// and GetGuidFromName from the relations and tables above.
VOID ShellGuidNamesConnect (VOID);
// The driver's own name (owned by the driver), or NULL.
CHAR16 *HandleDisplayName (EFI_HANDLE Handle, const CHAR8 *Language);
CHAR8 *DriverBestLanguage (const CHAR8 *SupportedLanguages, const CHAR8 *Language);
