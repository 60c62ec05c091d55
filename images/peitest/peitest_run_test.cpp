// A whole PEI run of the test modules' real PE32+ images from the boot
// volume the build wrote with fvbuild: the dispatcher finds, loads and
// relocates each image and calls its host build, in dependency order, to
// the DXE IPL stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "images/peitest/peitest.h"
#include "pcd/pei/tokenseed.h"
#include "pei/core/host_entries.h"
#include "pei/core/pei_core.h"
#include "platform/machine/cmos.h"
#include "platform/machine/machine.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"

namespace {

using machine::Current;

const PEI_HOST_ENTRY kEntries[] = {{gPeiTestLanternFileGuid, LanternPeiEntry},
                                   {gPeiTestSeedbedFileGuid, SeedbedPeiEntry},
                                   {gPeiTestWickFileGuid, WickPeiEntry},
                                   {gPeiTestHandoffFileGuid, sec::DxeIplStandInEntry},
                                   {gTokenseedFileGuid, TokenseedEntryPoint}};

// As the dispatcher's debug lines print a file name.
std::string Text (const EFI_GUID &G) {
  char Out[40];
  std::snprintf (Out, sizeof (Out), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                 G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Out;
}

std::vector<uint8_t> Volume () {
  std::ifstream In (PEITEST_FV, std::ios::binary);
  return {std::istreambuf_iterator<char> (In), {}};
}

// The modules in the order the dispatcher loaded them, by letter.
std::string LoadOrder (const std::string &Port) {
  const std::pair<EFI_GUID, char> Letters[] = {{gPeiTestLanternFileGuid, 'L'}, {gPeiTestSeedbedFileGuid, 'S'},
                                               {gPeiTestWickFileGuid, 'W'}, {gPeiTestHandoffFileGuid, 'H'}};
  std::string Order;
  for (size_t At = Port.find ("Loading PEIM "); At != std::string::npos; At = Port.find ("Loading PEIM ", At + 1)) {
    for (const auto &[Name, Letter] : Letters) {
      if (Port.compare (At + 13, 36, Text (Name)) == 0) Order += Letter;
    }
  }
  return Order;
}

TEST (PeiTestModules, RunFromTheBuiltVolumeInDependencyOrderToTheDxeIpl) {
  machine::Reset ();
  gPeiHostEntries = kEntries;
  gPeiHostEntryCount = ARRAY_SIZE (kEntries);
  sec::Options Options;
  Options.BootVolume = Volume ();
  ASSERT_FALSE (Options.BootVolume.empty ()) << PEITEST_FV;
  sec::Sec Sec (Options);
  Sec.Run (PeiCoreEntry);
  const std::string &Port = Current ().Debug->Output;
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Port;
  // Lantern first though last but one in the volume; Wick and Seedbed on
  // the next pass; Wick again from memory, then the hand-off it unblocks.
  EXPECT_EQ (LoadOrder (Port), "LWSWH") << Port;
  EXPECT_NE (Port.find ("Found 0x5 PEI FFS files in the 0th FV"), std::string::npos) << Port;
  // Tokenseed's run-time database and its all-SKU copy for DXE.
  const std::string &Hobs = sec::LastDxeIpl ().HobText;
  size_t First = Hobs.find ("Guid EA296D92-0B69-423C-8C28-33B4E0A91268");
  EXPECT_NE (First, std::string::npos) << Hobs;
  EXPECT_NE (Hobs.find ("Guid EA296D92-0B69-423C-8C28-33B4E0A91268", First + 1), std::string::npos) << Hobs;
  // Seedbed's memory is in the list the stand-in received.
  EXPECT_NE (sec::LastDxeIpl ().HobText.find ("Resource type 0 attributes 0x3C07 0x01500000-0x05500000"), std::string::npos) << sec::LastDxeIpl ().HobText;
}

// Seedbed installs as much of its range as the RAM the hypervisor reports
// in CMOS holds: 48 MiB of RAM end it at 0x3000000.
TEST (PeiTestModules, TakeThePermanentMemorySizeFromCmos) {
  machine::Reset ();
  Current ().Rtc->SetMemorySize (0x3000000, 0);
  gPeiHostEntries = kEntries;
  gPeiHostEntryCount = ARRAY_SIZE (kEntries);
  sec::Options Options;
  Options.BootVolume = Volume ();
  sec::Sec Sec (Options);
  Sec.Run (PeiCoreEntry);
  const std::string &Port = Current ().Debug->Output;
  ASSERT_TRUE (sec::LastDxeIpl ().Reached) << Port;
  EXPECT_NE (Port.find (", MemoryLength 0x1B00000"), std::string::npos) << Port;
  EXPECT_NE (sec::LastDxeIpl ().HobText.find ("Resource type 0 attributes 0x3C07 0x01500000-0x03000000"), std::string::npos)
      << sec::LastDxeIpl ().HobText;
}

}  // namespace
