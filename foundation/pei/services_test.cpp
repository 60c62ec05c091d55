// The services pointer below the IDT, status-code reporting, configuration
// tokens through PCD_PPI, FV-info publication and the processor helpers.
#include "foundation/pei/services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/hw.h"
#include "foundation/pei/cpu_lib.h"
#include "foundation/pei/pcd_lib.h"
#include "foundation/pei/report_status_code.h"
#include "platform/sec/pei_bench.h"
#include "pi/ppi/firmware_volume_info.h"
#include "pi/ppi/status_code.h"
#include "platform/machine/machine.h"

namespace {

using machine::Current;

// --- services pointer

void AskForServicesOnAFreshIdt () {
  // Runs in the child process of EXPECT_EXIT, so neither the reset nor the changed IDTR reaches
  // other tests.
  machine::Reset ();
  // With this base the services pointer is expected at 0x8000F8; nothing is stored there after the
  // reset, and that is the case under test.
  IA32_DESCRIPTOR Idtr = {0xFF, (UINTN) Current ().Memory.HostPointer (0x800100)};
  CpuWriteIdtr (&Idtr);
  PeiServicesTable ();
}

// The pattern is a regular expression, which is why the parentheses and the star of the assertion
// text are escaped.
TEST (PeiServicesTable, AskingBeforeItIsSetStopsAtTheAssertion) {
  EXPECT_EXIT (AskForServicesOnAFreshIdt (), testing::ExitedWithCode (134), "PeiServices != \\(\\(void \\*\\) 0\\)");
}

TEST (PeiServicesTable, MovingTheTableCarriesThePointerWithTheIdt) {
  PeiBench Bench;
  auto *Idt = (UINT8 *) Bench.Ram (PeiBench::kIdtBase);
  // The fill gives the table a content to compare later. It starts at the base, so the pointer
  // just below it is untouched.
  std::memset (Idt, 0x3C, 0x200);
  const EFI_PEI_SERVICES **Before = PeiServicesTable ();
  EXPECT_EQ (Before, Bench.Services ());
  PeiServicesTableMove ();
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr (&Idtr);
  UINTN Base = Idtr.Base;
  UINT16 Limit = Idtr.Limit;
  EXPECT_NE (Base, (UINTN) Idt);
  EXPECT_EQ (Limit, 0x1FF);
  EXPECT_EQ (Base & 0xFFF, 8u) << "the copy starts with the pointer, at the start of a page";
  // The old table is still readable after the move, so it can serve as the reference.
  EXPECT_EQ (std::memcmp ((VOID *) Base, Idt, 0x200), 0);
  EXPECT_EQ (PeiServicesTable (), Before);
  // A new HOB goes directly in front of the end marker, so the 48 bytes before it are the
  // allocation made by the move. This holds only while nothing creates another HOB in between.
  auto *Hob = (EFI_HOB_MEMORY_ALLOCATION *) ((UINT8 *) Bench.HandOff ()->EfiEndOfHobList - 48);
  EXPECT_EQ (Hob->AllocDescriptor.MemoryType, EfiBootServicesCode);
}

// --- status codes

struct ReportedCode {
  // Holds copies, not pointers: the reported record lives on the reporter's stack and is gone once
  // the call returns.
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  EFI_GUID CallerId;
  std::vector<uint8_t> Data;
};
std::vector<ReportedCode> gCodes;

EFI_STATUS EFIAPI RecordCode (const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32,
                              const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  ReportedCode Code{Type, Value, *CallerId, {}};
  if (Data != NULL) {
    auto *Bytes = (const uint8_t *) Data;
    // The data follows the header without a gap, so both are taken as one run of bytes.
    Code.Data.assign (Bytes, Bytes + Data->HeaderSize + Data->Size);
  }
  gCodes.push_back (Code);
  return EFI_SUCCESS;
}

TEST (PeiReportStatusCode, LostBeforeTheRouterAndCarriedWithTheCallerIdAfter) {
  // The bench provides the services but no status code PPI, so the first report finds no router.
  PeiBench Bench;
  gCodes.clear ();
  EXPECT_EQ (PeiReportStatusCode (EFI_PROGRESS_CODE, 0x03020000), EFI_SUCCESS) << "no router yet";
  // This type is refused by the reporter itself, before the service is called.
  EXPECT_EQ (PeiReportStatusCode (0x04, 0x03020000), EFI_UNSUPPORTED);

  // Static storage keeps the router and its descriptor alive for as long as they are installed.
  static EFI_PEI_PROGRESS_CODE_PPI Router = {RecordCode};
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiPeiStatusCodePpiGuid, &Router};
  ASSERT_EQ (PeiLibInstallPpi (&Descriptor), EFI_SUCCESS);
  UINT64 Handle = 0x1122334455667788;
  EXPECT_EQ (PeiReportStatusCodeWithData (EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03020002, &Handle, 8), EFI_SUCCESS);
  // Exactly one entry: the two earlier reports never reached the recorder.
  ASSERT_EQ (gCodes.size (), 1u);
  EXPECT_EQ (gCodes[0].Type, EFI_ERROR_CODE | EFI_ERROR_MAJOR);
  EXPECT_EQ (std::memcmp (&gCodes[0].CallerId, &gPeiCallerId, 16), 0);
  // 20 header bytes plus 8 data bytes give 28; the header is the two 16-bit sizes followed by the
  // 16-byte GUID.
  ASSERT_EQ (gCodes[0].Data.size (), 0x14u + 8);
  EXPECT_EQ (gCodes[0].Data[0], 0x14);  // header size
  EXPECT_EQ (gCodes[0].Data[2], 8);     // data size
  EXPECT_EQ (std::memcmp (&gCodes[0].Data[4], &gEfiStatusCodeSpecificDataGuid, 16), 0);
  EXPECT_EQ (std::memcmp (&gCodes[0].Data[20], &Handle, 8), 0);
  // One byte over the limit, the smallest size that is refused.
  std::vector<uint8_t> Large (PEI_STATUS_CODE_DATA_MAX + 1);
  EXPECT_EQ (PeiReportStatusCodeWithData (EFI_DEBUG_CODE, 1, Large.data (), Large.size ()), EFI_INVALID_PARAMETER);
}

// --- configuration tokens

std::vector<int> gSlots;
// Each stub logs its one-based position in PCD_PPI: Get32 lies at offset 3 * 8 and logs 4.
// Tripling the token shows that both the argument and the result pass through, 5 becoming 15.
UINT32 EFIAPI Get32 (UINTN Token) {
  gSlots.push_back (4);
  return (UINT32) Token * 3;
}
EFI_STATUS EFIAPI Set16 (UINTN Token, UINT16 Value) {
  gSlots.push_back (17);
  // Succeeds only if the 16-bit value arrives unchanged.
  return Value == 0xBEEF ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SetPtr (UINTN, UINTN *Size, VOID *) {
  gSlots.push_back (20);
  return *Size == 16 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

TEST (PeiPcd, AccessorsLocateThePpiAndCallTheirSlots) {
  PeiBench Bench;
  // Slots that are not filled in below stay null, so this test may use only these three accessors.
  static PCD_PPI Pcd = {};
  Pcd.Get32 = Get32;
  Pcd.Set16 = Set16;
  Pcd.SetPtr = SetPtr;
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gPcdPpiGuid, &Pcd};
  ASSERT_EQ (PeiLibInstallPpi (&Descriptor), EFI_SUCCESS);
  gSlots.clear ();
  EXPECT_EQ (PeiPcdGet32 (5), 15u);
  EXPECT_EQ (PeiPcdSet16 (2, 0xBEEF), EFI_SUCCESS);
  UINTN Size = 16;
  UINT8 Buffer[16] = {};
  EXPECT_EQ (PeiPcdSetPtr (13, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ (gSlots, (std::vector<int>{4, 17, 20}));
  // Pins the table layout, 31 pointers of 8 bytes, since modules built apart from each other find
  // the functions by offset.
  static_assert (OFFSET_OF (PCD_PPI, Get32) == 3 * 8 && OFFSET_OF (PCD_PPI, Set16) == 16 * 8 &&
                 OFFSET_OF (PCD_PPI, SetPtr) == 19 * 8 && sizeof (PCD_PPI) == 31 * 8);
}

void GetATokenWithoutTheDatabase () {
  // The bench installs no PCD_PPI, so the getter's lookup fails and its assertion ends the child
  // process.
  PeiBench Bench;
  PeiPcdGet32 (1);
}

TEST (PeiPcd, AGetterBeforeTheDatabaseModuleStopsAtTheAssertion) {
  EXPECT_EXIT (GetATokenWithoutTheDatabase (), testing::ExitedWithCode (134), "Status");
}

// --- FV-info publication

TEST (PeiLibPublishFvInfo, InstallsTheInfoRecordOfEitherForm) {
  PeiBench Bench;
  constexpr EFI_GUID kParent = {0xAB, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  UINT8 Volume[16] = {};
  PeiLibPublishFvInfo (TRUE, &gEfiFirmwareFileSystem2Guid, Volume, 0x4000, &kParent, NULL, 0x7);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *Info = NULL;
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = NULL;
  ASSERT_EQ (PeiLibLocatePpi (&gEfiPeiFirmwareVolumeInfo2PpiGuid, 0, &Descriptor, (VOID **) &Info), EFI_SUCCESS);
  // The terminate flag 0x80000000 together with the PPI flag 0x10.
  EXPECT_EQ (Descriptor->Flags, 0x80000010u);
  EXPECT_EQ (Info->FvInfo, Volume);
  EXPECT_EQ (Info->FvInfoSize, 0x4000u);
  EXPECT_EQ (Info->AuthenticationStatus, 7u);
  EXPECT_EQ (std::memcmp (Info->ParentFvName, &kParent, 16), 0);
  EXPECT_NE ((const VOID *) Info->ParentFvName, (const VOID *) &kParent) << "the name is copied into pool";
  EXPECT_EQ (Info->ParentFileName, nullptr);
  // A pool block follows directly on its 8-byte HOB header, so one header back from the record
  // gives the allocated length.
  auto *Pool = (EFI_HOB_GENERIC_HEADER *) Info - 1;
  EXPECT_EQ (Pool->HobLength, 8 + 56) << "the info-2 record is 56 bytes";

  // The same status is passed for the plain form, whose record has no field for it; the 48-byte
  // length checked below shows that.
  PeiLibPublishFvInfo (FALSE, &gEfiFirmwareFileSystem2Guid, Volume, 0x4000, NULL, NULL, 0x7);
  ASSERT_EQ (PeiLibLocatePpi (&gEfiPeiFirmwareVolumeInfoPpiGuid, 0, NULL, (VOID **) &Info), EFI_SUCCESS);
  EXPECT_EQ (((EFI_HOB_GENERIC_HEADER *) Info - 1)->HobLength, 8 + 48);
}

// --- processor helpers

struct BitRow {
  const char *Note;
  UINT64 Operand;
  // Bit number of the highest set bit, or -1 for an operand of zero, for which Power is 0.
  INTN High;
  UINT64 Power;
};

TEST (CpuLib, HighestBitAndPowerOfTwo) {
  constexpr BitRow kRows[] = {
    {"zero", 0, -1, 0},
    {"one", 1, 0, 1},
    {"top of 32 bits", 0x80000000, 31, 0x80000000},
    {"between", 0x1234, 12, 0x1000},
    {"top of 64 bits", 0x8000000000000001ull, 63, 0x8000000000000000ull},
  };
  for (const auto &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (HighBitSet64 (Row.Operand), Row.High);
    EXPECT_EQ (PowerOfTwoBelow64 (Row.Operand), Row.Power);
    // Wider operands are left out because the cast would change them: 0x8000000000000001 would
    // become 1.
    if (Row.Operand <= 0xFFFFFFFF) {
      EXPECT_EQ (HighBitSet32 ((UINT32) Row.Operand), Row.High);
    }
  }
}

struct CompareRow {
  const char *Note;
  const char *First;
  const char *Second;
  int Sign;
};

TEST (CpuLib, CaseInsensitiveCompareFoldsLettersToUpperCase) {
  // The last row guards against folding by a plain subtraction of 0x20, which would turn the brace
  // into the bracket and make the strings equal. Folded correctly, 0x5B stays below 0x7B.
  constexpr CompareRow kRows[] = {
    {"equal ignoring case", "abc", "ABC", 0},
    {"last letter differs", "abc", "ABD", -1},
    {"longer first", "abcd", "ABC", 1},
    {"empty", "", "", 0},
    {"only letters fold", "a[", "A{", -1},
  };
  for (const auto &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    INTN Result = AsciiStrCaseCompare (Row.First, Row.Second);
    // Only the sign is compared; the size of the difference is not part of the expectation.
    EXPECT_EQ ((Result > 0) - (Result < 0), Row.Sign);
  }
}

TEST (CpuLib, SumsChecksAndShifts) {
  const UINT8 Bytes[] = {0x01, 0x02, 0xFF};
  // 0x01 + 0x02 + 0xFF is 0x102, of which the low byte 0x02 remains.
  EXPECT_EQ (Sum8 (Bytes, 3), 0x02);
  alignas (4) const UINT32 Words[] = {0xFFFFFFFF, 2};
  // The length is in bytes, so 8 covers both words; their sum wraps around to 1.
  EXPECT_EQ (Sum32 (Words, 8), 1u);
  EXPECT_EQ (ShiftLeftU64 (1, 63), 0x8000000000000000ull);
  EXPECT_EQ (ShiftRightU64 (0x8000000000000000ull, 63), 1u);
  machine::Reset ();
  // In Continue mode the failed assertion returns, which lets the test see the fallback value 0
  // and the recorded expression.
  Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (ShiftLeftU64 (1, 64), 0u);
  ASSERT_EQ (Current ().Assertions.size (), 1u);
  EXPECT_EQ (Current ().Assertions[0].Expression, "Count < 64");
}

TEST (CpuLib, CacheControlKeepsTheFlushOnTheRightSide) {
  machine::Reset ();
  auto &Regs = Current ().Regs;
  CpuCacheDisable ();
  EXPECT_EQ (Regs.Cr0 & (CR0_CD | CR0_NW), CR0_CD);
  CpuCacheEnable ();
  EXPECT_EQ (Regs.Cr0 & (CR0_CD | CR0_NW), 0u);
  CpuTlbFlush ();
  // Disabling writes CR0 before the flush, so no line is cached again afterwards; enabling flushes
  // before CR0 is written, so no stale line survives. The final cr3 is the TLB flush.
  EXPECT_EQ (Regs.Trace, (std::vector<std::string>{"cr0", "wbinvd", "wbinvd", "cr0", "cr3"}));
  Regs.InterruptsEnabled = true;
  EXPECT_TRUE (CpuSaveAndDisableInterrupts ());
  EXPECT_FALSE (CpuInterruptsEnabled ());
  // The result is the state before the call, and interrupts are already off by now.
  EXPECT_FALSE (CpuSaveAndDisableInterrupts ());
  // Returns the state asked for, not the former one, which was off.
  EXPECT_TRUE (CpuSetInterruptState (TRUE));
  EXPECT_TRUE (Regs.InterruptsEnabled);
}

TEST (CpuLib, SwitchStackRefusesAMisalignedStack) {
  machine::Reset ();
  Current ().Asserts = machine::AssertMode::Continue;
  // 0x900008 leaves a remainder of 8 against the 16-byte stack alignment.
  SwitchStack ([] (VOID *, VOID *) EFIAPI {}, NULL, NULL, (UINT8 *) PhysicalAddressPointer (0x900008));
  ASSERT_EQ (Current ().Assertions.size (), 1u);
  EXPECT_EQ (Current ().Assertions[0].Expression, "((UINTN)NewStack & (16 - 1)) == 0");
}

}  // namespace
