// The dispatcher in whole PEI runs from the emulated SEC: a boot volume
// written by fvbuild with test modules and their dependency expressions,
// run through both passes to the DXE IPL stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hw.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/services.h"
#include "pei/core/host_entries.h"
#include "pei/core/host_modules_test.h"
#include "pei/core/pei_core.h"
#include "platform/machine/machine.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"
#include "pei/statuscode/router.h"
#include "pi/ffs.h"
#include "pi/firmware_volume.h"
#include "pi/ppi/security2.h"
#include "pi/ppi/signals.h"

namespace {

using machine::Current;

constexpr uint64_t kPermanentBase = 0x1500000;
constexpr uint64_t kPermanentSize = 0x4000000;

// A run's calls, by module letter, with whether memory was in.
struct Call {
  char Module;
  bool AfterMemory;
};
std::vector<Call> gCalls;
EFI_STATUS gShadowStatus;

void Record (const EFI_PEI_SERVICES **PeiServices, char Module) {
  gCalls.push_back ({Module, PEI_CORE_FROM_SERVICES (PeiServices)->PeiMemoryInstalled != FALSE});
}

constexpr EFI_GUID kPpiA = {0xAAAA0001, 0, 0, {}};
constexpr EFI_GUID kPpiNever = {0xAAAA0002, 0, 0, {}};
UINT32 gPpiAInterface;
EFI_PEI_PPI_DESCRIPTOR mPpiA = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *) &kPpiA,
                                &gPpiAInterface};

template <char Module>
EFI_STATUS EFIAPI Plain (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, Module);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallsA (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'P');
  return (*PeiServices)->InstallPpi (PeiServices, &mPpiA);
}

EFI_STATUS EFIAPI AsksForShadow (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'S');
  if (!PEI_CORE_FROM_SERVICES (PeiServices)->PeiMemoryInstalled) {
    gShadowStatus = (*PeiServices)->RegisterForShadow (FileHandle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallsMemory (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'M');
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, kPermanentBase, kPermanentSize);
  return (*PeiServices)->InstallPeiMemory (PeiServices, (EFI_PHYSICAL_ADDRESS) (UINTN) PhysicalAddressPointer (kPermanentBase),
                                           kPermanentSize);
}

EFI_STATUS EFIAPI DxeIpl (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'I');
  return sec::DxeIplStandInEntry (FileHandle, PeiServices);
}

EFI_GUID Named (char Module) { return {0xD15A0000u | (UINT8) Module, 0, 0, {}}; }

const PEI_HOST_ENTRY kModules[] = {
    {Named ('W'), Plain<'W'>},  {Named ('P'), InstallsA},    {Named ('S'), AsksForShadow},
    {Named ('M'), InstallsMemory}, {Named ('A'), Plain<'A'>}, {Named ('N'), Plain<'N'>},
    {Named ('X'), Plain<'X'>},  {Named ('L'), Plain<'L'>},   {Named ('O'), Plain<'O'>},
    {Named ('I'), DxeIpl},      {Named ('B'), Plain<'B'>},
};

std::string Guid (char Module) { return GuidText (Named (Module)); }

// The files in volume order.  The a-priori file names L, a GUID no file
// has, and L again: L runs first though its expression never holds.
std::string Files () {
  const std::string A = GuidText (kPpiA);
  const std::string Memory = GuidText (gEfiPeiMemoryDiscoveredPpiGuid);
  return " file freeform " + GuidText (gPeiAprioriFileNameGuid) + " {\n  section raw-guids " + Guid ('L') + " " +
         GuidText ({0x12345678, 0, 0, {}}) + " " + Guid ('L') + "\n }\n" +
         HostModuleFile (Named ('W'), A) +                                   // waits for P, runs a pass later
         HostModuleFile (Named ('P')) +                                      // installs A
         HostModuleFile (Named ('S')) +                                      // asks to run again from memory
         HostModuleFile (Named ('M'), A + " AND NOT " + GuidText (kPpiNever)) +  // installs memory
         HostModuleFile (Named ('A'), Memory) +                              // needs memory
         HostModuleFile (Named ('N'), GuidText (kPpiNever)) +                // never holds
         " file peim " + Guid ('X') + " {\n  xip\n  section pei-depex-bytes \"08\"\n  section pe32 small_align.efi\n }\n" +
         HostModuleFile (Named ('L'), "FALSE") +
         HostModuleFile (Named ('O'), A + " OR FALSE") +
         HostModuleFile (Named ('I'), "TRUE");
}

std::string Order () {
  std::string Text;
  for (const Call &C : gCalls) {
    Text += C.Module;
    if (C.AfterMemory) Text += '+';
  }
  return Text;
}

// Runs the SEC with Modules' host builds and a boot volume of Files.
void BootWith (const PEI_HOST_ENTRY *Modules, size_t Count, const std::string &Files) {
  gCalls.clear ();
  gShadowStatus = EFI_NOT_STARTED;
  gPeiHostEntries = Modules;
  gPeiHostEntryCount = Count;
  sec::Options Options;
  Options.BootVolume = HostModuleVolume (Files);
  sec::Sec Sec (Options);
  Sec.Run (PeiCoreEntry);
}

template <size_t N>
void BootWith (const PEI_HOST_ENTRY (&Modules)[N], const std::string &Files) {
  BootWith (Modules, N, Files);
}

TEST (PeiDispatch, RunsModulesInAprioriThenDependencyOrderThroughBothPasses) {
  machine::Reset ();
  BootWith (kModules, Files ());
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  // L from the a-priori list; W waits for P's PPI and runs on the next
  // pass; M installs memory and the second pass resumes after it, first
  // calling S again from memory; N and X never run.
  EXPECT_EQ (Order (), "LPSMS+A+O+I+W+");
  EXPECT_EQ (gShadowStatus, EFI_SUCCESS);
  EXPECT_NE (Current ().Debug->Output.find ("Found 0xA PEI FFS files in the 0th FV"), std::string::npos)
      << Current ().Debug->Output;
}

TEST (PeiDispatch, WithoutAprioriFileModulesRunInVolumeOrderAsTheirExpressionsHold) {
  machine::Reset ();
  std::string Text = Files ();
  Text.erase (0, Text.find (" file peim"));
  BootWith (kModules, Text);
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  EXPECT_EQ (Order (), "PSMS+A+O+I+W+");
}

// A security PPI that defers module O.
EFI_STATUS EFIAPI DeferO (const EFI_PEI_SERVICES **, const EFI_PEI_SECURITY2_PPI *, UINT32, EFI_PEI_FV_HANDLE,
                          EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN *DeferExecution) {
  EFI_FV_FILE_INFO Info;
  *DeferExecution = !EFI_ERROR (PeiFfsGetFileInfo (FileHandle, &Info)) &&
                    std::memcmp (&Info.FileName, &kModules[8].Name, sizeof (EFI_GUID)) == 0;
  return EFI_SUCCESS;
}
EFI_PEI_SECURITY2_PPI mSecurity = {DeferO};
EFI_PEI_PPI_DESCRIPTOR mSecurityList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                        (EFI_GUID *) &gEfiPeiSecurity2PpiGuid, &mSecurity};

EFI_STATUS EFIAPI InstallsSecurity (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'B');
  return (*PeiServices)->InstallPpi (PeiServices, &mSecurityList);
}

TEST (PeiDispatch, AModuleTheSecurityPpiDefersIsNotRun) {
  machine::Reset ();
  PEI_HOST_ENTRY Modules[ARRAY_SIZE (kModules)];
  std::copy (std::begin (kModules), std::end (kModules), Modules);
  Modules[10].Entry = InstallsSecurity;
  std::string Text = HostModuleFile (Named ('B')) + Files ();
  BootWith (Modules, Text);
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  EXPECT_EQ (Order (), "LBPSMS+A+I+W+");
}

TEST (PeiDispatch, AModuleWithoutImageOrHostBuildIsNotRun) {
  machine::Reset ();
  // Z has no host build; Y has no image.
  std::string Text = HostModuleFile ({0xD15A00FF, 0, 0, {}}) + " file peim " + Guid ('Y') +
                     " {\n  section raw-hex \"00\"\n }\n" + HostModuleFile (Named ('M')) + HostModuleFile (Named ('I'));
  BootWith (kModules, Text);
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  EXPECT_EQ (Order (), "MI+");
}

TEST (PeiDispatch, FilesPastABrokenFileAreNotReached) {
  machine::Reset ();
  std::string Broken = HostModuleFile (Named ('W'));
  Broken.insert (Broken.find ("  xip"), "  break size-past-end\n");
  std::string Text = HostModuleFile (Named ('M')) + HostModuleFile (Named ('I')) + Broken;
  BootWith (kModules, Text);
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  EXPECT_EQ (Order (), "MI+");
}

// Announces a volume it builds in pages of permanent memory, linked there,
// holding module Q.
EFI_STATUS EFIAPI AnnouncesVolume (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'V');
  constexpr UINTN kPages = 16;
  VOID *Pages = PeiPagesAlloc (kPages);
  if (Pages == NULL) return EFI_OUT_OF_RESOURCES;
  std::vector<uint8_t> Volume;
  std::string Error;
  std::string Manifest = "volume {\n base " + std::to_string (reinterpret_cast<uint64_t> (Pages)) + "\n" +
                         HostModuleFile (Named ('Q'), "TRUE") + "}\n";
  EXPECT_TRUE (fvbuild::TryBuild (Manifest, {{PE_FIXTURE_DIR}}, &Volume, &Error)) << Error;
  EXPECT_LE (Volume.size (), kPages * EFI_PAGE_SIZE);
  if (Volume.empty () || Volume.size () > kPages * EFI_PAGE_SIZE) return EFI_OUT_OF_RESOURCES;
  std::memcpy (Pages, Volume.data (), Volume.size ());
  PeiLibPublishFvInfo (FALSE, &gEfiFirmwareFileSystem2Guid, Pages, (UINT32) Volume.size (), NULL, NULL, 0);
  return EFI_SUCCESS;
}

TEST (PeiDispatch, AVolumeAnnouncedDuringAPassIsDispatchedInIt) {
  machine::Reset ();
  PEI_HOST_ENTRY Modules[] = {{Named ('M'), InstallsMemory}, {Named ('V'), AnnouncesVolume},
                              {Named ('Q'), Plain<'Q'>}, {Named ('I'), DxeIpl}};
  BootWith (Modules, HostModuleFile (Named ('M')) +
                     HostModuleFile (Named ('V'), GuidText (gEfiPeiMemoryDiscoveredPpiGuid)) +
                     HostModuleFile (Named ('I')));
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  // The boot volume's files first, then the new volume's.
  EXPECT_EQ (Order (), "MV+I+Q+");
  EXPECT_NE (Current ().Debug->Output.find ("Found 0x1 PEI FFS files in the 1th FV"), std::string::npos);
}

EFI_STATUS EFIAPI SetsS3Resume (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'B');
  return (*PeiServices)->SetBootMode (PeiServices, BOOT_ON_S3_RESUME);
}

TEST (PeiDispatch, OnS3ResumeAModuleRegisteredForShadowIsNotCalledAgain) {
  machine::Reset ();
  PEI_HOST_ENTRY Modules[] = {{Named ('B'), SetsS3Resume}, {Named ('S'), AsksForShadow},
                              {Named ('M'), InstallsMemory}, {Named ('I'), DxeIpl}};
  BootWith (Modules, HostModuleFile (Named ('B')) + HostModuleFile (Named ('S')) +
                     HostModuleFile (Named ('M')) + HostModuleFile (Named ('I')));
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  EXPECT_EQ (gShadowStatus, EFI_SUCCESS);
  EXPECT_EQ (Order (), "BSMI+");
}

// Registers for shadow once memory is in: it already runs from memory.
EFI_STATUS EFIAPI AsksForShadowFromMemory (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'R');
  if (std::count_if (gCalls.begin (), gCalls.end (), [] (const Call &C) { return C.Module == 'R'; }) == 1) {
    gShadowStatus = (*PeiServices)->RegisterForShadow (FileHandle);
  }
  return EFI_SUCCESS;
}

// The module is called a second time at the entry it was called at, not
// loaded again: once from the copy in memory, and once as an image whose
// relocations are stripped, which runs in place and which the loader would
// refuse to load for shadow.  Each is loaded once.
TEST (PeiDispatch, AModuleRegisteringForShadowAfterMemoryIsCalledAgainAtTheSameEntry) {
  for (bool Stripped : {false, true}) {
    SCOPED_TRACE (Stripped ? "relocations stripped" : "relocatable");
    machine::Reset ();
    PEI_HOST_ENTRY Modules[] = {{Named ('M'), InstallsMemory}, {Named ('R'), AsksForShadowFromMemory},
                                {Named ('I'), DxeIpl}};
    gCalls.clear ();
    gShadowStatus = EFI_NOT_STARTED;
    gPeiHostEntries = Modules;
    gPeiHostEntryCount = ARRAY_SIZE (Modules);
    sec::Options Options;
    Options.BootVolume = HostModuleVolume (HostModuleFile (Named ('M')) +
                                           HostModuleFile (Named ('R'), GuidText (gEfiPeiMemoryDiscoveredPpiGuid)) +
                                           HostModuleFile (Named ('I')));
    if (Stripped) {
      // The image is linked where it lies; its file header says it cannot move.
      std::vector<uint8_t> &V = Options.BootVolume;
      EFI_GUID Name = Named ('R');
      auto File = std::search (V.begin (), V.end (), (uint8_t *) &Name, (uint8_t *) &Name + sizeof (Name));
      const uint8_t Signature[] = {'P', 'E', 0, 0};
      auto Pe = std::search (File, V.end (), Signature, Signature + 4);
      ASSERT_NE (Pe, V.end ());
      Pe[22] |= 0x01;  // IMAGE_FILE_RELOCS_STRIPPED
    }
    sec::Sec Sec (Options);
    Sec.Run (PeiCoreEntry);
    const std::string &Port = Current ().Debug->Output;
    ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Port;
    EXPECT_EQ (gShadowStatus, EFI_SUCCESS);
    EXPECT_EQ (Order (), "MR+R+I+");
    const std::string Loading = "Loading PEIM " + Guid ('R');
    size_t First = Port.find (Loading);
    EXPECT_NE (First, std::string::npos) << Port;
    EXPECT_EQ (Port.find (Loading, First + 1), std::string::npos) << Port;
    EXPECT_EQ (Port.find ("without reloc section can't be loaded into memory") != std::string::npos, Stripped) << Port;
  }
}

TEST (PeiDispatch, TheFoundationsOwnFileIsLoadedIntoMemoryAfterTheMoveAndNotRunAsAModule) {
  machine::Reset ();
  constexpr EFI_GUID kCore = {0xC0DE0001, 0, 0, {}};
  PEI_HOST_ENTRY Modules[] = {{Named ('M'), InstallsMemory}, {Named ('I'), DxeIpl}, {kCore, Plain<'C'>}};
  BootWith (Modules, HostModuleFile (kCore, {}, "pei-core") + HostModuleFile (Named ('M')) +
                     HostModuleFile (Named ('I')));
  const std::string &Port = Current ().Debug->Output;
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Port;
  EXPECT_EQ (Order (), "MI+");
  // Loaded once, after memory: the dispatcher does not list it.
  size_t Load = Port.find ("Loading PEIM " + GuidText (kCore));
  ASSERT_NE (Load, std::string::npos) << Port;
  EXPECT_EQ (Port.find ("Loading PEIM " + GuidText (kCore), Load + 1), std::string::npos);
  EXPECT_GT (Load, Port.find ("Loading PEIM " + Guid ('M')));
}

// Status codes through the router: a module registers a handler, which then
// sees the dispatcher's start and end codes around each later module.
std::vector<std::pair<EFI_STATUS_CODE_VALUE, EFI_GUID>> gCodes;
EFI_STATUS EFIAPI CodeHandler (const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32,
                               const EFI_GUID *, const EFI_STATUS_CODE_DATA *Data) {
  EFI_GUID Name = {};
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_PROGRESS_CODE && Data != NULL &&
      Data->Size == sizeof (EFI_PEI_FILE_HANDLE)) {
    EFI_PEI_FILE_HANDLE File;
    std::memcpy (&File, (const UINT8 *) Data + Data->HeaderSize, sizeof (File));
    EFI_FV_FILE_INFO Info;
    if (!EFI_ERROR (PeiFfsGetFileInfo (File, &Info))) Name = Info.FileName;
  }
  gCodes.emplace_back (Value, Name);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegistersHandler (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  Record (PeiServices, 'H');
  EFI_PEI_RSC_HANDLER_PPI *Rsc = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi (PeiServices, &gEfiPeiRscHandlerPpiGuid, 0, NULL, (VOID **) &Rsc);
  return EFI_ERROR (Status) ? Status : Rsc->Register (CodeHandler);
}

TEST (PeiDispatch, TheRouterCarriesTheDispatchersProgressCodesToRegisteredHandlers) {
  machine::Reset ();
  gCodes.clear ();
  PEI_HOST_ENTRY Modules[] = {{Named ('R'), SignalhubPeiEntry}, {Named ('H'), RegistersHandler},
                              {Named ('M'), InstallsMemory}, {Named ('I'), DxeIpl}};
  // H needs the router's handler PPI.
  BootWith (Modules, HostModuleFile (Named ('R')) +
                     HostModuleFile (Named ('H'), GuidText (gEfiPeiRscHandlerPpiGuid)) +
                     HostModuleFile (Named ('M')) + HostModuleFile (Named ('I')));
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Current ().Debug->Output;
  EXPECT_EQ (Order (), "HMI+");
  std::vector<std::pair<EFI_STATUS_CODE_VALUE, char>> Seen;
  for (const auto &[Value, Name] : gCodes) {
    if ((Value & 0xFFFF0000u) != EFI_SOFTWARE_PEI_CORE) continue;
    char Module = '?';
    for (char C : std::string ("RHMI")) {
      EFI_GUID Of = Named (C);
      if (std::memcmp (&Name, &Of, sizeof (EFI_GUID)) == 0) Module = C;
    }
    Seen.emplace_back (Value, Module);
  }
  // The end of H's own call, then M and I from start to end.
  const std::vector<std::pair<EFI_STATUS_CODE_VALUE, char>> Expected = {
      {EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_END, 'H'},   {EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_BEGIN, 'M'},
      {EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_END, 'M'},   {EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_BEGIN, 'I'},
      {EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_END, 'I'}};
  EXPECT_EQ (Seen, Expected);
}

}  // namespace
