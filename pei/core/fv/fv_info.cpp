// The volume table: the boot volume, volumes announced through the FV-info
// PPIs (kept pending while no FV PPI knows their format), and volumes
// inside firmware-volume image files, each with its HOBs.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/services.h"
#include "pei/core/fv/fv_core.h"

namespace {

// Volume table and pending records are single pool blocks.
constexpr UINTN kPoolBlockMax = 0xFFF0;
// Slots added to the pending list each time it is full.
constexpr UINTN kPendingGrowthStep = 8;

// Volumes inside volume images inside volumes...: each level is opened
// from within the one above it, on the small temporary stack.
constexpr UINTN kMaxVolumeNesting = 8;
// Number of ProcessFvFile calls now working on sections. An announcement made by one call can lead
// through FvInfoPpiNotify and AddVolume into the next.
UINTN mVolumeNesting = 0;

// PEI services are passed as the address of the table pointer inside Private, which is how
// PEI_CORE_FROM_SERVICES can get back to Private in the callbacks below.
const EFI_PEI_SERVICES **ServicesOf (PrivateData *Private) {
  return (const EFI_PEI_SERVICES **) &Private->ServicesInUse;
}

// Grows a pool-block array of Count records of Size bytes by Step; the old
// block stays (PEI pool is never given back).  FALSE when it cannot grow.
BOOLEAN Grow (VOID **Array, UINTN *MaxCount, UINTN Count, UINTN Size, UINTN Step) {
  UINTN NewMax = *MaxCount + Step;
  // PEI pool blocks are HOBs, whose length field has 16 bits, so the whole array must stay below
  // that. Records of 40 bytes, for example, could number at most 1638 (65520 / 40).
  if (NewMax * Size > kPoolBlockMax) {
    ASSERT_AS (FALSE, "TempPtr != ((void *) 0)");
    return FALSE;
  }
  VOID *TempPtr = PeiPoolAllocZeroed (NewMax * Size);
  ASSERT_AS (TempPtr != NULL, "TempPtr != ((void *) 0)");
  // Array and MaxCount are untouched on failure, so the caller's table remains usable at its old
  // size.
  if (TempPtr == NULL) {
    return FALSE;
  }
  if (*Array != NULL) {
    // Only the records in use are copied; the added slots stay zeroed. Pointers into the old block
    // still read old data but no longer reach the live table, so callers must take them afresh.
    MemCopy (TempPtr, *Array, Count * Size);
  }
  *Array = TempPtr;
  *MaxCount = NewMax;
  return TRUE;
}

// Both callbacks are declared ahead because the notify list and FvInfoPpiNotify refer to them
// before their bodies.
EFI_STATUS EFIAPI FvInfoPpiNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                   VOID *Ppi);
EFI_STATUS EFIAPI PendingFormatNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                       VOID *Ppi);

// One callback serves both forms of announcement and tells them apart by the GUID of the
// descriptor it is called with. The terminate flag belongs on the last entry only, as it ends the
// list.
EFI_PEI_NOTIFY_DESCRIPTOR mFvInfoPpiNotifyList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gEfiPeiFirmwareVolumeInfoPpiGuid, FvInfoPpiNotify},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     &gEfiPeiFirmwareVolumeInfo2PpiGuid, FvInfoPpiNotify},
};

// Opens the volume-image files of a new volume whose dependency expression
// holds (or that have none).
VOID OpenVolumeImageFiles (PrivateData *Private, UINTN FvIndex) {
  CoreFvRecord *Record = &Private->Fv[FvIndex];
  // Cursor of the file search: NULL begins at the first file, and each handle found is handed back
  // to continue behind it.
  EFI_PEI_FILE_HANDLE File = NULL;
  for (;;) {
    Record = &Private->Fv[FvIndex];  // opening a file may grow the table
    if (EFI_ERROR (Record->FvPpi->FindFileByType (Record->FvPpi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                                  Record->FvHandle, &File))) {
      return;
    }
    VOID *Depex = NULL;
    UINT32 Authentication;
    EFI_STATUS Status = Record->FvPpi->FindSectionByType2 (Record->FvPpi, EFI_SECTION_PEI_DEPEX, 0, File, &Depex,
                                                           &Authentication);
    // A file without a dependency expression makes this search fail, and is then opened without a
    // condition.
    if (!EFI_ERROR (Status)) {
      // The length must be asked for right after the search, since it is known best for the
      // section found last. A file whose expression does not hold is passed over and the walk goes
      // on.
      if (!EvaluatePeiDepex (Private, Depex, PeiSectionDataLength (Private, Depex))) {
        continue;
      }
    }
    DEBUG ((DEBUG_INFO, "Found firmware volume Image File %p in FV[%d] %p\n", File, (UINT32) FvIndex,
            Record->FvHandle));
    (VOID) ProcessFvFile (Private, Record, File);  // a volume that fails to open is left out
  }
}

// Appends a table record for a volume its FV PPI has opened.
VOID AddVolume (PrivateData *Private, VOID *FvInfo, EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi, EFI_PEI_FV_HANDLE FvHandle,
                UINT32 AuthenticationStatus) {
  // When the table cannot grow, the volume is left out and its image files are not opened. The
  // callers are not told.
  if (Private->FvCount >= Private->MaxFvCount) {
    VOID *Array = Private->Fv;
    if (!Grow (&Array, &Private->MaxFvCount, Private->FvCount, sizeof (CoreFvRecord), FV_GROWTH_STEP)) {
      return;
    }
    Private->Fv = static_cast<CoreFvRecord *> (Array);
  }
  UINTN Index = Private->FvCount;
  // This reference is good only until OpenVolumeImageFiles, which can lead back here and move the
  // table.
  CoreFvRecord &Record = Private->Fv[Index];
  MemZero (&Record, sizeof (Record));
  Record.FvHeader = FvInfo;
  Record.FvPpi = FvPpi;
  Record.FvHandle = FvHandle;
  Record.AuthenticationStatus = AuthenticationStatus;
  DEBUG ((DEBUG_INFO, "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n", (UINT32) Index,
          FvInfo, (UINT32) static_cast<const EFI_FIRMWARE_VOLUME_HEADER *> (FvInfo)->FvLength, FvHandle));
  // The record must count before its image files are opened: nested volumes then take the
  // following entries, and ProcessFvFile can find this one again by its handle. If volume 2 holds
  // two images and the first of these holds one more, they become 3, 4 (the innermost) and 5.
  Private->FvCount++;
  OpenVolumeImageFiles (Private, Index);
}

EFI_STATUS EFIAPI FvInfoPpiNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                   VOID *Ppi) {
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info;
  // The older form of the PPI is shorter and has no authentication status. Zeroing first gives
  // such an announcement status 0, and copying by the form's own size avoids reading past its end.
  MemZero (&Info, sizeof (Info));
  if (CompareGuid (NotifyDescriptor->Guid, &gEfiPeiFirmwareVolumeInfo2PpiGuid)) {
    MemCopy (&Info, Ppi, sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI));
  } else {
    MemCopy (&Info, Ppi, sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  }
  // The announcement must at least hold a volume header to be looked at.
  if ((Info.FvInfo == NULL) || (Info.FvInfoSize < sizeof (EFI_FIRMWARE_VOLUME_HEADER))) {
    DEBUG ((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return EFI_VOLUME_CORRUPTED;
  }
  // Only for FFS2 is the announced format compared with the header's own GUID. Other formats are
  // left to the PPI that handles them.
  if (CompareGuid (&Info.FvFormat, &gEfiFirmwareFileSystem2Guid)) {
    BOOLEAN Matches =
        CompareGuid (&static_cast<const EFI_FIRMWARE_VOLUME_HEADER *> (Info.FvInfo)->FileSystemGuid, &Info.FvFormat);
    ASSERT (Matches);
    if (!Matches) {
      return EFI_VOLUME_CORRUPTED;
    }
  }

  VOID *Found = NULL;
  // An FV PPI is installed under the GUID of the format it reads, so the announced format is the
  // key to look it up.
  if (EFI_ERROR (PeiLocatePpi ((const EFI_PEI_SERVICES **) PeiServices, &Info.FvFormat, 0, NULL, &Found))) {
    DEBUG ((DEBUG_ERROR, "Fail to process FV %p because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!\n",
            Info.FvInfo));
    // The announcement is kept until a PPI for its format appears; PendingFormatNotify then takes
    // it up.
    if (Private->PendingFvFormatCount >= Private->MaxPendingFvFormatCount) {
      VOID *Array = Private->PendingFvFormats;
      if (!Grow (&Array, &Private->MaxPendingFvFormatCount, Private->PendingFvFormatCount,
                 sizeof (PENDING_FV_FORMAT_RECORD), kPendingGrowthStep)) {
        return EFI_OUT_OF_RESOURCES;
      }
      Private->PendingFvFormats = static_cast<PENDING_FV_FORMAT_RECORD *> (Array);
    }
    PENDING_FV_FORMAT_RECORD &Pending = Private->PendingFvFormats[Private->PendingFvFormatCount++];
    // Info is on this call's stack, while the record and the descriptor in it must outlive the
    // call. The fields are filled before the descriptor is registered.
    GuidCopy (&Pending.FvFormat, &Info.FvFormat);
    Pending.FvInfo = Info.FvInfo;
    Pending.FvInfoSize = Info.FvInfoSize;
    Pending.AuthenticationStatus = Info.AuthenticationStatus;
    Pending.NotifyDescriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Pending.NotifyDescriptor.Guid = &Pending.FvFormat;
    Pending.NotifyDescriptor.Notify = PendingFormatNotify;
    EFI_STATUS Status = InternalPeiNotifyPpi (Private, &Pending.NotifyDescriptor, FALSE);
    ASSERT_EFI_ERROR (Status);
    // Success here means the announcement was accepted, not that the volume is open.
    return EFI_SUCCESS;
  }

  auto *FvPpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *> (Found);
  EFI_PEI_FV_HANDLE FvHandle = NULL;
  // The handle returned, not the announced address, identifies the volume in the duplicate check
  // below.
  EFI_STATUS Status = FvPpi->ProcessVolume (FvPpi, Info.FvInfo, Info.FvInfoSize, &FvHandle);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n"));
    return Status;
  }
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].FvHandle != FvHandle) {
      continue;
    }
    // Only the newer form carries a status, so a repeat in the older form must not overwrite a
    // recorded one with its 0. A record with status 2 keeps it after an older-form repeat, but
    // takes 0 when the newer form announces 0.
    if (CompareGuid (NotifyDescriptor->Guid, &gEfiPeiFirmwareVolumeInfo2PpiGuid) &&
        (Private->Fv[Index].AuthenticationStatus != Info.AuthenticationStatus)) {
      Private->Fv[Index].AuthenticationStatus = Info.AuthenticationStatus;
      DEBUG ((DEBUG_INFO, "Update AuthenticationStatus of the %dth FV to 0x%x!\n", (UINT32) Index,
              Info.AuthenticationStatus));
    }
    DEBUG ((DEBUG_INFO, "The FV %p has already been processed!\n", Info.FvInfo));
    return EFI_SUCCESS;
  }
  // Opening the image files inside the new volume is part of this call, so nested volumes are in
  // the table before the announcement returns.
  AddVolume (Private, Info.FvInfo, FvPpi, FvHandle, Info.AuthenticationStatus);
  return EFI_SUCCESS;
}

// An FV PPI of a format that announced volumes waited for has arrived.
EFI_STATUS EFIAPI PendingFormatNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                       VOID *Ppi) {
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  auto *FvPpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *> (Ppi);
  EFI_GUID Format;
  // The descriptor's GUID lies in a pending record that the moves below can overwrite, so the
  // format is copied first.
  GuidCopy (&Format, NotifyDescriptor->Guid);
  for (;;) {
    // The search starts over each round because AddVolume can bring new announcements that append
    // to the list or move it. With formats A, B, A pending and A arriving, the first round leaves
    // B, A, the second leaves B, and the third finds none and returns.
    UINTN Index = 0;
    while ((Index < Private->PendingFvFormatCount) && !CompareGuid (&Private->PendingFvFormats[Index].FvFormat, &Format)) {
      Index++;
    }
    if (Index == Private->PendingFvFormatCount) {
      return EFI_SUCCESS;
    }
    // Copied by value, since the next record is about to take its slot.
    PENDING_FV_FORMAT_RECORD Pending = Private->PendingFvFormats[Index];
    // Later records move down; their notify descriptors stay registered
    // where they were, in the block that is never given back.
    for (UINTN Next = Index + 1; Next < Private->PendingFvFormatCount; Next++) {
      Private->PendingFvFormats[Next - 1] = Private->PendingFvFormats[Next];
    }
    // The record is gone before its volume is opened, so nested calls do not meet it again, and a
    // volume that fails to open is dropped and not retried.
    Private->PendingFvFormatCount--;

    EFI_PEI_FV_HANDLE FvHandle = NULL;
    if (EFI_ERROR (FvPpi->ProcessVolume (FvPpi, Pending.FvInfo, Pending.FvInfoSize, &FvHandle))) {
      DEBUG ((DEBUG_ERROR, "Fail to process the FV 0x%p, FV may be corrupted!\n", Pending.FvInfo));
      continue;
    }
    // The same volume may have been announced again since. Unlike in FvInfoPpiNotify, the recorded
    // authentication status is not updated here.
    if (PeiFvRecordOf (Private, FvHandle) != NULL) {
      DEBUG ((DEBUG_INFO, "The FV %p has already been processed!\n", Pending.FvInfo));
      continue;
    }
    AddVolume (Private, Pending.FvInfo, FvPpi, FvHandle, Pending.AuthenticationStatus);
  }
}

// TRUE when an FV2 HOB names the file: its volume was opened before.
BOOLEAN AlreadyOpened (PrivateData *Private, const EFI_GUID *FileName) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = Private->HobList.Raw;
  while ((Hob.Raw = static_cast<UINT8 *> (PeiHobNextType (EFI_HOB_TYPE_FV2, Hob.Raw))) != NULL) {
    // Only the file name is compared; the name of the parent volume plays no part.
    if (CompareGuid (&Hob.FirmwareVolume2->FileName, FileName)) {
      return TRUE;
    }
    // The next search must begin behind the HOB just checked, or it would find the same one again.
    Hob.Raw = static_cast<UINT8 *> (GET_NEXT_HOB (Hob));
  }
  return FALSE;
}

// Opens one volume-image section: aligns the volume, announces it and
// builds its HOBs.  Section bytes run to Limit, the end of the file.
EFI_STATUS OpenInnerVolume (PrivateData *Private, CoreFvRecord *ParentFv, EFI_PEI_FILE_HANDLE ParentFvFileHandle,
                            VOID *Section, const UINT8 *Limit, UINT32 AuthenticationStatus) {
  const UINT8 *Start = static_cast<const UINT8 *> (Section);
  FV_VOLUME Volume;
  // The inner volume must fit the file, and its used size the volume,
  // before anything of it is copied.
  if ((Start >= Limit) || EFI_ERROR (FvCheckVolume (Section, Limit - Start, &Volume))) {
    return EFI_VOLUME_CORRUPTED;
  }
  auto *FvHeader = static_cast<EFI_FIRMWARE_VOLUME_HEADER *> (Section);
  UINT64 Alignment = FvRequiredAlignment (FvHeader->Attributes);
  DEBUG ((DEBUG_INFO, "%a() FV at 0x%x, FvAlignment required is 0x%x\n", "ProcessFvFile", FvHeader, Alignment));
  // A volume that already sits on its boundary is used in place. At 0x1010 with an alignment of
  // 0x1000 the remainder is 0x10, so it is copied to pages of its own.
  if ((reinterpret_cast<UINTN> (FvHeader) % Alignment) != 0) {
    // Rounded up to whole pages: a length of 0x2100 takes three.
    UINTN Pages = EFI_SIZE_TO_PAGES (static_cast<UINTN> (Volume.Length));
    auto *Copy = static_cast<UINT8 *> (PeiPagesAllocAligned (EfiBootServicesData, Pages, (UINTN) Alignment));
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // With a known used size only that part is copied and the tail is filled with the erase byte,
    // so it reads as free space. For length 0x10000 and used size 0x9000, 0x7000 bytes are filled.
    if (Volume.HasUsedSize) {
      UINT8 Erase = Volume.ErasePolarity ? 0xFF : 0x00;
      MemCopy (Copy, FvHeader, static_cast<UINTN> (Volume.UsedSize));
      MemFill (Copy + Volume.UsedSize, static_cast<UINTN> (Volume.Length - Volume.UsedSize), Erase);
      DEBUG ((DEBUG_INFO, "FV at 0x%x has 0x%x used size, and erase byte is 0x%02x\n", Copy,
              (UINT32) Volume.UsedSize, Erase));
    } else {
      MemCopy (Copy, FvHeader, static_cast<UINTN> (Volume.Length));
    }
    // From here the copy stands for the volume in the announcements and HOBs. Volume was read from
    // the original, but its length holds for both.
    FvHeader = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *> (Copy);
  }

  EFI_FV_INFO ParentFvImageInfo;
  // Everything needed from ParentFv is read before the announcements, which can grow the table and
  // leave this pointer in the old block.
  EFI_STATUS Status = ParentFv->FvPpi->GetVolumeInfo (ParentFv->FvPpi, ParentFv->FvHandle, &ParentFvImageInfo);
  ASSERT_EFI_ERROR (Status);
  EFI_FV_FILE_INFO FileInfo;
  Status = ParentFv->FvPpi->GetFileInfo (ParentFv->FvPpi, ParentFvFileHandle, &FileInfo);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_GUID FileSystem;
  GuidCopy (&FileSystem, &FvHeader->FileSystemGuid);
  // The volume can be added to the table, and its own image files opened, inside this call. The
  // second announcement then meets a known handle and adds no second record.
  PeiLibPublishFvInfo (TRUE, &FileSystem, FvHeader, (UINT32) Volume.Length, &ParentFvImageInfo.FvName,
                       &FileInfo.FileName, AuthenticationStatus);
  PeiLibPublishFvInfo (FALSE, &FileSystem, FvHeader, (UINT32) Volume.Length, &ParentFvImageInfo.FvName,
                       &FileInfo.FileName, 0);
  EFI_PHYSICAL_ADDRESS Base = reinterpret_cast<UINTN> (FvHeader);
  PeiHobBuildFv (Base, Volume.Length);
  // This is the HOB that AlreadyOpened looks for, so a later attempt on the same file stops there.
  // The early returns above build none, which leaves the file open to another try.
  PeiHobBuildFv2 (Base, Volume.Length, &ParentFvImageInfo.FvName, &FileInfo.FileName);
  PeiHobBuildFv3 (Base, Volume.Length, AuthenticationStatus, TRUE, &ParentFvImageInfo.FvName, &FileInfo.FileName);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PeiVerifyModule (PrivateData *Private, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE FileHandle,
                            UINT32 AuthenticationStatus) {
  // Without a security PPI only a signed image whose test failed or was not made is refused:
  // status 0x06 (signed, not tested) is a violation, 0x02 (signed) is not. EFI_NOT_FOUND then
  // means that nobody judged the module, and ProcessFvFile goes on.
  if (Private->SecurityPpi == NULL) {
    if ((AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) &&
        (AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED))) {
      return EFI_SECURITY_VIOLATION;
    }
    return EFI_NOT_FOUND;
  }
  BOOLEAN Defer = FALSE;
  EFI_STATUS Status = Private->SecurityPpi->AuthenticationState (ServicesOf (Private), Private->SecurityPpi,
                                                                 AuthenticationStatus, VolumeHandle, FileHandle, &Defer);
  // A request to defer outweighs the returned status, even a success.
  return Defer ? EFI_SECURITY_VIOLATION : Status;
}

EFI_STATUS ProcessFvFile (PrivateData *Private, CoreFvRecord *ParentFv, EFI_PEI_FILE_HANDLE ParentFvFileHandle) {
  FV_VOLUME Parent;
  FV_FILE File;
  // The tests run left to right, so the PPI and handle are read only from a record that exists.
  // File then gives the name and the data range used below.
  if ((ParentFv == NULL) || (ParentFv->FvPpi == NULL) || EFI_ERROR (FvVolumeOf (ParentFv->FvHandle, &Parent)) ||
      EFI_ERROR (FvFileOf (&Parent, ParentFvFileHandle, &File))) {
    return EFI_NOT_FOUND;
  }
  // Checked once per file, before the loop, so HOBs built for its first section do not block the
  // later ones.
  if (AlreadyOpened (Private, &File.Header->Name)) {
    DEBUG ((DEBUG_INFO, "FV file %p has been dispatched!\r\n", ParentFvFileHandle));
    return EFI_SUCCESS;
  }

  if (mVolumeNesting >= kMaxVolumeNesting) {
    DEBUG ((DEBUG_ERROR, "FV file %p nests volumes too deep\n", ParentFvFileHandle));
    return EFI_ABORTED;
  }
  // Must be matched by the decrement after the loop. The loop is left by break alone; a return
  // inside it would use up a level for good.
  mVolumeNesting++;

  // The table may grow (and move) while inner volumes are announced: the
  // parent is found again by its handle each time.
  EFI_PEI_FV_HANDLE ParentHandle = ParentFv->FvHandle;
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = ParentFv->FvPpi;
  // FindSectionByType2, which takes an instance number, may be called only if the PPI has it. The
  // older member takes none, so through it just one section is opened.
  BOOLEAN Revision = PeiFvPpiHasRevision (FvPpi);
  BOOLEAN Opened = FALSE;
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Instance = 0;; Instance++) {
    VOID *Section = NULL;
    UINT32 AuthenticationStatus = 0;
    if (Revision) {
      Status = FvPpi->FindSectionByType2 (FvPpi, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Instance, ParentFvFileHandle,
                                          &Section, &AuthenticationStatus);
    } else if (Instance == 0) {
      Status = FvPpi->FindSectionByType (FvPpi, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, ParentFvFileHandle, &Section);
    } else {
      break;
    }
    if (EFI_ERROR (Status)) {
      break;
    }
    Status = PeiVerifyModule (Private, ParentHandle, ParentFvFileHandle, AuthenticationStatus);
    // A violation ends the work on the whole file, not just on this section. Any other status,
    // errors included, lets the section be opened.
    if (Status == EFI_SECURITY_VIOLATION) {
      break;
    }
    // Sections inside an encapsulation were decoded elsewhere: bound them by
    // the volume they claim to be, checked against nothing larger than the
    // file when they lie in it.
    const UINT8 *Limit = File.Data + File.DataSize;
    if ((static_cast<const UINT8 *> (Section) < File.Data) || (static_cast<const UINT8 *> (Section) >= Limit)) {
      Limit = static_cast<const UINT8 *> (Section) + static_cast<const EFI_FIRMWARE_VOLUME_HEADER *> (Section)->FvLength;
    }
    Status = OpenInnerVolume (Private, PeiFvRecordOf (Private, ParentHandle), ParentFvFileHandle, Section, Limit,
                              AuthenticationStatus);
    // A volume that fails to open does not stop the loop; the next section is still tried.
    if (!EFI_ERROR (Status)) {
      Opened = TRUE;
    }
  }
  mVolumeNesting--;
  // One opened volume is enough for success, even if a later section failed. With none opened, the
  // last status is returned, which can be that of the search that ended the loop.
  return Opened ? EFI_SUCCESS : Status;
}

VOID PeiFvInitialize (PrivateData *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  // Both PPIs must be in place before the boot volume is handled, because its PPI is looked up
  // below by the format GUID in its header.
  EFI_STATUS Status = InternalPeiInstallPpi (Private, &mPeiFfs2FvPpiList, FALSE);
  ASSERT_EFI_ERROR (Status);
  Status = InternalPeiInstallPpi (Private, &mPeiFfs3FvPpiList, FALSE);
  ASSERT_EFI_ERROR (Status);

  Private->Fv = (CoreFvRecord *) PeiPoolAllocZeroed (FV_GROWTH_STEP * sizeof (CoreFvRecord));
  ASSERT_AS (Private->Fv != NULL, "PrivateData->Fv != ((void *) 0)");
  // Returning here also skips the registration at the end, so no announcement reaches a missing
  // table.
  if (Private->Fv == NULL) {
    return;
  }
  Private->MaxFvCount = FV_GROWTH_STEP;

  // The boot volume is opened through the PPI of its own format.  SEC's
  // size bounds it: the header's length is only a claim.
  const auto *Boot = static_cast<const EFI_FIRMWARE_VOLUME_HEADER *> (SecCoreData->BootFirmwareVolumeBase);
  VOID *Ppi = NULL;
  Status = EFI_NOT_FOUND;
  // The size is checked before the header's GUID is read. If the check fails, Status keeps
  // EFI_NOT_FOUND and the boot volume is left out.
  if ((Boot != NULL) && (SecCoreData->BootFirmwareVolumeSize >= sizeof (EFI_FIRMWARE_VOLUME_HEADER))) {
    Status = PeiLocatePpi (ServicesOf (Private), &Boot->FileSystemGuid, 0, NULL, &Ppi);
  }
  ASSERT_EFI_ERROR (Status);
  if (!EFI_ERROR (Status)) {
    auto *FvPpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *> (Ppi);
    EFI_PEI_FV_HANDLE FvHandle = NULL;
    Status = FvPpi->ProcessVolume (FvPpi, SecCoreData->BootFirmwareVolumeBase, SecCoreData->BootFirmwareVolumeSize,
                                   &FvHandle);
    ASSERT_EFI_ERROR (Status);
    if (!EFI_ERROR (Status)) {
      // The record is written directly and not through AddVolume, so image files inside the boot
      // volume are not opened here.
      CoreFvRecord &Record = Private->Fv[0];
      Record.FvHeader = SecCoreData->BootFirmwareVolumeBase;
      Record.FvPpi = FvPpi;
      Record.FvHandle = FvHandle;
      Record.AuthenticationStatus = 0;
      DEBUG ((DEBUG_INFO, "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n", (UINT32) 0,
              Record.FvHeader, (UINT32) Boot->FvLength, Record.FvHandle));
      Private->FvCount = 1;
    }
  }
  // Registered last because PPIs that are already installed can trigger the callback at once, and
  // entry 0 belongs to the boot volume.
  Status = InternalPeiNotifyPpi (Private, mFvInfoPpiNotifyList, FALSE);
  ASSERT_EFI_ERROR (Status);
}

VOID PeiReinstallVolumePpis (PrivateData *Private, PrivateData *OldCoreData) {
  // The copy in memory brings PPIs of its own: every record that pointed
  // at the old interface takes the new one.
  EFI_PEI_PPI_DESCRIPTOR *Lists[] = {&mPeiFfs2FvPpiList, &mPeiFfs3FvPpiList};
  for (EFI_PEI_PPI_DESCRIPTOR *List : Lists) {
    EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = NULL;
    VOID *OldPpi = NULL;
    // The old interface has to be looked up before the reinstall, since afterwards the same GUID
    // leads to the new one.
    EFI_STATUS Status = PeiLocatePpi (ServicesOf (Private), List->Guid, 0, &OldDescriptor, &OldPpi);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      continue;
    }
    Status = PeiReInstallPpi (ServicesOf (Private), OldDescriptor, List);
    ASSERT_EFI_ERROR (Status);
    for (UINTN Index = 0; Index < Private->FvCount; Index++) {
      // Records are matched by interface pointer, so volumes opened through another module's PPI
      // keep theirs.
      if (Private->Fv[Index].FvPpi == OldPpi) {
        Private->Fv[Index].FvPpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *> (List->Ppi);
      }
    }
  }
}
