// The firmware-volume PPI: opening, searching and describing volumes of
// one file-system format.  It is installed under the format's GUID.
#pragma once

#include "pi/pei_services.h"

struct EFI_PEI_FIRMWARE_VOLUME_PPI;

typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_PROCESS_FV) (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer,
                                                   UINTN BufferSize, EFI_PEI_FV_HANDLE *FvHandle);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_FILE_TYPE) (const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                       EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                                       EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_FILE_NAME) (const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                       const EFI_GUID *FileName, EFI_PEI_FV_HANDLE *FvHandle,
                                                       EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_GET_FILE_INFO) (const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_GET_FILE_INFO2) (const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                       EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_GET_INFO) (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FV_HANDLE FvHandle,
                                                 EFI_FV_INFO *VolumeInfo);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_SECTION) (const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                     EFI_SECTION_TYPE SearchType, EFI_PEI_FILE_HANDLE FileHandle,
                                                     VOID **SectionData);
typedef EFI_STATUS (EFIAPI *EFI_PEI_FV_FIND_SECTION2) (const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                                      EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                      UINT32 *AuthenticationStatus);

#define EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE SIGNATURE_32 ('P', 'F', 'V', 'P')
#define EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION  0x00010030

struct EFI_PEI_FIRMWARE_VOLUME_PPI {
  EFI_PEI_FV_PROCESS_FV ProcessVolume;
  EFI_PEI_FV_FIND_FILE_TYPE FindFileByType;
  EFI_PEI_FV_FIND_FILE_NAME FindFileByName;
  EFI_PEI_FV_GET_FILE_INFO GetFileInfo;
  EFI_PEI_FV_GET_INFO GetVolumeInfo;
  EFI_PEI_FV_FIND_SECTION FindSectionByType;
  EFI_PEI_FV_GET_FILE_INFO2 GetFileInfo2;
  EFI_PEI_FV_FIND_SECTION2 FindSectionByType2;
  UINT32 Signature;
  UINT32 Revision;
};

static_assert (sizeof (EFI_PEI_FIRMWARE_VOLUME_PPI) == 72);
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_PPI, FindSectionByType2) == 56);
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_PPI, Signature) == 64);
static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_PPI, Revision) == 68);
