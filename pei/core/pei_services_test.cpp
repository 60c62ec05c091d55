// The services table the foundation hands to modules, its default CPU I/O
// and PCI configuration PPIs, the reset services, and the PEI debug and
// assertion bodies the foundation links.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/debug/debug.h"
#include "pei/core/pei_core.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"
#include "pi/ppi/reset.h"
#include "pi/ppi/status_code.h"

namespace {

using machine::Current;

// Checks the table as raw memory as well as through its fields, so a changed layout or an unfilled
// service shows up even where no other test calls that service.
TEST (PeiServicesTableLayout, HeaderAndEverySlotAreFilled) {
  PeiBench Bench;
  const EFI_PEI_SERVICES *Table = *Bench.Services ();
  // The low byte comes first in memory, so 0x50, 0x45, 0x49 read as "PEI"; the byte comparison
  // below confirms the same value in text form.
  EXPECT_EQ (Table->Hdr.Signature, 0x5652455320494550ull);
  EXPECT_EQ (std::memcmp (&Table->Hdr.Signature, "PEI SERV", 8), 0);
  EXPECT_EQ (Table->Hdr.Revision, 0x00010046u);
  // A 24-byte table header plus 28 pointers of 8 bytes: 24 + 224 = 248.
  EXPECT_EQ (Table->Hdr.HeaderSize, 248u);
  EXPECT_EQ (Table->Hdr.CRC32, 0u);
  // Everything behind the header is read as one array of pointers, which holds only while each
  // member there is pointer-sized.
  auto *Slots = (VOID *const *) ((const UINT8 *) Table + sizeof (EFI_TABLE_HEADER));
  for (int Index = 0; Index < 28; ++Index) {
    EXPECT_NE (Slots[Index], nullptr) << "slot " << Index;
  }
  // The services pointer modules get is the instance's services field.
  EXPECT_EQ ((VOID *) Bench.Services (), (VOID *) &Bench.Private.ServicesInUse);
  EXPECT_EQ (Bench.Private.Signature, 0x43696550u);
}

TEST (PeiServicesTableLayout, DefaultCpuIoAndPciCfgAnswerNotAvailableYet) {
  PeiBench Bench;
  const EFI_PEI_SERVICES **P = Bench.Services ();
  EFI_PEI_CPU_IO_PPI *CpuIo = (*P)->CpuIo;
  UINT8 Byte = 0x5A;
  EXPECT_EQ (CpuIo->Io.Read (P, CpuIo, EfiPeiCpuIoWidthUint8, 0x80, 1, &Byte), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ (CpuIo->Mem.Write (P, CpuIo, EfiPeiCpuIoWidthUint8, 0x1000, 1, &Byte), EFI_NOT_AVAILABLE_YET);
  // The shorthand reads return the data itself and have no room for a status, so the default can
  // only answer zero.
  EXPECT_EQ (CpuIo->IoRead32 (P, CpuIo, 0xCFC), 0u);
  EXPECT_EQ (CpuIo->MemRead64 (P, CpuIo, 0x1000), 0u);
  // This write returns nothing either, so its lack of effect is checked at the debug output.
  CpuIo->IoWrite8 (P, CpuIo, 0x402, 'x');
  EXPECT_TRUE (Current ().Debug->Output.empty ()) << "the default writes nothing";
  EFI_PEI_PCI_CFG2_PPI *PciCfg = (*P)->PciCfg;
  EXPECT_EQ (PciCfg->Read (P, PciCfg, EfiPeiPciCfgWidthUint16, 0, &Byte), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ (PciCfg->Modify (P, PciCfg, EfiPeiPciCfgWidthUint8, 0, &Byte, &Byte), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ (PciCfg->Segment, 0);
}

// Type and value of each reported code, in order of arrival. It outlives a single test, so a test
// clears it before counting.
std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>> gCodes;
EFI_STATUS EFIAPI RecordCode (const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32,
                              const EFI_GUID *, const EFI_STATUS_CODE_DATA *) {
  gCodes.emplace_back (Type, Value);
  return EFI_SUCCESS;
}
EFI_PEI_PROGRESS_CODE_PPI mRouter = {RecordCode};
// The PPI database keeps the descriptor's address, not a copy, so this must outlive the install.
// The terminate flag stops the install loop after this one entry.
EFI_PEI_PPI_DESCRIPTOR mRouterDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiPeiStatusCodePpiGuid, &mRouter};

EFI_RESET_TYPE gResetType;
int gResets;
// Returns to its caller instead of resetting, so the test can go on and look at what was passed.
VOID EFIAPI Reset2 (EFI_RESET_TYPE Type, EFI_STATUS, UINTN, VOID *) {
  gResetType = Type;
  ++gResets;
}

TEST (PeiResetSystem, UsesTheSecondGenerationPpiElseReportsThatNoneIsThere) {
  PeiBench Bench;
  const EFI_PEI_SERVICES **P = Bench.Services ();
  gCodes.clear ();
  ASSERT_EQ ((*P)->InstallPpi (P, &mRouterDescriptor), EFI_SUCCESS);
  EXPECT_EQ ((*P)->ResetSystem (P), EFI_NOT_AVAILABLE_YET);
  // Once from each service: neither reset PPI is installed.
  std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE> NotAvailable (0x40000002, 0x03021000);
  EXPECT_EQ (gCodes, (std::vector<std::pair<EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE>>{NotAvailable, NotAvailable}));

  static EFI_PEI_RESET2_PPI Reset = {Reset2};
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiPeiReset2PpiGuid, &Reset};
  ASSERT_EQ ((*P)->InstallPpi (P, &Descriptor), EFI_SUCCESS);
  // Zeroed just before the call, so a count of one belongs to this reset request alone.
  gResets = 0;
  (*P)->ResetSystem (P);
  EXPECT_EQ (gResets, 1);
  // ResetSystem takes no reset type from its caller; the cold reset is chosen by the service.
  EXPECT_EQ (gResetType, EfiResetCold);
}

// --- the PEI debug and assertion bodies

TEST (PeiDebugBody, DispatchAndMtrrLevelsNeverReachThePort) {
  machine::Reset ();
  DebugMessage (DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(%g)\n", (VOID *) NULL);
  DebugMessage (DEBUG_MTRR, "MTRR\n");
  EXPECT_TRUE (Current ().Debug->Output.empty ());
  // A quiet level does not silence a message that also carries an enabled one.
  DebugMessage (DEBUG_INFO | DEBUG_DISPATCH, "shown %d\n", 1);
  EXPECT_EQ (Current ().Debug->Output, "shown 1\r\n");
}

TEST (PeiDebugBody, AFailedAssertionReportsAndWaitsForever) {
  machine::Reset ();
  // Lets AssertReport return to the test; the stop it would have made is read from the recorded
  // assertion instead.
  Current ().Asserts = machine::AssertMode::Continue;
  AssertReport ("pei/core/x.cpp", 12, "Here");
  EXPECT_EQ (Current ().Debug->Output, "ASSERT pei/core/x.cpp(12): Here\r\n");
  ASSERT_EQ (Current ().Assertions.size (), 1u);
  EXPECT_EQ (Current ().Assertions[0].Stop, "deadloop");
}

}  // namespace
