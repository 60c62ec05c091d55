// The firmware-volume protocol of the DXE phase: files and sections of a
// volume by name.  Only ReadSection is used here; the rest is declared for
// the layout.
#pragma once

#include "uefi/types.h"

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef UINT8 EFI_SECTION_TYPE_DXE;
typedef UINT64 EFI_FV_ATTRIBUTES;

typedef EFI_STATUS (EFIAPI *EFI_FV_GET_ATTRIBUTES) (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                    EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_ATTRIBUTES) (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                    EFI_FV_ATTRIBUTES *FvAttributes);
// Buffer itself may be NULL to learn only the size, type and attributes. If it points to a NULL
// pointer, the service allocates the buffer; these are two different cases.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_FILE) (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                               VOID **Buffer, UINTN *BufferSize, UINT8 *FoundType,
                                               UINT32 *FileAttributes, UINT32 *AuthenticationStatus);
// *Buffer NULL: the service allocates pool for the section's contents,
// which the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_SECTION) (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                                  EFI_SECTION_TYPE_DXE SectionType, UINTN SectionInstance,
                                                  VOID **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus);
typedef EFI_STATUS (EFIAPI *EFI_FV_WRITE_FILE) (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                                UINT32 WritePolicy, VOID *FileData);
// Key carries the search position between calls: supply KeySize bytes, zeroed before the first
// call and left untouched afterwards. FileType is also an input, the type to look for, and is
// overwritten with the type found, so reset it before each call when searching for all types.
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_NEXT_FILE) (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                                   UINT8 *FileType, EFI_GUID *NameGuid, UINT32 *Attributes,
                                                   UINTN *Size);
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_INFO) (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                              UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_INFO) (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                              UINTN BufferSize, const VOID *Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Size in bytes of the Key buffer for GetNextFile. It differs between drivers, so allocate from
  // this value.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert (sizeof (EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
// Six pointers take 48 bytes and KeySize ends at 52; the handle needs 8-byte alignment, so four
// padding bytes bring it to 56. Packing this structure would move it and both info calls.
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
// gEfiFirmwareVolume2ProtocolGuid is in uefi/guids.h.
