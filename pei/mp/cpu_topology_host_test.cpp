// Topology against a real processor: the CPUID leaves of each CPU of the
// machine running the test (read on that CPU) are loaded into the processor
// model, and the package and core found for each APIC ID must group the
// CPUs as the Linux kernel's own topology files do.
#include <gtest/gtest.h>
#include <cpuid.h>
#include <sched.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pei/mp/cpu_topology.h"
#include "platform/machine/machine.h"

namespace {

std::string ReadFile (const std::string &Path) {
  std::ifstream In (Path);
  std::string Text;
  std::getline (In, Text);
  return Text;
}

// "0-3,8" as a set.
std::set<int> CpuList (const std::string &Text) {
  std::set<int> Out;
  size_t At = 0;
  while (At < Text.size ()) {
    size_t End = Text.find (',', At);
    std::string Part = Text.substr (At, End == std::string::npos ? std::string::npos : End - At);
    size_t Dash = Part.find ('-');
    int First = std::stoi (Part), Last = Dash == std::string::npos ? First : std::stoi (Part.substr (Dash + 1));
    for (int C = First; C <= Last; ++C) Out.insert (C);
    if (End == std::string::npos) break;
    At = End + 1;
  }
  return Out;
}

// The leaves the topology routines read, as this CPU reports them.
void LoadRealLeaves () {
  auto &Model = machine::Current ().Cpu;
  Model.SetBareMetal ();
  auto Take = [&] (uint32_t Leaf, uint32_t Sub) {
    unsigned A, B, C, D;
    __cpuid_count (Leaf, Sub, A, B, C, D);
    Model.SetLeaf (Leaf, Sub, {A, B, C, D});
  };
  unsigned MaxBasic, B, C, D, MaxExtended;
  __cpuid (0, MaxBasic, B, C, D);
  __cpuid (0x80000000, MaxExtended, B, C, D);
  for (uint32_t Leaf : {0u, 1u, 4u}) Take (Leaf, 0);
  for (uint32_t Sub = 0; Sub < 8; ++Sub) {
    if (MaxBasic >= 0xB) Take (0xB, Sub);
    if (MaxBasic >= 0x1F) Take (0x1F, Sub);
  }
  for (uint32_t Leaf : {0x80000000u, 0x80000001u, 0x80000008u, 0x8000001Eu}) {
    if (Leaf <= MaxExtended) Take (Leaf, 0);
  }
}

uint32_t RealApicId () {
  unsigned A, B, C, D, Max;
  __cpuid (0, Max, B, C, D);
  if (Max >= 0xB) {
    __cpuid_count (0xB, 0, A, B, C, D);
    if ((B & 0xFFFF) != 0) return D;
  }
  __cpuid (1, A, B, C, D);
  return B >> 24;
}

TEST (ApicIdToLocation, GroupsThisMachinesCpusAsTheKernelDoes) {
  cpu_set_t Saved;
  ASSERT_EQ (sched_getaffinity (0, sizeof Saved, &Saved), 0);
  struct Found {
    uint32_t Package, Core, Thread;
  };
  std::map<int, Found> ByCpu;
  for (int Cpu = 0; Cpu < CPU_SETSIZE && Cpu < 512; ++Cpu) {
    if (!CPU_ISSET (Cpu, &Saved)) continue;
    cpu_set_t One;
    CPU_ZERO (&One);
    CPU_SET (Cpu, &One);
    if (sched_setaffinity (0, sizeof One, &One) != 0) continue;
    machine::Reset ();
    LoadRealLeaves ();
    uint32_t ApicId = RealApicId ();
    Found F{};
    ApicIdToLocation (ApicId, &F.Package, &F.Core, &F.Thread);
    ByCpu[Cpu] = F;
    EXPECT_TRUE (machine::Current ().Assertions.empty ());
  }
  sched_setaffinity (0, sizeof Saved, &Saved);
  ASSERT_FALSE (ByCpu.empty ());
  for (const auto &[Cpu, F] : ByCpu) {
    SCOPED_TRACE ("cpu" + std::to_string (Cpu));
    std::string Base = "/sys/devices/system/cpu/cpu" + std::to_string (Cpu) + "/topology/";
    std::string Package = ReadFile (Base + "physical_package_id");
    std::string Siblings = ReadFile (Base + "thread_siblings_list");
    if (Package.empty () || Siblings.empty ()) GTEST_SKIP () << "no topology files in /sys";
    // The kernel's package numbers are its own, but the grouping must agree.
    std::set<int> SamePackage, SameCore;
    for (const auto &[Other, G] : ByCpu) {
      std::string OtherPackage = ReadFile ("/sys/devices/system/cpu/cpu" + std::to_string (Other) + "/topology/physical_package_id");
      EXPECT_EQ (G.Package == F.Package, OtherPackage == Package) << "cpu" << Other;
      if (G.Package == F.Package && G.Core == F.Core) SameCore.insert (Other);
    }
    std::set<int> Kernel;
    for (int C : CpuList (Siblings)) {
      if (ByCpu.count (C)) Kernel.insert (C);
    }
    EXPECT_EQ (SameCore, Kernel) << "threads of one core";
  }
}

}  // namespace
