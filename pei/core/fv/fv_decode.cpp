// Encapsulation sections decoded by the PPIs other modules install: the
// decompression PPI for compression sections, and for a GUID-defined
// section the extraction PPI installed under its definition GUID (offered
// only when a GUID HOB of that name says the platform supports it).
#include "foundation/base/guid.h"
#include "foundation/pei/hob_lib.h"
#include "pei/core/fv/fv_core.h"
#include "pi/ppi/decompress.h"
#include "pi/ppi/guided_section_extraction.h"

namespace {

// The extraction PPI for Definition when the HOB list announces one.
const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *ExtractorFor (PrivateData *Private, const EFI_GUID *Definition) {
  const auto *Hob = static_cast<const EFI_HOB_GUID_TYPE *> (PeiHobNextGuid (Definition, Private->HobList.Raw));
  if ((Hob == NULL) || (Hob->Header.HobLength < sizeof (*Hob) + sizeof (EFI_GUID)) ||
      !CompareGuid (reinterpret_cast<const EFI_GUID *> (Hob + 1), Definition)) {
    return NULL;
  }
  VOID *Ppi = NULL;
  if (EFI_ERROR (PeiLocatePpi ((const EFI_PEI_SERVICES **) &Private->ServicesInUse, Definition, 0, NULL, &Ppi))) {
    return NULL;
  }
  return static_cast<const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *> (Ppi);
}

}  // namespace

EFI_STATUS PeiFvDecodeSection (VOID *Context, const EFI_COMMON_SECTION_HEADER *Section, UINTN SectionSize,
                               VOID **Output, UINTN *OutputSize, UINT32 *AuthenticationStatus) {
  auto *Private = static_cast<PrivateData *> (Context);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *> (Section);
  UINTN HeaderSize = (Bytes[0] == 0xFF && Bytes[1] == 0xFF && Bytes[2] == 0xFF) ? sizeof (EFI_COMMON_SECTION_HEADER2)
                                                                               : sizeof (EFI_COMMON_SECTION_HEADER);
  *AuthenticationStatus = 0;
  if (Section->Type == EFI_SECTION_GUID_DEFINED) {
    if (SectionSize < HeaderSize + sizeof (EFI_GUID)) {
      return EFI_VOLUME_CORRUPTED;
    }
    const auto *Definition = reinterpret_cast<const EFI_GUID *> (Bytes + HeaderSize);
    const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Extractor = ExtractorFor (Private, Definition);
    if (Extractor == NULL) {
      return EFI_NOT_FOUND;
    }
    // A failed extraction skips the section; only "no extractor" lets its
    // data be used as it is.
    EFI_STATUS Status = Extractor->ExtractSection (Extractor, Section, Output, OutputSize, AuthenticationStatus);
    return EFI_ERROR (Status) ? EFI_ABORTED : EFI_SUCCESS;
  }
  if (Section->Type == EFI_SECTION_COMPRESSION) {
    if (SectionSize < HeaderSize + sizeof (UINT32) + sizeof (UINT8)) {
      return EFI_VOLUME_CORRUPTED;
    }
    VOID *Ppi = NULL;
    if (EFI_ERROR (PeiLocatePpi ((const EFI_PEI_SERVICES **) &Private->ServicesInUse, &gEfiPeiDecompressPpiGuid, 0,
                                 NULL, &Ppi))) {
      return EFI_UNSUPPORTED;
    }
    const auto *Decompress = static_cast<const EFI_PEI_DECOMPRESS_PPI *> (Ppi);
    EFI_STATUS Status = Decompress->Decompress (Decompress, reinterpret_cast<const EFI_COMPRESSION_SECTION *> (Section),
                                                Output, OutputSize);
    return EFI_ERROR (Status) ? EFI_ABORTED : EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
