// The volume services in whole PEI runs: a boot volume written by fvbuild,
// a test module that searches it through the PEI services and announces
// more volumes (nested volume images, a format no PPI knows yet), and the
// volume HOBs the DXE IPL receives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/hw.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/services.h"
#include "pei/core/fv/fv_core.h"
#include "pei/core/host_entries.h"
#include "pei/core/host_modules_test.h"
#include "pi/ppi/decompress.h"
#include "platform/machine/machine.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"
#include "tools/fvbuild/build.h"

extern "C" VOID EFIAPI PeiCoreEntry (const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList);

namespace {

using machine::Current;

constexpr uint64_t kPermanentBase = 0x1500000;
constexpr uint64_t kPermanentSize = 0x4000000;

const char Names[] =
    "guid A 11111111-0000-0000-0000-00000000000A\n"
    "guid B 11111111-0000-0000-0000-00000000000B\n"
    "guid C 11111111-0000-0000-0000-00000000000C\n"
    "guid F3 11111111-0000-0000-0000-0000000000F3\n"
    "guid F4 11111111-0000-0000-0000-0000000000F4\n"
    "guid F5 11111111-0000-0000-0000-0000000000F5\n"
    "guid F6 11111111-0000-0000-0000-0000000000F6\n"
    "guid R 11111111-0000-0000-0000-000000000011\n"
    "guid BOOT 22222222-0000-0000-0000-000000000000\n"
    "guid V2 22222222-0000-0000-0000-000000000002\n"
    "guid V3 22222222-0000-0000-0000-000000000003\n"
    "guid V4 22222222-0000-0000-0000-000000000004\n"
    "guid V6 22222222-0000-0000-0000-000000000006\n"
    "guid OPAQUE 33333333-0000-0000-0000-000000000001\n";

EFI_GUID Name (UINT32 Data1, UINT8 Last) { return {Data1, 0, 0, {0, 0, 0, 0, 0, 0, 0, Last}}; }

const char BootVolume[] =
    "volume {\n name BOOT\n"
    " file peim A {\n  section pei-depex \"TRUE\"\n  section raw-hex \"A1\"\n }\n"
    " file freeform B {\n  section raw-hex \"B1\"\n  section compression {\n   section raw-hex \"B2\"\n  }\n"
    "  section guided OPAQUE auth-status-valid {\n   section raw-hex \"B3\"\n  }\n }\n"
    " file fv-image C {\n  section fv {\n   file raw R {\n    data-hex \"C1\"\n   }\n  }\n }\n"
    "}\n";

// Announced by the module: a volume image (V3) holding another (V4), one
// whose expression does not hold, and one inside a compression section,
// which is decoded to pool and so must be copied to meet its alignment.
const char SecondVolume[] =
    "volume {\n name V2\n"
    " file fv-image F3 {\n  section fv {\n   name V3\n   file raw R {\n    data-hex \"33\"\n   }\n"
    "   file fv-image F4 {\n    section pei-depex \"TRUE\"\n    section fv {\n     name V4\n"
    "     file raw R {\n      data-hex \"44\"\n     }\n    }\n   }\n  }\n }\n"
    " file fv-image F5 {\n  section pei-depex \"FALSE\"\n  section fv {\n   file raw R {\n    data-hex \"55\"\n   }\n  }\n }\n"
    " file fv-image F6 {\n  section compression {\n   section fv {\n    name V6\n    alignment 4096\n    used-size\n"
    "    file raw R {\n     data-hex \"66\"\n    }\n   }\n  }\n }\n"
    "}\n";

std::vector<uint8_t> Build (const std::string &Body) {
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_TRUE (fvbuild::TryBuild (std::string (Names) + Body, {}, &Volume, &Error)) << Error;
  return Volume;
}

// What the module saw.
struct Facts {
  EFI_STATUS SecondVolumeBefore = 0;
  std::vector<EFI_GUID> PeiFiles;
  EFI_STATUS ByName = 0;
  EFI_FV_FILE_INFO2 Info = {};
  EFI_FV_INFO VolumeInfo = {};
  std::vector<int> RawSections;  // first data byte of raw sections 0, 1, 2, ...
  std::vector<UINT32> RawAuthentication;
  UINTN VolumesAfterAnnouncement = 0;
  UINTN VolumesAfterCopy = 0;
  UINTN VolumesWhilePending = 0;
  UINTN VolumesAfterFormat = 0;
  std::vector<EFI_GUID> VolumeNames;
  int V6Byte = -1;
  bool V6Aligned = false;
} gFacts;

std::vector<uint8_t> gSecond;

// A decompressor of sections stored without compression.
EFI_STATUS EFIAPI CopyOut (const EFI_PEI_DECOMPRESS_PPI *, const EFI_COMPRESSION_SECTION *Section, VOID **Output,
                           UINTN *OutputSize) {
  UINT32 Size = Section->CommonHeader.Size[0] | (Section->CommonHeader.Size[1] << 8) | (Section->CommonHeader.Size[2] << 16);
  if (Section->CompressionType != EFI_NOT_COMPRESSED || Size < sizeof (*Section)) return EFI_UNSUPPORTED;
  *OutputSize = Size - sizeof (*Section);
  // Pool is 8-byte aligned: what lies in it is not aligned further.
  auto *Copy = static_cast<UINT8 *> (PeiPoolAlloc (*OutputSize + 16));
  if (((UINTN) Copy & 0xF) == 0) Copy += 8;
  std::memcpy (Copy, Section + 1, *OutputSize);
  *Output = Copy;
  return EFI_SUCCESS;
}
EFI_PEI_DECOMPRESS_PPI mDecompress = {CopyOut};
EFI_PEI_PPI_DESCRIPTOR mDecompressList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          &gEfiPeiDecompressPpiGuid, &mDecompress};

constexpr EFI_GUID kThirdFormat = {0x44444444, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

UINTN CountVolumes (const EFI_PEI_SERVICES **PeiServices) {
  UINTN Count = 0;
  EFI_PEI_FV_HANDLE Handle;
  while (!EFI_ERROR ((*PeiServices)->FfsFindNextVolume (PeiServices, Count, &Handle))) Count++;
  return Count;
}

// Copies a volume into pages of its own, as a module that found it
// somewhere would.
VOID *Place (const std::vector<uint8_t> &Volume) {
  VOID *Pages = PeiPagesAlloc (EFI_SIZE_TO_PAGES (Volume.size ()));
  EXPECT_NE (Pages, nullptr);
  if (Pages == NULL) return NULL;
  std::memcpy (Pages, Volume.data (), Volume.size ());
  return Pages;
}

EFI_STATUS EFIAPI VolumeModule (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  const EFI_PEI_SERVICES *S = *PeiServices;
  EFI_PEI_FV_HANDLE Boot = NULL;
  EXPECT_EQ (S->FfsFindNextVolume (PeiServices, 0, &Boot), EFI_SUCCESS);
  EFI_PEI_FV_HANDLE None;
  gFacts.SecondVolumeBefore = S->FfsFindNextVolume (PeiServices, 1, &None);

  // PEI files in volume order.
  EFI_PEI_FILE_HANDLE File = NULL;
  while (!EFI_ERROR (S->FfsFindNextFile (PeiServices, PEI_FILE_SEARCH_TYPE, Boot, &File))) {
    gFacts.PeiFiles.push_back (static_cast<EFI_FFS_FILE_HEADER *> (File)->Name);
  }
  EXPECT_EQ (File, nullptr);

  // One file by name, its information and its sections.
  const EFI_GUID NameB = Name (0x11111111, 0x0B);
  gFacts.ByName = S->FfsFindFileByName (&NameB, Boot, &File);
  EXPECT_EQ (S->FfsGetFileInfo2 (File, &gFacts.Info), EFI_SUCCESS);
  EXPECT_EQ (S->FfsGetVolumeInfo (Boot, &gFacts.VolumeInfo), EFI_SUCCESS);
  EXPECT_EQ (S->InstallPpi (PeiServices, &mDecompressList), EFI_SUCCESS);
  for (UINTN Instance = 0; Instance < 4; Instance++) {
    VOID *Data = NULL;
    UINT32 Authentication = 0;
    if (EFI_ERROR (S->FindSectionData3 (PeiServices, EFI_SECTION_RAW, Instance, File, &Data, &Authentication))) break;
    gFacts.RawSections.push_back (*static_cast<UINT8 *> (Data));
    gFacts.RawAuthentication.push_back (Authentication);
  }

  // A volume announced by a module, with volume images inside.
  VOID *Second = Place (gSecond);
  PeiLibPublishFvInfo (TRUE, &gEfiFirmwareFileSystem2Guid, Second, (UINT32) gSecond.size (), NULL, NULL, 0);
  gFacts.VolumesAfterAnnouncement = CountVolumes (PeiServices);
  // Announced again: nothing new.  A copy elsewhere is a volume of its
  // own, but its volume images were opened already.
  PeiLibPublishFvInfo (FALSE, &gEfiFirmwareFileSystem2Guid, Second, (UINT32) gSecond.size (), NULL, NULL, 0);
  PeiLibPublishFvInfo (FALSE, &gEfiFirmwareFileSystem2Guid, Place (gSecond), (UINT32) gSecond.size (), NULL, NULL, 0);
  gFacts.VolumesAfterCopy = CountVolumes (PeiServices);

  // A volume of a format no PPI knows waits until one is installed.
  std::vector<uint8_t> Third = Build ("volume {\n file raw R {\n  data-hex \"77\"\n }\n}\n");
  std::memcpy (Third.data () + 16, &kThirdFormat, sizeof (kThirdFormat));
  uint16_t Sum = 0;
  Third[50] = Third[51] = 0;
  for (size_t I = 0; I < 72; I += 2) Sum = (uint16_t) (Sum + (Third[I] | (Third[I + 1] << 8)));
  Third[50] = (uint8_t) (0x10000 - Sum);
  Third[51] = (uint8_t) ((0x10000 - Sum) >> 8);
  PeiLibPublishFvInfo (FALSE, &kThirdFormat, Place (Third), (UINT32) Third.size (), NULL, NULL, 0);
  gFacts.VolumesWhilePending = CountVolumes (PeiServices);
  EFI_PEI_PPI_DESCRIPTOR *Ffs2 = NULL;
  VOID *Ffs2Ppi = NULL;
  EXPECT_EQ (S->LocatePpi (PeiServices, &gEfiFirmwareFileSystem2Guid, 0, &Ffs2, &Ffs2Ppi), EFI_SUCCESS);
  static EFI_PEI_PPI_DESCRIPTOR ThirdFormatPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                  &kThirdFormat, nullptr};
  ThirdFormatPpi.Ppi = Ffs2Ppi;
  EXPECT_EQ (S->InstallPpi (PeiServices, &ThirdFormatPpi), EFI_SUCCESS);
  gFacts.VolumesAfterFormat = CountVolumes (PeiServices);

  for (UINTN Index = 0; Index < gFacts.VolumesAfterFormat; Index++) {
    EFI_PEI_FV_HANDLE Handle;
    EFI_FV_INFO Info;
    S->FfsFindNextVolume (PeiServices, Index, &Handle);
    EXPECT_EQ (S->FfsGetVolumeInfo (Handle, &Info), EFI_SUCCESS);
    gFacts.VolumeNames.push_back (Info.FvName);
    const EFI_GUID V6 = Name (0x22222222, 6);
    if (std::memcmp (&Info.FvName, &V6, sizeof (V6)) == 0) {
      gFacts.V6Aligned = ((UINTN) Handle % 4096) == 0;
      EFI_PEI_FILE_HANDLE Raw = NULL;
      VOID *Data;
      if (!EFI_ERROR (S->FfsFindNextFile (PeiServices, EFI_FV_FILETYPE_RAW, Handle, &Raw))) {
        EFI_FV_FILE_INFO RawInfo;
        if (!EFI_ERROR (S->FfsGetFileInfo (Raw, &RawInfo))) gFacts.V6Byte = *static_cast<UINT8 *> (RawInfo.Buffer);
      }
      (VOID) Data;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryModule (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  auto *Memory = static_cast<UINT8 *> (PhysicalAddressPointer (kPermanentBase));
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, kPermanentBase, kPermanentSize);
  return (*PeiServices)->InstallPeiMemory (PeiServices, (EFI_PHYSICAL_ADDRESS) (UINTN) Memory, kPermanentSize);
}

// The volume module runs from permanent memory: the volumes it places need
// more pages than temporary RAM has.
const PEI_HOST_ENTRY kModules[] = {
    {{0xB1, 0, 0, {}}, MemoryModule},
    {{0xB2, 0, 0, {}}, VolumeModule},
    {{0xB3, 0, 0, {}}, sec::DxeIplStandInEntry},
};

bool SameGuid (const EFI_GUID &X, const EFI_GUID &Y) { return std::memcmp (&X, &Y, sizeof (X)) == 0; }

size_t Count (const std::string &Text, const std::string &Part) {
  size_t N = 0;
  for (size_t At = Text.find (Part); At != std::string::npos; At = Text.find (Part, At + 1)) N++;
  return N;
}

TEST (PeiVolumes, SearchesTheBootVolumeAndOpensTheVolumesModulesAnnounce) {
  machine::Reset ();
  gFacts = {};
  gSecond = Build (SecondVolume);
  gPeiHostEntries = kModules;
  gPeiHostEntryCount = ARRAY_SIZE (kModules);
  sec::Options Options;
  // The modules come before the volume image C, which the dispatcher
  // opens after them.
  std::string Boot = BootVolume;
  std::string Modules = BootVolumeBase ();
  for (const PEI_HOST_ENTRY &Module : kModules) Modules += HostModuleFile (Module.Name);
  Boot.insert (Boot.find (" file fv-image C"), Modules);
  std::string Error;
  ASSERT_TRUE (fvbuild::TryBuild (std::string (Names) + Boot, {{PE_FIXTURE_DIR}}, &Options.BootVolume, &Error)) << Error;
  sec::Sec Sec (Options);
  Sec.Run (PeiCoreEntry);
  const auto &Report = sec::LastDxeIpl ();
  const std::string &Port = Current ().Debug->Output;
  ASSERT_TRUE (Report.Reached) << Port;

  // The boot volume alone at first; its PEI files in order.
  EXPECT_EQ (gFacts.SecondVolumeBefore, EFI_NOT_FOUND);
  ASSERT_EQ (gFacts.PeiFiles.size (), 2u + ARRAY_SIZE (kModules));
  EXPECT_TRUE (SameGuid (gFacts.PeiFiles[0], Name (0x11111111, 0x0A)));
  for (size_t I = 0; I < ARRAY_SIZE (kModules); I++) EXPECT_TRUE (SameGuid (gFacts.PeiFiles[1 + I], kModules[I].Name));
  EXPECT_TRUE (SameGuid (gFacts.PeiFiles.back (), Name (0x11111111, 0x0C)));
  EXPECT_EQ (gFacts.ByName, EFI_SUCCESS);
  EXPECT_EQ (gFacts.Info.FileType, EFI_FV_FILETYPE_FREEFORM);
  EXPECT_EQ (gFacts.Info.AuthenticationStatus, 0u);
  EXPECT_TRUE (SameGuid (gFacts.VolumeInfo.FvName, Name (0x22222222, 0)));
  EXPECT_TRUE (SameGuid (gFacts.VolumeInfo.FvFormat, gEfiFirmwareFileSystem2Guid));

  // Raw sections: one plain, one decompressed, one used as it is with the
  // status of data nobody checked.
  EXPECT_EQ (gFacts.RawSections, (std::vector<int>{0xB1, 0xB2, 0xB3}));
  EXPECT_EQ (gFacts.RawAuthentication,
             (std::vector<UINT32>{0, 0, EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED}));

  // Boot, V2, V3 inside it, V4 inside V3, V6 out of the compression; F5's
  // expression does not hold.  The copy adds itself only; the third format
  // waits for its PPI.
  EXPECT_EQ (gFacts.VolumesAfterAnnouncement, 5u);
  EXPECT_EQ (gFacts.VolumesAfterCopy, 6u);
  EXPECT_EQ (gFacts.VolumesWhilePending, 6u);
  EXPECT_EQ (gFacts.VolumesAfterFormat, 7u);
  ASSERT_EQ (gFacts.VolumeNames.size (), 7u);
  const UINT8 Expected[] = {0, 2, 3, 4, 6, 2};
  for (size_t I = 0; I < sizeof (Expected); I++) {
    EXPECT_TRUE (SameGuid (gFacts.VolumeNames[I], Name (0x22222222, Expected[I]))) << I;
  }
  EXPECT_TRUE (gFacts.V6Aligned) << "copied to meet its alignment";
  EXPECT_EQ (gFacts.V6Byte, 0x66);

  // Each opened volume image left its three HOBs: the module's three and
  // the boot volume's C, which the dispatcher opens.
  EXPECT_EQ (Count (Report.HobText, " Fv "), 4u) << Report.HobText;
  EXPECT_EQ (Count (Report.HobText, " Fv2 "), 4u);
  EXPECT_EQ (Count (Report.HobText, " Fv3 "), 4u);
  EXPECT_EQ (Count (Report.HobText, "extracted 1"), 4u);

  EXPECT_NE (Port.find ("The FV "), std::string::npos);
  EXPECT_EQ (Count (Port, "has already been processed!"), 5u) << Port;
  EXPECT_NE (Port.find ("has been dispatched!"), std::string::npos);
  EXPECT_NE (Port.find ("because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!"), std::string::npos);
  EXPECT_NE (Port.find ("has 0x"), std::string::npos) << "the used size of V6";
}

}  // namespace
