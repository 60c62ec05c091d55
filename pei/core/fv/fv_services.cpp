// The PEI services that search volumes, files and sections: each finds the
// volume's table record and asks the record's FV PPI.
#include "foundation/pei/services.h"
#include "pei/core/fv/fv_core.h"

namespace {

// Gets the core's private data by way of the services table pointer, for the services below whose
// signature has no PeiServices argument.
PrivateData *Core () { return PEI_CORE_FROM_SERVICES (PeiServicesTable ()); }

}  // namespace

// Matches a volume by its exact handle and returns a pointer into the table itself, not a copy. A
// NULL handle gives NULL even if a record has an empty handle, so callers need no check of their
// own.
CoreFvRecord *PeiFvRecordOf (PrivateData *Private, EFI_PEI_FV_HANDLE FvHandle) {
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if ((FvHandle != NULL) && (Private->Fv[Index].FvHandle == FvHandle)) {
      return &Private->Fv[Index];
    }
  }
  return NULL;
}

// Finds the volume an address lies in and, where volumes are nested, the innermost one. With
// volumes at 0x1000 (length 0x10000) and 0x3000 (length 0x2000), address 0x3100 lies in both, and
// the higher start 0x3000 wins. An address equal to a volume's start does not count as inside that
// volume. Gives NULL if no record holds the address.
CoreFvRecord *PeiFvHoldingVolume (PrivateData *Private, const VOID *Handle) {
  CoreFvRecord *Best = NULL;
  UINTN Address = reinterpret_cast<UINTN> (Handle);
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    CoreFvRecord &Record = Private->Fv[Index];
    UINTN Start = reinterpret_cast<UINTN> (Record.FvHeader);
    // A record without a header has to be passed over before FvLength is read through the pointer.
    if (Record.FvHeader == NULL) {
      continue;
    }
    UINT64 Length = static_cast<const EFI_FIRMWARE_VOLUME_HEADER *> (Record.FvHeader)->FvLength;
    // Testing Address > Start first keeps the subtraction from wrapping, and comparing the
    // distance with Length avoids a sum Start + Length that could overflow.
    if ((Address > Start) && (Address - Start < Length) &&
        ((Best == NULL) || (Start > reinterpret_cast<UINTN> (Best->FvHeader)))) {
      Best = &Record;
    }
  }
  return Best;
}

// Works out how many bytes of section data start at Data, from the best source to the roughest:
// the length remembered from the last section search, the section header in front of the data,
// then the rest of the file. Returns 0 if no table volume or no file in it holds the address.
UINTN PeiSectionDataLength (PrivateData *Private, const VOID *Data) {
  UINTN Known;
  if (PeiFvLastSectionLength (Data, &Known)) {
    return Known;
  }
  CoreFvRecord *Record = PeiFvHoldingVolume (Private, Data);
  FV_VOLUME Volume;
  if ((Record == NULL) || EFI_ERROR (FvVolumeOf (Record->FvHandle, &Volume))) {
    return 0;
  }
  // The file the data lies in: the last file start at or before it.
  const UINT8 *At = static_cast<const UINT8 *> (Data);
  const UINT8 *FileEnd = NULL;
  const VOID *Handle = NULL;
  // The NULL handle starts at the first file, and each turn continues from the handle the last one
  // left.
  while (!EFI_ERROR (FvFindFileByType (&Volume, EFI_FV_FILETYPE_ALL, &Handle))) {
    FV_FILE File;
    // The range is half open and covers file data alone, so an address in a file header matches no
    // file.
    if (!EFI_ERROR (FvFileOf (&Volume, Handle, &File)) && (File.Data <= At) && (At < File.Data + File.DataSize)) {
      FileEnd = File.Data + File.DataSize;
      break;
    }
  }
  if (FileEnd == NULL) {
    return 0;
  }
  // A small header right in front whose section ends inside the file.
  UINT64 Size;
  UINT32 HeaderSize;
  const UINT8 *Small = At - sizeof (EFI_COMMON_SECTION_HEADER);
  // The header size must be the small one, because a large header would not start just 4 bytes
  // before the data. A section of size 5 gives 5 - 4 = 1 data byte.
  if (FvSectionSize (Small, FileEnd - Small, &Size, &HeaderSize) && (HeaderSize == sizeof (EFI_COMMON_SECTION_HEADER))) {
    return static_cast<UINTN> (Size - HeaderSize);
  }
  // This is an upper bound: sections that follow in the same file are counted too.
  return static_cast<UINTN> (FileEnd - At);
}

// Treats Instance as an index into the volume table, so a caller counts up from 0 until
// EFI_NOT_FOUND. The output handle is cleared on that result.
EFI_STATUS EFIAPI PeiFfsFindNextVolume (const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                        EFI_PEI_FV_HANDLE *VolumeHandle) {
  if (VolumeHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  if ((Instance >= Private->FvCount) || (Private->Fv[Instance].FvHandle == NULL)) {
    *VolumeHandle = NULL;
    return EFI_NOT_FOUND;
  }
  *VolumeHandle = Private->Fv[Instance].FvHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFfsFindNextFile (const EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                      EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  CoreFvRecord *Record = PeiFvRecordOf (PEI_CORE_FROM_SERVICES (PeiServices), FvHandle);
  if ((Record == NULL) || (Record->FvPpi == NULL)) {
    return EFI_NOT_FOUND;
  }
  return Record->FvPpi->FindFileByType (Record->FvPpi, SearchType, FvHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsFindFileByName (const EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                        EFI_PEI_FILE_HANDLE *FileHandle) {
  if ((FileName == NULL) || (VolumeHandle == NULL) || (FileHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  CoreFvRecord *Record = PeiFvRecordOf (Core (), VolumeHandle);
  if ((Record == NULL) || (Record->FvPpi == NULL)) {
    return EFI_NOT_FOUND;
  }
  // VolumeHandle is this function's own copy, so whatever the PPI stores through the pointer does
  // not reach the caller's handle.
  return Record->FvPpi->FindFileByName (Record->FvPpi, FileName, &VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsGetVolumeInfo (EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo) {
  if ((VolumeHandle == NULL) || (VolumeInfo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  CoreFvRecord *Record = PeiFvRecordOf (Core (), VolumeHandle);
  // An unknown volume is an invalid parameter here, whereas the file searches above answer
  // EFI_NOT_FOUND.
  if ((Record == NULL) || (Record->FvPpi == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  return Record->FvPpi->GetVolumeInfo (Record->FvPpi, VolumeHandle, VolumeInfo);
}

EFI_STATUS EFIAPI PeiFfsFindSectionData (const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                         EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  // The caller passes no volume, so it is derived from the address of the file handle.
  CoreFvRecord *Record = PeiFvHoldingVolume (PEI_CORE_FROM_SERVICES (PeiServices), FileHandle);
  if ((Record == NULL) || (Record->FvPpi == NULL)) {
    return EFI_NOT_FOUND;
  }
  return Record->FvPpi->FindSectionByType (Record->FvPpi, SectionType, FileHandle, SectionData);
}

EFI_STATUS EFIAPI PeiFfsFindSectionData3 (const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                          UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                          VOID **SectionData, UINT32 *AuthenticationStatus) {
  CoreFvRecord *Record = PeiFvHoldingVolume (PEI_CORE_FROM_SERVICES (PeiServices), FileHandle);
  if ((Record == NULL) || (Record->FvPpi == NULL)) {
    return EFI_NOT_FOUND;
  }
  // The revision is tested before FindSectionByType2 is fetched from the PPI, so a PPI that fails
  // the test never has that member called.
  if (!PeiFvPpiHasRevision (Record->FvPpi)) {
    return EFI_UNSUPPORTED;
  }
  return Record->FvPpi->FindSectionByType2 (Record->FvPpi, SectionType, SectionInstance, FileHandle, SectionData,
                                            AuthenticationStatus);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo (EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if ((FileHandle == NULL) || (FileInfo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  CoreFvRecord *Record = PeiFvHoldingVolume (Core (), FileHandle);
  if ((Record == NULL) || (Record->FvPpi == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  return Record->FvPpi->GetFileInfo (Record->FvPpi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo2 (EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo) {
  if ((FileHandle == NULL) || (FileInfo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  CoreFvRecord *Record = PeiFvHoldingVolume (Core (), FileHandle);
  if ((Record == NULL) || (Record->FvPpi == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // GetFileInfo2 is guarded by the revision test in the same way as FindSectionByType2;
  // GetFileInfo above needs no such test.
  if (!PeiFvPpiHasRevision (Record->FvPpi)) {
    return EFI_UNSUPPORTED;
  }
  return Record->FvPpi->GetFileInfo2 (Record->FvPpi, FileHandle, FileInfo);
}
