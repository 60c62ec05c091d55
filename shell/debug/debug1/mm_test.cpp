// mm against the emulated machine: argument errors as a table, the routing
// of each space through the root bridge, CPU I/O 2 and direct access seen
// in the access logs, configuration addresses in both layouts, and the
// interactive walk driven by keys.
#include "platform/dxe/io_protocols.h"
#include "platform/machine/cmos.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci.h"
#include "shell/debug/debug1/debug1_test.h"

namespace {

using debug1_test::Debug1Test;

using debug1_test::Registers;

// Used both for the mapped device and for the bridge's memory window, so that the two overlap.
constexpr uint64_t kMmioBase = 0xFE000000;

// Starts each test with a register device at kMmioBase but with no protocols. A test adds a bridge
// or installs CpuIo as needed, and so decides which path mm can take.
class Mm : public Debug1Test {
 protected:
  void SetUp () override {
    Debug1Test::SetUp ();
    // The access log is shared by the whole program, so entries of earlier tests have to go before
    // a test compares its text.
    dxe::IoLog ().clear ();
    Device = std::make_shared<Registers> ();
    machine::Current ().MapMmio (kMmioBase, 0x100, Device);
  }
  void TearDown () override {
    dxe::IoLog ().clear ();
    Debug1Test::TearDown ();
  }
  // Segment 0 with buses 0-0x7F, the MMIO window and every port.
  void AddBridge (uint32_t Segment = 0) {
    // Held by pointer so that a bridge stays at its address when a second one makes the vector
    // grow; the firmware refers to the installed object.
    Bridges.push_back (std::make_unique<dxe::PciRootBridge> (
        Segment, std::vector<dxe::PciRootBridge::Window>{{ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0x7F},
                                                          {ACPI_ADDRESS_SPACE_TYPE_MEM, kMmioBase, kMmioBase + 0xFFF},
                                                          {ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0xFFFF}}));
    ASSERT_EQ (Bridges.back ()->Install (*Fw, Segment), EFI_SUCCESS);
  }
  // Turns the log into one string, so that a single comparison checks which protocol was used, the
  // space, direction, width, address, value and order. A 2-byte read through the bridge becomes
  // "rb mem r2 0xFE000010=0x1234;".
  std::string LogText () {
    std::string Text;
    for (const dxe::IoAccess &A : dxe::IoLog ()) {
      char Line[96];
      std::snprintf (Line, sizeof Line, "%s %s %s%u 0x%llX=0x%llX;", A.RootBridge ? "rb" : "cpu",
                     A.Space == dxe::IoSpace::Mem ? "mem" : A.Space == dxe::IoSpace::Io ? "io" : "pci",
                     A.Write ? "w" : "r", A.Width, (unsigned long long) A.Address, (unsigned long long) A.Value);
      Text += Line;
    }
    return Text;
  }
  std::shared_ptr<Registers> Device;
  std::vector<std::unique_ptr<dxe::PciRootBridge>> Bridges;
  // Not visible to mm until a test calls Install on it.
  dxe::CpuIo2 CpuIo;
};

TEST_F (Mm, ArgumentErrorsPrintOneMessageAndTouchNothing) {
  // Without a bridge the two PCI rows at the end would stop at the missing protocol. With it they
  // reach the range check: 100000000 asks for segment 1, and 80000000 for bus 0x80, one past the
  // bridge's last bus.
  AddBridge ();
  const Expected Rows[] = {
    {u"mm", SHELL_INVALID_PARAMETER, "mm: Too few arguments.\r\n"},
    {u"mm 0 1 2", SHELL_INVALID_PARAMETER, "mm: Too many arguments.\r\n"},
    {u"mm 0 -w", SHELL_INVALID_PARAMETER, "mm: Missing argument for flag - '-w'\r\n"},
    {u"mm 0 -mem -io", SHELL_INVALID_PARAMETER, "mm: Too many arguments.\r\n"},
    {u"mm 0 -w 3", SHELL_INVALID_PARAMETER, "mm: Bad value - '3' for flag - '-w'\r\n"},
    {u"mm 0 -w 0", SHELL_INVALID_PARAMETER, "mm: Bad value - '0' for flag - '-w'\r\n"},
    {u"mm 0 -w four", SHELL_INVALID_PARAMETER, "mm: Bad value - 'four' for flag - '-w'\r\n"},
    {u"mm 1001 -w 2", SHELL_INVALID_PARAMETER, "mm: Address parameter 0000000000001001 is not aligned.\r\n"},
    {u"mm xyz", SHELL_INVALID_PARAMETER, "mm: Invalid argument - 'xyz'\r\n"},
    {u"mm FE000000 100 -mmio", SHELL_INVALID_PARAMETER, "mm: Invalid argument - '100'\r\n"},
    {u"mm 0 -MMIO -b -q", SHELL_INVALID_PARAMETER, "mm: Unknown flag - '-q'\r\n"},
    {u"mm 100000000 -pci -n", SHELL_INVALID_PARAMETER,
     "mm: Address parameter 0000000100000000 is not a valid PCI/PCIE address.\r\n"},
    {u"mm 80000000 -pci -n", SHELL_INVALID_PARAMETER,
     "mm: Address parameter 0000000080000000 is not a valid PCI/PCIE address.\r\n"},
  };
  ExpectRows (MmCommandHandler, Rows);
  // An empty log shows that no row got as far as an access through the bridge or CPU I/O 2.
  EXPECT_EQ (LogText (), "");
}

TEST_F (Mm, ConfigurationSpaceWithoutARootBridgeIsNotFound) {
  EXPECT_EQ (Run (MmCommandHandler, u"mm 0 -pcie -n"), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "mm: Protocol - PciRootBridgeIo not found.\r\n");
}

TEST_F (Mm, MmioGoesToTheRootBridgeThenCpuIoThenTheDevice) {
  AddBridge ();
  ASSERT_EQ (CpuIo.Install (*Fw), EFI_SUCCESS);
  // Low byte first: 34 12 in the device reads as 0x1234 with width 2.
  Device->Bytes[0x10] = 0x34;
  Device->Bytes[0x11] = 0x12;
  EXPECT_EQ (Run (MmCommandHandler, u"mm FE000010 -mmio -w 2 -n"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "MMIO  0x00000000FE000010 : 0x1234\r\n");
  // CPU I/O 2 is installed as well, so the single "rb" entry shows that the bridge comes first and
  // that a success ends the search.
  EXPECT_EQ (LogText (), "rb mem r2 0xFE000010=0x1234;");

  dxe::IoLog ().clear ();
  // Makes the bridge refuse memory accesses. The refused attempt is not logged, so only the "cpu"
  // entry is expected.
  Bridges[0]->FailMem = EFI_DEVICE_ERROR;
  EXPECT_EQ (Run (MmCommandHandler, u"mm FE000010 ABCD -mmio -w 2"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "");
  EXPECT_EQ (LogText (), "cpu mem w2 0xFE000010=0xABCD;");
  EXPECT_EQ (Device->Bytes[0x10], 0xCD);

  dxe::IoLog ().clear ();
  // With the bridge still failing too, only the direct access is left.
  CpuIo.FailMem = EFI_DEVICE_ERROR;
  // The machine's own log is separate from the protocols' log and also holds the accesses made
  // above.
  machine::Current ().MmioLog.clear ();
  EXPECT_EQ (Run (MmCommandHandler, u"mm FE000018 0102030405060708 -mmio -w 8"), SHELL_SUCCESS);
  EXPECT_EQ (LogText (), "") << "neither protocol did it";
  // The 8 bytes have to reach the device as one access, not as two of 4 bytes.
  ASSERT_EQ (machine::Current ().MmioLog.size (), 1u);
  EXPECT_EQ (machine::Current ().MmioLog[0].Width, 8);
  EXPECT_EQ (Device->Bytes[0x18], 0x08);
  EXPECT_EQ (Device->Bytes[0x1F], 0x01);
}

TEST_F (Mm, IoPortsReachTheCmos) {
  AddBridge ();
  // Port 0x70 selects the CMOS register and port 0x71 carries its data, so this write has to come
  // before the read below.
  EXPECT_EQ (Run (MmCommandHandler, u"mm 70 0F -io"), SHELL_SUCCESS);
  machine::Current ().Rtc->Bytes[0x0F] = 0xA5;
  EXPECT_EQ (Run (MmCommandHandler, u"mm 71 -io -n"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "IO  0x0000000000000071 : 0xA5\r\n");
  EXPECT_EQ (LogText (), "rb io w1 0x70=0xF;rb io r1 0x71=0xA5;");
}

TEST_F (Mm, ConfigurationAddressesInBothLayouts) {
  AddBridge ();
  AddBridge (1);
  // 4096 bytes are a full PCIe configuration space, which register 0x104 needs, as it lies beyond
  // the first 256.
  std::array<uint8_t, 4096> Space{};
  Space[0x104] = 0x5A;
  Bridges[1]->Functions[machine::PciBdf (2, 3, 1)] = Space;
  // PCI: segment 0, bus 0, device 0, function 0, register 0: the chipset's host bridge.
  EXPECT_EQ (Run (MmCommandHandler, u"mm 0 -pci -w 2 -n"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "PCI  0x0000000000000000 : 0x8086\r\n");
  // PCIE: segment 1, bus 2, device 3, function 1, register 0x104.
  EXPECT_EQ (Run (MmCommandHandler, u"mm 1020301104 -pcie -n"), SHELL_SUCCESS);
  // 0x1020301104 >> 36 is segment 1, so the second bridge has to be chosen although both cover bus
  // 2.
  EXPECT_EQ (Out, "PCIE  0x0000001020301104 : 0x5A\r\n");
  // Below 0x100 the register stays in the low byte.
  EXPECT_EQ (Run (MmCommandHandler, u"mm 1020301004 77 -pcie"), SHELL_SUCCESS);
  // The log marks both bridges as "rb"; the changed byte in the second one shows which of them
  // took the write.
  EXPECT_EQ (Bridges[1]->Functions[machine::PciBdf (2, 3, 1)][4], 0x77);
  // Register 0x104 appears in the upper half of the second address, 0x104 followed by 02030100,
  // while register 4 stays in the low byte of the third.
  EXPECT_EQ (LogText (), "rb pci r2 0x0=0x8086;rb pci r1 0x10402030100=0x5A;rb pci w1 0x2030104=0x77;");
}

TEST_F (Mm, MemoryInAScriptPrintsOnlyTheValue) {
  std::vector<uint8_t> Buffer (16, 0);
  std::u16string Address = Hex ((uintptr_t) Buffer.data ());
  EXPECT_EQ (Run (MmCommandHandler, u"mm " + Address + u" 5A"), SHELL_SUCCESS);
  EXPECT_EQ (Buffer[0], 0x5A);
  // A zeroed script with empty lists is enough here: being current is what makes mm treat the run
  // as part of a script.
  ScriptFile *Script = (ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile));
  ListHeadInit (&Script->Lines);
  ListHeadInit (&Script->SubstitutionItems);
  ASSERT_EQ (ScriptStackSetCurrent (Script), Script);
  EXPECT_EQ (Run (MmCommandHandler, u"mm " + Address), SHELL_SUCCESS);
  // The same read outside a script would start the walk, as -n is not given.
  EXPECT_EQ (Out, "0x5A\r\n");
  // Without this, commands run afterwards would still count as part of a script.
  ScriptStackSetCurrent (nullptr);
}

TEST_F (Mm, TheWalkWritesAnswersSkipsEmptyOnesAndRepeatsBadOnes) {
  Device->Bytes[0] = 0x11;
  Device->Bytes[1] = 0x22;
  Device->Bytes[2] = 0x33;
  ASSERT_EQ (CpuIo.Install (*Fw), EFI_SUCCESS);
  // 1st item: "zz" is refused and asked again, then 44; 2nd: kept; 3rd: "q".
  Con->InjectBytes ("zz\r44\r\r  q\r");
  EXPECT_EQ (Run (MmCommandHandler, u"mm FE000000 -mmio"), SHELL_SUCCESS);
  EXPECT_EQ (Device->Bytes[0], 0x44);
  EXPECT_EQ (Device->Bytes[1], 0x22);
  EXPECT_EQ (Device->Bytes[2], 0x33);
  EXPECT_NE (Out.find ("mm: Input had incorrect format"), std::string::npos) << Out;
  size_t First = Out.find ("0x00000000FE000000 : 0x11 > ");
  ASSERT_NE (First, std::string::npos) << Out;
  // Searching from First + 1 finds a second showing of the item. It still reads 0x11, so the
  // refused answer wrote nothing.
  EXPECT_NE (Out.find ("0x00000000FE000000 : 0x11 > ", First + 1), std::string::npos) << "the same item again";
  EXPECT_NE (Out.find ("0x00000000FE000002 : 0x33 > "), std::string::npos);
  // Items 0 to 2 are shown, and the address after them must not appear.
  EXPECT_EQ (Out.find ("0x00000000FE000003"), std::string::npos) << "q ends after its item";
}

TEST_F (Mm, ABreakEndsTheWalk) {
  ASSERT_EQ (CpuIo.Install (*Fw), EFI_SUCCESS);
  // One empty answer, enough to get past the first item and to the second prompt.
  Con->InjectBytes ("\r");
  // The second prompt finds no key: the user's break is all that can come.
  Fw->OnStuck = [this] (const std::string &) { RequestBreak (); };
  EXPECT_EQ (Run (MmCommandHandler, u"mm FE000000 -mmio"), SHELL_SUCCESS);
  // The callback holds a pointer to this fixture, so it is removed before the test object goes
  // away.
  Fw->OnStuck = nullptr;
  EXPECT_NE (Out.find ("0x00000000FE000001 : 0x00 > "), std::string::npos) << Out;
  // The failed prompt belongs to item 1, and the walk has to stop there without showing item 2.
  EXPECT_EQ (Out.find ("0x00000000FE000002"), std::string::npos) << Out;
}

}  // namespace
