// The foundation's two firmware-volume PPIs, one per file-system format,
// over the same members.  Handles are addresses: a volume's handle is its
// header, a file's handle its file header.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/pei/services.h"
#include "pei/core/fv/fv_core.h"

namespace {

// The section the last search found, so that the length of its data can be
// told to callers that get only its address through the PPI.
const VOID *mLastSectionData = NULL;
// Excludes the section's own header, and means something only for the address in mLastSectionData.
// FindSectionByType2 writes the two together after a successful search; a failed one leaves the
// earlier pair standing.
UINT64 mLastSectionLength = 0;

PrivateData *Core () { return PEI_CORE_FROM_SERVICES (PeiServicesTable ()); }

VOID ReportLargeFile (const EFI_FFS_FILE_HEADER *Header) {
  DEBUG ((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &Header->Name));
}

// Nothing is copied: the handle is Buffer itself, so the volume must stay where it is for as long
// as the handle is in use. *FvHandle is written only on success, and a null Buffer counts as a
// corrupted volume, not as an invalid parameter.
EFI_STATUS EFIAPI ProcessVolume (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer, UINTN BufferSize,
                                 EFI_PEI_FV_HANDLE *FvHandle) {
  (VOID) PEI_FW_VOL_FROM_FV_PPI (This);
  ASSERT_AS (FvHandle != NULL, "FvHandle != ((void *) 0)");
  // Still needed where the assertion does not stop execution.
  if (FvHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The volume comes from flash or from another module: it is checked
  // whole here, so that every later search can trust its header.
  FV_VOLUME Volume;
  if ((Buffer == NULL) || EFI_ERROR (FvCheckVolume (Buffer, BufferSize, &Volume))) {
    return EFI_VOLUME_CORRUPTED;
  }
  *FvHandle = (EFI_PEI_FV_HANDLE) Buffer;
  return EFI_SUCCESS;
}

// *FileHandle is both input and result: the search gets the caller's value as its position and the
// file found replaces it. A walk starts with NULL and passes each result back in. Failure resets
// it to NULL, so a loop must stop at the first error or it would begin again.
EFI_STATUS EFIAPI FindFileByType (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_FV_FILETYPE SearchType,
                                  EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  (VOID) PEI_FW_VOL_FROM_FV_PPI (This);
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  FV_VOLUME Volume;
  const VOID *File = *FileHandle;
  if (EFI_ERROR (FvVolumeOf (FvHandle, &Volume)) || EFI_ERROR (FvFindFileByType (&Volume, SearchType, &File))) {
    *FileHandle = NULL;
    return EFI_NOT_FOUND;
  }
  *FileHandle = (EFI_PEI_FILE_HANDLE) File;
  return EFI_SUCCESS;
}

// Searches one volume by name.
EFI_STATUS FindByNameIn (EFI_PEI_FV_HANDLE FvHandle, const EFI_GUID *FileName, EFI_PEI_FILE_HANDLE *FileHandle) {
  FV_VOLUME Volume;
  const VOID *File = NULL;
  // The order matters: FvVolumeOf fills Volume, which the name search then reads.
  if (EFI_ERROR (FvVolumeOf (FvHandle, &Volume)) || EFI_ERROR (FvFindFileByName (&Volume, FileName, &File))) {
    *FileHandle = NULL;
    return EFI_NOT_FOUND;
  }
  *FileHandle = (EFI_PEI_FILE_HANDLE) File;
  return EFI_SUCCESS;
}

// A non-null *FvHandle confines the search to that volume. With NULL the table is walked, the
// first match wins, and *FvHandle receives the volume that holds it; if nothing matches it stays
// NULL.
EFI_STATUS EFIAPI FindFileByName (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, const EFI_GUID *FileName,
                                  EFI_PEI_FV_HANDLE *FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  (VOID) PEI_FW_VOL_FROM_FV_PPI (This);
  if ((FileName == NULL) || (FvHandle == NULL) || (FileHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (*FvHandle != NULL) {
    return FindByNameIn (*FvHandle, FileName, FileHandle);
  }
  // Every volume of the table that a PPI understands, in table order.
  PrivateData *Private = Core ();
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].FvPpi == NULL) {
      continue;
    }
    if (!EFI_ERROR (FindByNameIn (Private->Fv[Index].FvHandle, FileName, FileHandle))) {
      *FvHandle = Private->Fv[Index].FvHandle;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The file at FileHandle in the table volume that holds it, in a state
// whose data can be used.
EFI_STATUS UsableFile (EFI_PEI_FILE_HANDLE FileHandle, CoreFvRecord **Record, FV_VOLUME *Volume, FV_FILE *File) {
  *Record = PeiFvHoldingVolume (Core (), FileHandle);
  // Record is tested first because the next operand dereferences it. A file outside the volumes of
  // the core's table is refused here, even if its header is sound.
  if ((*Record == NULL) || EFI_ERROR (FvVolumeOf ((*Record)->FvHandle, Volume)) ||
      EFI_ERROR (FvFileOf (Volume, FileHandle, File))) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FFS_FILE_STATE State = FvFileState (Volume, File->Header);
  // A file marked for update is still the current one until its replacement is complete, so its
  // data remains usable.
  if ((State != EFI_FILE_DATA_VALID) && (State != EFI_FILE_MARKED_FOR_UPDATE)) {
    return EFI_INVALID_PARAMETER;
  }
  // The format is judged by the volume holding the file, not by the PPI that was called, since
  // both PPIs share these functions.
  if (File->IsLarge && !Volume->IsFfs3) {
    ReportLargeFile (File->Header);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// FileInfo is left untouched on every error. On success Buffer points at the data inside the
// volume, not at a copy, so it is valid only while the volume stays in place.
EFI_STATUS EFIAPI GetFileInfo2 (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                EFI_FV_FILE_INFO2 *FileInfo) {
  (VOID) PEI_FW_VOL_FROM_FV_PPI (This);
  if ((FileHandle == NULL) || (FileInfo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  CoreFvRecord *Record;
  FV_VOLUME Volume;
  FV_FILE File;
  EFI_STATUS Status = UsableFile (FileHandle, &Record, &Volume, &File);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  MemZero (FileInfo, sizeof (*FileInfo));
  GuidCopy (&FileInfo->FileName, &File.Header->Name);
  FileInfo->FileType = File.Header->Type;
  FileInfo->FileAttributes = FvFileAttributes (File.Header->Attributes, Volume.Header->Attributes);
  FileInfo->Buffer = const_cast<UINT8 *> (File.Data);
  FileInfo->BufferSize = (UINT32) File.DataSize;
  // A file has no status of its own here; it takes that of the volume's record.
  FileInfo->AuthenticationStatus = Record->AuthenticationStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetFileInfo (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_FV_FILE_INFO *FileInfo) {
  if (FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FV_FILE_INFO2 Info2;
  EFI_STATUS Status = GetFileInfo2 (This, FileHandle, &Info2);
  if (!EFI_ERROR (Status)) {
    // Relies on EFI_FV_FILE_INFO having the same layout as the start of EFI_FV_FILE_INFO2.
    MemCopy (FileInfo, &Info2, sizeof (*FileInfo));
    // The copy above also filled Pad2 with whatever Info2 holds at those offsets; clearing it
    // keeps that from the caller.
    FileInfo->Pad2[0] = FileInfo->Pad2[1] = FileInfo->Pad2[2] = FileInfo->Pad2[3] = 0;
  }
  return Status;
}

EFI_STATUS EFIAPI GetVolumeInfo (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FV_HANDLE FvHandle,
                                 EFI_FV_INFO *VolumeInfo) {
  (VOID) PEI_FW_VOL_FROM_FV_PPI (This);
  if ((FvHandle == NULL) || (VolumeInfo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  FV_VOLUME Volume;
  if (EFI_ERROR (FvVolumeOf (FvHandle, &Volume))) {
    return EFI_INVALID_PARAMETER;
  }
  // This is also what a volume without a name reports: FvName stays all zero.
  MemZero (VolumeInfo, sizeof (*VolumeInfo));
  VolumeInfo->FvAttributes = Volume.Header->Attributes;
  GuidCopy (&VolumeInfo->FvFormat, &Volume.Header->FileSystemGuid);
  VolumeInfo->FvStart = FvHandle;
  VolumeInfo->FvSize = Volume.Length;
  if (Volume.Name != NULL) {
    GuidCopy (&VolumeInfo->FvName, Volume.Name);
  }
  return EFI_SUCCESS;
}

// Whatever is refused before the search, null arguments included, gives EFI_NOT_FOUND, where
// GetFileInfo2 answers EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI FindSectionByType2 (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                      UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                      UINT32 *AuthenticationStatus) {
  (VOID) PEI_FW_VOL_FROM_FV_PPI (This);
  if ((SectionData == NULL) || (FileHandle == NULL)) {
    return EFI_NOT_FOUND;
  }
  PrivateData *Private = Core ();
  CoreFvRecord *Record = PeiFvHoldingVolume (Private, FileHandle);
  FV_VOLUME Volume;
  FV_FILE File;
  if ((Record == NULL) || EFI_ERROR (FvVolumeOf (Record->FvHandle, &Volume)) ||
      EFI_ERROR (FvFileOf (&Volume, FileHandle, &File))) {
    return EFI_NOT_FOUND;
  }
  if (File.IsLarge && !Volume.IsFfs3) {
    ReportLargeFile (File.Header);
    return EFI_NOT_FOUND;
  }
  FV_SECTION_SEARCH Search = {};
  Search.Type = SearchType;
  // Instances count from 0 through nested sections too. With raw B1, then a compression section
  // holding raw B2, instance 1 passes B1, drops to 0, and matches B2 inside the decoded output.
  Search.Instance = SearchInstance;
  Search.IsFfs3 = Volume.IsFfs3;
  // The cache belongs to the core, so a later search of the same encapsulation, recognised by its
  // address, can reuse the decoded output.
  Search.Cache = &Private->SectionCache;
  Search.Decode = PeiFvDecodeSection;
  Search.DecodeContext = Private;
  // FvFindSection refuses a null status pointer, while callers here may pass one, so a local takes
  // the result.
  UINT32 Authentication = 0;
  EFI_STATUS Status = FvFindSection (&Search, File.Data, File.DataSize, SectionData, &Authentication);
  if (!EFI_ERROR (Status)) {
    mLastSectionData = *SectionData;
    mLastSectionLength = Search.FoundLength;
    // The volume's status is merged with what the encapsulations around the section added.
    if (AuthenticationStatus != NULL) {
      *AuthenticationStatus = Record->AuthenticationStatus | Authentication;
    }
  }
  return Status;
}

EFI_STATUS EFIAPI FindSectionByType (const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                     EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  // Required by the call but dropped: callers of this form do not learn the status.
  UINT32 AuthenticationStatus;
  return FindSectionByType2 (This, SearchType, 0, FileHandle, SectionData, &AuthenticationStatus);
}

// The initialisers are positional and must follow the member order of the PPI structure. Only the
// flag differs between the two instances, and none of the functions above reads it.
PEI_FW_VOL_INSTANCE mFfs2FvPpi = {
    PEI_FW_VOL_SIGNATURE,
    FALSE,
    {ProcessVolume, FindFileByType, FindFileByName, GetFileInfo, GetVolumeInfo, FindSectionByType, GetFileInfo2,
     FindSectionByType2, EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE, EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION}};

PEI_FW_VOL_INSTANCE mFfs3FvPpi = {
    PEI_FW_VOL_SIGNATURE,
    TRUE,
    {ProcessVolume, FindFileByType, FindFileByName, GetFileInfo, GetVolumeInfo, FindSectionByType, GetFileInfo2,
     FindSectionByType2, EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE, EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION}};

}  // namespace

// Published under the file-system GUID, so the format GUID in a volume's header is enough to
// locate its PPI. The terminate flag makes each descriptor a list of one, which can be installed
// separately.
EFI_PEI_PPI_DESCRIPTOR mPeiFfs2FvPpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiFirmwareFileSystem2Guid, &mFfs2FvPpi.Fv};
EFI_PEI_PPI_DESCRIPTOR mPeiFfs3FvPpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiFirmwareFileSystem3Guid, &mFfs3FvPpi.Fv};

// Ask directly after the search: once another section has been found, the earlier address gives
// FALSE. *Length is not written in that case.
BOOLEAN PeiFvLastSectionLength (const VOID *Data, UINTN *Length) {
  // Without the null test, NULL would match the initial mLastSectionData and report a length of 0.
  if ((Data == NULL) || (Data != mLastSectionData)) {
    return FALSE;
  }
  *Length = static_cast<UINTN> (mLastSectionLength);
  return TRUE;
}

// The revision must be equal, so a higher one is refused as well as a lower one.
BOOLEAN PeiFvPpiHasRevision (const EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi) {
  return (FvPpi != NULL) && (FvPpi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE) &&
         (FvPpi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION);
}
