// The PEI foundation's volume services: the two firmware-volume PPIs (FFS2
// and FFS3 over the same code), the volume table and its announcements,
// firmware-volume image files opened as volumes, and what the dispatcher
// needs of them.
#pragma once

#include "pei/core/fv/fv.h"
#include "pei/core/pei_core.h"
#include "pi/ppi/firmware_volume.h"
#include "pi/ppi/firmware_volume_info.h"

#define PEI_FW_VOL_SIGNATURE SIGNATURE_32 ('P', 'F', 'W', 'V')

// One firmware-volume PPI of the foundation.
struct PEI_FW_VOL_INSTANCE {
  UINT32 Signature;
  BOOLEAN IsFfs3Fv;
  EFI_PEI_FIRMWARE_VOLUME_PPI Fv;
};

#define PEI_FW_VOL_FROM_FV_PPI(This) CR (This, PEI_FW_VOL_INSTANCE, Fv, PEI_FW_VOL_SIGNATURE)

// The foundation's FV PPI descriptors: FFS2 and FFS3.
extern EFI_PEI_PPI_DESCRIPTOR mPeiFfs2FvPpiList;
extern EFI_PEI_PPI_DESCRIPTOR mPeiFfs3FvPpiList;

// First pass: installs the two FV PPIs, opens the boot volume through the
// PPI of its format as table entry 0, and registers for the volumes other
// modules announce.
VOID PeiFvInitialize (PrivateData *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData);

// The table record of the volume whose range holds Handle (strictly above
// its start; the innermost when volumes nest), or NULL.
CoreFvRecord *PeiFvHoldingVolume (PrivateData *Private, const VOID *Handle);

// The table record whose handle is FvHandle, or NULL.
CoreFvRecord *PeiFvRecordOf (PrivateData *Private, EFI_PEI_FV_HANDLE FvHandle);

// TRUE when the FV PPI carries the signature and revision of the PI
// revision that has the "2" members.
BOOLEAN PeiFvPpiHasRevision (const EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi);

// Opens each volume-image section of a volume-image file as a volume of its
// own: announces it, records its HOBs.
EFI_STATUS ProcessFvFile (PrivateData *Private, CoreFvRecord *ParentFv, EFI_PEI_FILE_HANDLE ParentFvFileHandle);

// Section decoding through the installed PPIs, for FvFindSection.
EFI_STATUS PeiFvDecodeSection (VOID *Context, const EFI_COMMON_SECTION_HEADER *Section, UINTN SectionSize,
                               VOID **Output, UINTN *OutputSize, UINT32 *AuthenticationStatus);

// The length of the data of the section the foundation's FV PPI found
// last, when Data is that data.
BOOLEAN PeiFvLastSectionLength (const VOID *Data, UINTN *Length);

// The bytes a section's data may span, from Data (a section's data that a
// search returned) to the end of its section: known for the last section
// the foundation's FV PPI found, else bounded by the end of the file that
// holds it, else 0.
UINTN PeiSectionDataLength (PrivateData *Private, const VOID *Data);

// Module verification: EFI_SECURITY_VIOLATION when a module must not run.
EFI_STATUS PeiVerifyModule (PrivateData *Private, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE FileHandle,
                            UINT32 AuthenticationStatus);

// Evaluates the dependency expression of Length bytes at Expression.  An
// expression that runs past its end, or a malformed one, does not hold.
BOOLEAN EvaluatePeiDepex (PrivateData *Private, const VOID *Expression, UINTN Length);
