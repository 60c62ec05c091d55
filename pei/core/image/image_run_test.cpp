// Module loading in a whole PEI run: a boot volume written by fvbuild with
// images made to run in place and images in file layout; before permanent
// memory they run where they lie, after it they are copied into pages and
// relocated there, and the modules the foundation cannot run are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/hw.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"
#include "pei/core/fv/fv_core.h"
#include "pei/core/image/image.h"
#include "pei/core/host_entries.h"
#include "pei/core/host_modules_test.h"
#include "pi/ppi/load_file.h"
#include "pi/ppi/signals.h"
#include "platform/machine/machine.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"
#include "tools/fvbuild/build.h"

extern "C" VOID EFIAPI PeiCoreEntry (const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList);

namespace {

using machine::Current;

constexpr uint64_t kPermanentBase = 0x1500000;
constexpr uint64_t kPermanentSize = 0x4000000;

// Files of the boot volume, by the last byte of their names.
enum : UINT8 { kTe = 1, kPe = 2, kFileLayout = 3, kIa32 = 4, kFixed = 5 };

std::string BootVolume (uint64_t Base) {
  return "guid T 11111111-0000-0000-0000-000000000001\n"
         "guid P 11111111-0000-0000-0000-000000000002\n"
         "guid N 11111111-0000-0000-0000-000000000003\n"
         "guid I 11111111-0000-0000-0000-000000000004\n"
         "guid F 11111111-0000-0000-0000-000000000005\n"
         "volume {\n base " + std::to_string (Base) + "\n"
         " file peim T {\n  xip\n  section pei-depex \"TRUE\"\n  section te reloc_debug.efi\n }\n"
         " file peim P {\n  xip\n  section pe32 small_align.efi\n }\n"
         " file peim N {\n  section pe32 reloc.efi\n }\n"
         " file peim I {\n  section pe32 ia32.efi\n }\n"
         " file peim F {\n  section pe32 fixed.efi\n }\n"
         "}\n";
}

struct Load {
  EFI_STATUS Status = EFI_NOT_STARTED;
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT64 Size = 0;
  VOID *Section = NULL;  // the image's section data in the volume
  bool VolumeUnchanged = false;
};

struct Facts {
  std::map<UINT8, Load> Before, After;
  EFI_STATUS Shadow = 0, ShadowAgain = 0, ShadowOther = 0;
  EFI_STATUS LoadIa32 = 0, LoadStrippedForShadow = 0, LoadTe = 0;
  int BeforeCalls = 0;
  bool SecondCallAfterMemory = false;
} gFacts;

EFI_PEI_FILE_HANDLE FileNamed (const EFI_PEI_SERVICES **PeiServices, UINT8 Last) {
  EFI_PEI_FV_HANDLE Boot = NULL;
  (*PeiServices)->FfsFindNextVolume (PeiServices, 0, &Boot);
  const EFI_GUID Name = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, Last}};
  EFI_PEI_FILE_HANDLE File = NULL;
  EXPECT_EQ ((*PeiServices)->FfsFindFileByName (&Name, Boot, &File), EFI_SUCCESS) << (int) Last;
  return File;
}

// Loads every file through the load-file PPI.
std::map<UINT8, Load> LoadAll (const EFI_PEI_SERVICES **PeiServices) {
  std::map<UINT8, Load> Out;
  EFI_PEI_LOAD_FILE_PPI *LoadFile = NULL;
  EXPECT_EQ ((*PeiServices)->LocatePpi (PeiServices, &gEfiPeiLoadFilePpiGuid, 0, NULL, (VOID **) &LoadFile), EFI_SUCCESS);
  EFI_PEI_FV_HANDLE Boot = NULL;
  (*PeiServices)->FfsFindNextVolume (PeiServices, 0, &Boot);
  UINT64 VolumeSize = static_cast<EFI_FIRMWARE_VOLUME_HEADER *> (Boot)->FvLength;
  for (UINT8 Last : {kTe, kPe, kFileLayout, kIa32, kFixed}) {
    EFI_PEI_FILE_HANDLE File = FileNamed (PeiServices, Last);
    Load &L = Out[Last];
    UINT32 Authentication;
    if (EFI_ERROR ((*PeiServices)->FindSectionData3 (PeiServices, EFI_SECTION_TE, 0, File, &L.Section, &Authentication))) {
      (*PeiServices)->FindSectionData3 (PeiServices, EFI_SECTION_PE32, 0, File, &L.Section, &Authentication);
    }
    std::vector<uint8_t> Before ((uint8_t *) Boot, (uint8_t *) Boot + VolumeSize);
    L.Status = LoadFile->LoadFile (LoadFile, File, &L.Address, &L.Size, &L.Entry, &Authentication);
    L.VolumeUnchanged = std::memcmp (Before.data (), Boot, VolumeSize) == 0;
  }
  return Out;
}

EFI_STATUS EFIAPI BeforeMemoryModule (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  // Registered for shadow, it is called a second time once memory is in.
  if (gFacts.BeforeCalls++ != 0) {
    gFacts.SecondCallAfterMemory = PEI_CORE_FROM_SERVICES (PeiServices)->PeiMemoryInstalled;
    return EFI_SUCCESS;
  }
  gFacts.Before = LoadAll (PeiServices);
  gFacts.ShadowOther = (*PeiServices)->RegisterForShadow (FileNamed (PeiServices, kTe));
  gFacts.Shadow = (*PeiServices)->RegisterForShadow (FileHandle);
  gFacts.ShadowAgain = (*PeiServices)->RegisterForShadow (FileHandle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryModule (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  auto *Memory = static_cast<UINT8 *> (PhysicalAddressPointer (kPermanentBase));
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, kPermanentBase, kPermanentSize);
  return (*PeiServices)->InstallPeiMemory (PeiServices, (EFI_PHYSICAL_ADDRESS) (UINTN) Memory, kPermanentSize);
}

EFI_STATUS EFIAPI AfterMemoryModule (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  gFacts.After = LoadAll (PeiServices);
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  EFI_PHYSICAL_ADDRESS Entry;
  UINT32 Authentication;
  gFacts.LoadIa32 = PeimImageLoad (Private, FileNamed (PeiServices, kIa32), PEIM_STATE_NOT_DISPATCHED, &Entry,
                                   &Authentication);
  gFacts.LoadTe = PeimImageLoad (Private, FileNamed (PeiServices, kTe), PEIM_STATE_REGISTER_FOR_SHADOW, &Entry,
                                 &Authentication);
  gFacts.LoadStrippedForShadow = PeimImageLoad (Private, FileNamed (PeiServices, kFixed),
                                                PEIM_STATE_REGISTER_FOR_SHADOW, &Entry, &Authentication);
  return EFI_SUCCESS;
}

const PEI_HOST_ENTRY kModules[] = {
    {{0xC1, 0, 0, {}}, BeforeMemoryModule},
    {{0xC2, 0, 0, {}}, MemoryModule},
    {{0xC3, 0, 0, {}}, AfterMemoryModule},
    {{0xC4, 0, 0, {}}, sec::DxeIplStandInEntry},
};

uint64_t Guest (EFI_PHYSICAL_ADDRESS Host) { return Current ().Memory.GuestAddress ((const void *) (UINTN) Host); }

// Builds the boot volume of Manifest (its files from the fixtures and from
// MoreFiles) and runs the SEC with it; empty, or the builder's message.
std::string BootManifest (const std::string &Manifest, const std::string &MoreFiles = PE_FIXTURE_DIR) {
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!fvbuild::TryBuild (Manifest, {{PE_FIXTURE_DIR, MoreFiles}}, &Volume, &Error)) {
    return Error.empty () ? "the volume was not built" : Error;
  }
  sec::Options Options;
  Options.BootVolume = Volume;
  sec::Sec Sec (Options);
  Sec.Run (PeiCoreEntry);
  return {};
}

TEST (PeiImages, RunInPlaceBeforeMemoryAndFromPagesAfterIt) {
  machine::Reset ();
  gFacts = {};
  gPeiHostEntries = kModules;
  gPeiHostEntryCount = ARRAY_SIZE (kModules);
  // The images that run in place are linked where the volume lies in this
  // process: guest memory is a host mapping.
  uint64_t Base = reinterpret_cast<uint64_t> (Current ().Memory.HostPointer (machine::layout::kPeiFvBase));
  // The modules after the images they load; those images have no host
  // build and are not run.
  std::string Manifest = BootVolume (Base);
  std::string Modules;
  for (const PEI_HOST_ENTRY &Module : kModules) Modules += HostModuleFile (Module.Name);
  Manifest.insert (Manifest.rfind ("}\n"), Modules);
  ASSERT_EQ (BootManifest (Manifest), "");
  const std::string &Port = Current ().Debug->Output;
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Port;

  // Before memory: the images built to run in place run where they lie,
  // untouched.  An image in file layout would spread over what follows its
  // section: refused.
  for (UINT8 Last : {kTe, kPe}) {
    SCOPED_TRACE ((int) Last);
    const Load &L = gFacts.Before[Last];
    EXPECT_EQ (L.Status, EFI_SUCCESS);
    EXPECT_EQ (L.Address, (EFI_PHYSICAL_ADDRESS) (UINTN) L.Section);
    EXPECT_GT (L.Entry, L.Address);
    EXPECT_TRUE (L.VolumeUnchanged);
  }
  for (UINT8 Last : {kFileLayout, kIa32}) {
    SCOPED_TRACE ((int) Last);
    EXPECT_EQ (gFacts.Before[Last].Status, EFI_LOAD_ERROR);
    EXPECT_TRUE (gFacts.Before[Last].VolumeUnchanged);
  }
  EXPECT_EQ (gFacts.Before[kFixed].Status, EFI_LOAD_ERROR) << "in file layout too";

  // RegisterForShadow: only the module being dispatched, once.
  EXPECT_EQ (gFacts.ShadowOther, EFI_NOT_FOUND);
  EXPECT_EQ (gFacts.Shadow, EFI_SUCCESS);
  EXPECT_EQ (gFacts.ShadowAgain, EFI_ALREADY_STARTED);
  EXPECT_EQ (gFacts.BeforeCalls, 2);
  EXPECT_TRUE (gFacts.SecondCallAfterMemory);

  // After memory: relocatable images are copied into permanent memory,
  // the entry point keeping its place in the image.
  for (UINT8 Last : {kTe, kPe, kFileLayout, kIa32}) {
    SCOPED_TRACE ((int) Last);
    const Load &A = gFacts.After[Last];
    EXPECT_EQ (A.Status, EFI_SUCCESS);
    EXPECT_GE (Guest (A.Address), kPermanentBase);
    EXPECT_LT (Guest (A.Address), kPermanentBase + kPermanentSize);
    EXPECT_TRUE (A.VolumeUnchanged);
  }
  for (UINT8 Last : {kTe, kPe}) {
    SCOPED_TRACE ((int) Last);
    EXPECT_EQ (gFacts.After[Last].Entry - gFacts.After[Last].Address,
               gFacts.Before[Last].Entry - gFacts.Before[Last].Address);
    EXPECT_EQ (gFacts.After[Last].Size, gFacts.Before[Last].Size);
  }
  EXPECT_EQ (gFacts.After[kPe].Address % 32, 0u);
  // The module without relocations is left where it is, with the message
  // (and, in file layout, still cannot run there).
  EXPECT_EQ (gFacts.After[kFixed].Status, EFI_LOAD_ERROR);
  EXPECT_NE (Port.find ("without reloc section can't be loaded into memory"), std::string::npos);

  // The dispatcher's loader refuses the IA32 module, and for a second call
  // from memory a module it could not move.
  EXPECT_EQ (gFacts.LoadIa32, EFI_UNSUPPORTED);
  EXPECT_EQ (gFacts.LoadTe, EFI_SUCCESS);
  // It does not even load: with no load-file PPI left, the status is the
  // look-up's.
  EXPECT_EQ (gFacts.LoadStrippedForShadow, EFI_NOT_FOUND);

  EXPECT_NE (Port.find ("Loading PEIM 11111111-0000-0000-0000-000000000001"), std::string::npos) << Port;
  EXPECT_NE (Port.find ("Loading PEIM at 0x"), std::string::npos);
  EXPECT_NE (Port.find (" fixture.efi\r\n"), std::string::npos) << "the debug path's module name";
  EXPECT_NE (Port.find (" small.efi\r\n"), std::string::npos);
}

// The loader's edge cases in a second run: a file with both a TE and a
// PE32 section, a debug path without '.', an image whose place in the
// volume its section alignment does not meet, and running out of pages
// with an image built to run in place and one that is not.
struct EdgeFacts {
  Load Both, NoDot, Misaligned, InPlaceOutOfPages, MovedOutOfPages;
  VOID *TeSection = NULL;
  UINT64 FreeLeft = 0;
} gEdge;

Load LoadOne (const EFI_PEI_SERVICES **PeiServices, UINT8 Last) {
  EFI_PEI_LOAD_FILE_PPI *LoadFile = NULL;
  EXPECT_EQ ((*PeiServices)->LocatePpi (PeiServices, &gEfiPeiLoadFilePpiGuid, 0, NULL, (VOID **) &LoadFile), EFI_SUCCESS);
  Load L;
  UINT32 Authentication;
  EFI_PEI_FILE_HANDLE File = FileNamed (PeiServices, Last);
  (*PeiServices)->FindSectionData3 (PeiServices, EFI_SECTION_PE32, 0, File, &L.Section, &Authentication);
  L.Status = LoadFile->LoadFile (LoadFile, File, &L.Address, &L.Size, &L.Entry, &Authentication);
  return L;
}

EFI_STATUS EFIAPI EdgesBeforeMemory (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  gEdge.Both = LoadOne (PeiServices, 6);
  UINT32 Authentication;
  (*PeiServices)->FindSectionData3 (PeiServices, EFI_SECTION_TE, 0, FileNamed (PeiServices, 6), &gEdge.TeSection,
                                    &Authentication);
  gEdge.NoDot = LoadOne (PeiServices, 7);
  gEdge.Misaligned = LoadOne (PeiServices, 8);
  return EFI_SUCCESS;
}

// Takes every page but one, so no image of several pages can be copied.
EFI_STATUS EFIAPI EdgesAfterMemory (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = PEI_CORE_FROM_SERVICES (PeiServices)->HobList.HandoffInformationTable;
  UINT64 Free = Handoff->EfiFreeMemoryTop - Handoff->EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS Taken;
  EXPECT_EQ ((*PeiServices)->AllocatePages (PeiServices, EfiBootServicesData, Free / EFI_PAGE_SIZE - 1, &Taken),
             EFI_SUCCESS);
  gEdge.FreeLeft = Handoff->EfiFreeMemoryTop - Handoff->EfiFreeMemoryBottom;
  gEdge.InPlaceOutOfPages = LoadOne (PeiServices, kPe);
  gEdge.MovedOutOfPages = LoadOne (PeiServices, kFileLayout);
  return EFI_SUCCESS;
}

TEST (PeiImages, TeBeforePe32DebugNamesAlignmentAndRunningOutOfPages) {
  machine::Reset ();
  gEdge = {};
  const PEI_HOST_ENTRY Modules[] = {
      {{0xE1, 0, 0, {}}, EdgesBeforeMemory},
      {{0xC2, 0, 0, {}}, MemoryModule},
      {{0xE3, 0, 0, {}}, EdgesAfterMemory},
      {{0xC4, 0, 0, {}}, sec::DxeIplStandInEntry},
  };
  gPeiHostEntries = Modules;
  gPeiHostEntryCount = ARRAY_SIZE (Modules);
  uint64_t Base = reinterpret_cast<uint64_t> (Current ().Memory.HostPointer (machine::layout::kPeiFvBase));
  std::string Manifest = BootVolume (Base);
  std::string Files =
      " file peim 11111111-0000-0000-0000-000000000006 {\n  xip\n  section te reloc_debug.efi\n"
      "  section pe32 small_align.efi\n }\n"
      " file peim 11111111-0000-0000-0000-000000000007 {\n  xip\n  section pe32 nodot.efi\n }\n"
      " file peim 11111111-0000-0000-0000-000000000008 {\n  section pe32 padded.efi\n }\n" +
      HostModuleFile (Modules[0].Name) + HostModuleFile (Modules[1].Name) +
      HostModuleFile (Modules[2].Name, GuidText (gEfiPeiMemoryDiscoveredPpiGuid)) +
      HostModuleFile (Modules[3].Name, GuidText (gEfiPeiMemoryDiscoveredPpiGuid));
  Manifest.insert (Manifest.rfind ("}\n"), Files);
  // An image padded past its mapped size: in place it fits its section, and
  // only its place breaks its alignment.
  char Dir[] = "/tmp/pei-images-XXXXXX";
  ASSERT_NE (mkdtemp (Dir), nullptr);
  const std::string Padded = std::string (Dir) + "/padded.efi";
  {
    std::ifstream In (std::string (PE_FIXTURE_DIR) + "/small_align.efi", std::ios::binary);
    std::string Image ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
    Image.resize (Image.size () + 0x3000, '\0');
    std::ofstream (Padded, std::ios::binary) << Image;
  }
  std::string Built = BootManifest (Manifest, Dir);
  std::remove (Padded.c_str ());
  rmdir (Dir);
  ASSERT_EQ (Built, "");
  const std::string &Port = Current ().Debug->Output;
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Port;

  // The TE section is taken before the PE32 one.
  EXPECT_EQ (gEdge.Both.Status, EFI_SUCCESS);
  ASSERT_NE (gEdge.TeSection, nullptr);
  EXPECT_GE (gEdge.Both.Address, (EFI_PHYSICAL_ADDRESS) (UINTN) gEdge.TeSection - 0x1000);
  EXPECT_LT (gEdge.Both.Address, (EFI_PHYSICAL_ADDRESS) (UINTN) gEdge.TeSection + 0x1000);
  size_t Both = Port.find ("Loading PEIM 11111111-0000-0000-0000-000000000006");
  ASSERT_NE (Both, std::string::npos) << Port;
  std::string Loaded = Port.substr (Both, Port.find ("Loading PEIM 1", Both + 1) - Both);
  EXPECT_NE (Loaded.find (" fixture.efi\r\n"), std::string::npos) << "the TE image's debug name: " << Loaded;
  EXPECT_EQ (Loaded.find ("small.efi"), std::string::npos) << Loaded;
  // A debug path's last component without '.' gets ".efi".
  EXPECT_EQ (gEdge.NoDot.Status, EFI_SUCCESS);
  EXPECT_NE (Port.find (" nodot.efi\r\n"), std::string::npos) << Port;
  // In place, at a section that its alignment does not meet.
  EXPECT_EQ (gEdge.Misaligned.Status, EFI_INVALID_PARAMETER);
  EXPECT_NE (Port.find ("doesn't meet with section alignment 0x20."), std::string::npos) << Port;
  // Out of pages: the image built to run where it lies does, with the
  // warning; the one that must move is not loaded.
  EXPECT_LT (gEdge.FreeLeft, 2 * EFI_PAGE_SIZE);
  EXPECT_EQ (gEdge.InPlaceOutOfPages.Status, EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ (gEdge.InPlaceOutOfPages.Address, (EFI_PHYSICAL_ADDRESS) (UINTN) gEdge.InPlaceOutOfPages.Section);
  EXPECT_EQ (gEdge.MovedOutOfPages.Status, EFI_OUT_OF_RESOURCES);
}

}  // namespace
