// Exception handler installation against an IDT in guest memory, and the
// common handler on synthetic contexts: the COM1 report, the image lookup
// over page tables and a memory map, and the hand-off sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/pei/hob_lib.h"
#include "pei/mp/exception_internal.h"
#include "platform/machine/machine.h"
#include "platform/machine/serial.h"
#include "platform/sec/pei_bench.h"

namespace {

// Calls the installer and the common handler directly as host functions, without raising an
// exception. The fixture supplies what they read from the machine: an IDT with old gates, page
// tables under CR3, and memory descriptors for the image lookup. A test installs first, since the
// handler data is reached through the IDT, then passes a made-up context and checks the returned
// value, the changed context and the text sent to COM1. Guest memory is used through host
// pointers, so addresses in gates, tables and contexts are host addresses.
constexpr uint64_t kPage = 0x1000;

// SetUp may be called again inside a test to start over with a new bench. It reloads Idt, Next and
// Pml4 each time, so pointers taken from an earlier bench must not be kept across such a call.
class ExceptionTest : public ::testing::Test {
 protected:
  void SetUp () override {
    Bench = std::make_unique<PeiBench> (0x800000);
    machine::Current ().Asserts = machine::AssertMode::Continue;
    Idt = reinterpret_cast<IA32_IDT_GATE_DESCRIPTOR *> (machine::Current ().Regs.Idtr.Base);
    // Gates an earlier phase left: handler 0x1000 + vector, selector 0x08.
    for (unsigned V = 0; V < 32; ++V) SetOld (V, 0x1000 + V);
    // Must precede the first NewTable, which takes its page from Next; a repeated SetUp thus
    // starts again at the same guest address.
    Next = kTables;
    Pml4 = NewTable ();
    machine::Current ().Regs.Cr3 = reinterpret_cast<uint64_t> (Pml4);
  }

  // Splits the address over the gate's three offset fields: 0x123456789ABC becomes low 0x9ABC,
  // high 0x5678 and upper 0x1234. Handler puts them together again.
  void SetOld (unsigned V, uint64_t Handler) {
    Idt[V] = {};
    Idt[V].OffsetLow = (uint16_t) Handler;
    Idt[V].OffsetHigh = (uint16_t) (Handler >> 16);
    Idt[V].OffsetUpper = (uint32_t) (Handler >> 32);
    Idt[V].Selector = 0x08;
    Idt[V].GateType = 0x8E;
  }

  static uint64_t Handler (const IA32_IDT_GATE_DESCRIPTOR &G) {
    // The casts come before the shifts because a 32-bit value can't be shifted by 32, and the
    // 16-bit field would be shifted as a signed int.
    return G.OffsetLow | ((uint64_t) G.OffsetHigh << 16) | ((uint64_t) G.OffsetUpper << 32);
  }

  // Identity page tables in guest memory; the fixture's memory is mapped page
  // by page, and a page can be left out.
  static constexpr uint64_t kTables = 0x3000000;
  // Guest address of the next unused table page; it only moves up, and tables are not given back.
  uint64_t Next = 0;
  uint64_t *Pml4 = nullptr;
  uint64_t *NewTable () {
    auto *T = machine::Current ().Memory.At<uint64_t> (Next);
    // A cleared page has bit 0 clear in every entry, which Level reads as not present.
    std::memset (T, 0, kPage);
    Next += kPage;
    return T;
  }
  // Returns the table one level down, creating it on first use. The 3 marks an entry present and
  // writable, and the mask removes those flag bits and the top twelve bits to leave the page
  // address.
  uint64_t *Level (uint64_t *Table, unsigned Index) {
    if ((Table[Index] & 1) == 0) Table[Index] = reinterpret_cast<uint64_t> (NewTable ()) | 3;
    return reinterpret_cast<uint64_t *> (Table[Index] & 0x000FFFFFFFFFF000ull);
  }
  void Map (const void *Host, uint64_t Length) {
    // Starts at the page that holds Host, so a range of 0x1000 bytes beginning at offset 0x800
    // maps two pages.
    uint64_t First = reinterpret_cast<uint64_t> (Host) & ~(kPage - 1);
    for (uint64_t A = First; A < reinterpret_cast<uint64_t> (Host) + Length; A += kPage) {
      // Each level takes nine address bits, from bit 39 down to bit 12. The last entry holds the
      // address itself, which makes the mapping an identity one.
      uint64_t *Pt = Level (Level (Level (Pml4, (A >> 39) & 0x1FF), (A >> 30) & 0x1FF), (A >> 21) & 0x1FF);
      Pt[(A >> 12) & 0x1FF] = A | 3;
    }
  }
  void Unmap (const void *Host) {
    uint64_t A = reinterpret_cast<uint64_t> (Host);
    uint64_t *Pt = Level (Level (Level (Pml4, (A >> 39) & 0x1FF), (A >> 30) & 0x1FF), (A >> 21) & 0x1FF);
    // Clears only the last-level entry, so neighbouring pages in the same table stay mapped.
    Pt[(A >> 12) & 0x1FF] = 0;
  }

  // Guest memory for fixtures, mapped and described as system memory.
  uint8_t *Fixture (uint64_t Guest, uint64_t Length, bool AsMemory = true) {
    auto *Host = static_cast<uint8_t *> (Bench->Ram (Guest));
    std::memset (Host, 0, Length);
    Map (Host, Length);
    // Without the descriptor the range is present in the page tables but not described as memory,
    // which is how a test imitates device registers.
    if (AsMemory) {
      PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x7, reinterpret_cast<uint64_t> (Host), Length);
    }
    return Host;
  }

  // The report with its line ends as "\n" (the formatter writes "\r\n").
  std::string Com1 () {
    std::string Out;
    for (char C : machine::Current ().Serial->Output) {
      // Dropping the carriage returns shifts positions, so a test that checks exact offsets or
      // line ends searches the raw Output instead.
      if (C != '\r') Out.push_back (C);
    }
    return Out;
  }

  // Only a few registers get nonzero, distinct values; the rest stay zero, so a value printed in
  // the wrong column is noticed.
  EFI_SYSTEM_CONTEXT_X64 Context (uint64_t Rip) {
    EFI_SYSTEM_CONTEXT_X64 C{};
    C.Rip = Rip;
    C.Cs = 0x18;
    C.Rflags = 0x202;
    C.Rax = 0x1111;
    C.Rsp = 0x2222;
    C.R15 = 0xF15;
    return C;
  }

  std::unique_ptr<PeiBench> Bench;
  IA32_IDT_GATE_DESCRIPTOR *Idt = nullptr;
};

TEST_F (ExceptionTest, InstallationPointsEveryGateAtItsStubAndGateZeroAtTheHandlerData) {
  ASSERT_EQ (InstallExceptionHandlers (nullptr), EFI_SUCCESS);
  EXCEPTION_HANDLER_DATA *Data = ExceptionHandlerDataFromIdt ();
  ASSERT_NE (Data, nullptr);
  EXPECT_EQ (Data->IdtEntryCount, 32u);
  for (unsigned V = 0; V < 32; ++V) {
    SCOPED_TRACE (V);
    // The old gates had selector 0x08, so 0x18 shows that the gate was rewritten.
    EXPECT_EQ (Idt[V].Selector, 0x18);
    EXPECT_EQ (Idt[V].GateType, 0x8E);
    EXPECT_EQ (Data->ReservedVectors[V].Attribute, EXCEPTION_ATTRIBUTE_NONE);
    const auto *Stub = reinterpret_cast<const uint8_t *> (Handler (Idt[V]));
    uint8_t Expected[15];
    BuildExceptionStub (Expected, (uint8_t) V, FALSE);
    EXPECT_EQ (std::memcmp (Stub, Expected, 15), 0);
    EXPECT_EQ (Stub[0], 0x6A);
    EXPECT_EQ (Stub[1], V);
    uint64_t Entry;
    // The address starts at byte 5: two bytes push the vector, one pushes RAX, and two open the
    // load of RAX.
    std::memcpy (&Entry, Stub + 5, 8);
    EXPECT_EQ (Entry, reinterpret_cast<uint64_t> (&CommonExceptionEntry));
  }
  uint64_t Stored;
  // The pointer to the handler data lies 16 bytes past the start of vector 0's stub, the first
  // 8-byte boundary after its 15 bytes.
  std::memcpy (&Stored, reinterpret_cast<const uint8_t *> (Handler (Idt[0])) + 16, 8);
  EXPECT_EQ (Stored, reinterpret_cast<uint64_t> (Data));
}

TEST_F (ExceptionTest, ASmallIdtGetsOnlyTheVectorsItHolds) {
  // A limit of 255 means 256 bytes, and 256 / 16 gives 16 gates. Gate 15 is therefore the last one
  // replaced, and gate 16 must keep its old handler and selector.
  machine::Current ().Regs.Idtr.Limit = 255;
  ASSERT_EQ (InstallExceptionHandlers (nullptr), EFI_SUCCESS);
  EXPECT_EQ (ExceptionHandlerDataFromIdt ()->IdtEntryCount, 16u);
  EXPECT_NE (Handler (Idt[15]), 0x1000u + 15);
  EXPECT_EQ (Handler (Idt[16]), 0x1000u + 16);
  EXPECT_EQ (Idt[16].Selector, 0x08);
}

TEST_F (ExceptionTest, HandOffAttributesKeepPrecedeOrFollowTheOldHandlers) {
  EFI_VECTOR_HANDOFF_INFO Info[] = {
    {3, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},
    {6, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
    {13, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
    {40, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},  // beyond the exception vectors: ignored
    {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
  };
  ASSERT_EQ (InstallExceptionHandlers (Info), EFI_SUCCESS);
  auto *R = ExceptionHandlerDataFromIdt ()->ReservedVectors;
  EXPECT_EQ (Handler (Idt[3]), 0x1003u) << "kept";
  // Keeping a handler keeps only its address; the selector is still replaced.
  EXPECT_EQ (Idt[3].Selector, 0x18);
  EXPECT_EQ (R[6].OldHandler, 0x1006u);
  EXPECT_NE (Handler (Idt[6]), 0x1006u);
  EXPECT_EQ (R[13].OldHandler, 0x100Du);
  // Byte 1 of a stub is the pushed vector, here 0x8D.
  EXPECT_EQ (R[13].HookAfterStub[1], 0x80 | 13) << "the marked re-entry stub";
  EXPECT_EQ (R[13].Lock, SPIN_LOCK_RELEASED);
}

TEST_F (ExceptionTest, AnUnknownHandOffAttributeChangesNothing) {
  // The valid entry comes before the bad one on purpose: gate 6 must be untouched too, so the
  // whole list has to be checked before the first gate is written.
  EFI_VECTOR_HANDOFF_INFO Info[] = {{6, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}}, {8, 3, {}},
                                    {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  EXPECT_EQ (InstallExceptionHandlers (Info), EFI_INVALID_PARAMETER);
  for (unsigned V = 0; V < 32; ++V) EXPECT_EQ (Handler (Idt[V]), 0x1000u + V);
}

TEST_F (ExceptionTest, AGeneralProtectionFaultIsReportedWithEveryRegister) {
  ASSERT_EQ (InstallExceptionHandlers (nullptr), EFI_SUCCESS);
  auto C = Context (0x123456);
  C.ExceptionData = 0x10;
  EXPECT_EQ (CommonExceptionHandler (13, &C), (UINTN) EXCEPTION_RETURN_IRET);
  std::string Out = Com1 ();
  // The raw output is searched here to see the CR LF pair. The first line has 79 characters before
  // its closing marks.
  EXPECT_EQ (machine::Current ().Serial->Output.find ("!!!!\r\nExceptionData"), 79u);
  EXPECT_EQ (Out.find ("!!!! X64 Exception Type - 0D(#GP - General Protection)  CPU Apic ID - 00000000 !!!!\n"
                       "ExceptionData - 0000000000000010\n"
                       "RIP  - 0000000000123456, CS  - 0000000000000018, RFLAGS - 0000000000000202\n"
                       "RAX  - 0000000000001111, RCX - 0000000000000000, RDX - 0000000000000000\n"
                       "RBX  - 0000000000000000, RSP - 0000000000002222, RBP - 0000000000000000\n"),
             0u)
      << Out;
  EXPECT_NE (Out.find ("R14  - 0000000000000000, R15 - 0000000000000F15\n"), std::string::npos);
  EXPECT_NE (Out.find ("IDTR - 0000000000000000 0000000000000000,   TR - 0000000000000000\n"), std::string::npos);
  EXPECT_NE (Out.find ("FXSAVE_STATE - "), std::string::npos);
  EXPECT_NE (Out.find ("!!!! Can't find image information. !!!!\n"), std::string::npos);
  auto &Serial = *machine::Current ().Serial;
  EXPECT_EQ (Serial.Lcr, 0x07);
  EXPECT_EQ (Serial.Divisor, 1);
  ASSERT_EQ (machine::Current ().Assertions.size (), 0u);
}

TEST_F (ExceptionTest, InvalidOpcodeHasNoExceptionDataAndPageFaultsSpellOutTheirBits) {
  ASSERT_EQ (InstallExceptionHandlers (nullptr), EFI_SUCCESS);
  auto C = Context (0x5000);
  CommonExceptionHandler (6, &C);
  EXPECT_EQ (Com1 ().find ("ExceptionData"), std::string::npos);
  EXPECT_NE (Com1 ().find ("Type - 06(#UD - Invalid Opcode)"), std::string::npos);
  // Cleared between reports so that each search sees only the latest one.
  machine::Current ().Serial->Output.clear ();
  // 0x8013 has bits 15, 4, 1 and 0 set.
  C.ExceptionData = 0x8013;  // SGX, instruction fetch, write, present
  CommonExceptionHandler (14, &C);
  EXPECT_NE (Com1 ().find ("ExceptionData - 0000000000008013  I:1 R:0 U:0 W:1 P:1 PK:0 SS:0 SGX:1\n"),
             std::string::npos)
      << Com1 ();
  machine::Current ().Serial->Output.clear ();
  CommonExceptionHandler (25, &C);
  EXPECT_NE (Com1 ().find ("Type - 19(Reserved)"), std::string::npos);
}

// A PE32+ image: DOS header, "PE\0\0" at 0x80, the debug directory at RVA
// 0x200 with one CodeView entry at RVA 0x240.
void BuildPe (uint8_t *Image, const char *Signature, unsigned NameOffset, const char *Name) {
  Image[0] = 'M';
  Image[1] = 'Z';
  uint32_t Lfanew = 0x80;
  std::memcpy (Image + 0x3C, &Lfanew, 4);
  std::memcpy (Image + 0x80, "PE\0\0", 4);
  uint16_t Machine = 0x8664, Magic = 0x20B;
  std::memcpy (Image + 0x84, &Machine, 2);
  // The optional header follows the 4-byte signature and the 20-byte file header, so it begins at
  // 0x98.
  uint8_t *Optional = Image + 0x80 + 24;
  std::memcpy (Optional, &Magic, 2);
  uint32_t Entry = 0x1234, Count = 16, DebugRva = 0x200, DebugSize = 28;
  std::memcpy (Optional + 16, &Entry, 4);
  std::memcpy (Optional + 108, &Count, 4);
  // Data directories start at offset 112 and take 8 bytes each. The debug directory is number 6,
  // which puts its address at 0x98 + 112 + 48 = 0x138.
  std::memcpy (Optional + 112 + 6 * 8, &DebugRva, 4);
  std::memcpy (Optional + 112 + 6 * 8 + 4, &DebugSize, 4);
  // Type 2 marks a CodeView entry, and Raw is the RVA where its data is found.
  uint32_t Type = 2, Raw = 0x240;
  std::memcpy (Image + 0x200 + 12, &Type, 4);
  std::memcpy (Image + 0x200 + 20, &Raw, 4);
  // With no signature the bytes at 0x240 stay zero, so the debug entry leads to data of no known
  // format and the report must fall back to its no-name text.
  if (Signature != nullptr) {
    std::memcpy (Image + 0x240, Signature, 4);
    // The name's offset depends on the format: after RSDS come a 16-byte GUID and a 4-byte age, so
    // the name starts at 24.
    std::strcpy (reinterpret_cast<char *> (Image + 0x240 + NameOffset), Name);
  }
}

TEST_F (ExceptionTest, TheReportNamesTheImageFromItsCodeViewEntry) {
  struct Row {
    const char *Signature;
    unsigned NameOffset;
    const char *Expected;
  } Rows[] = {
    {"RSDS", 24, "Corewake.pdb"},
    {"NB10", 16, "old.pdb"},
    {"MTOC", 20, "macho.dll"},
    {nullptr, 0, "(No PDB) "},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Expected);
    // Each row needs its own bench: fresh old gates, empty serial output and a clean image.
    SetUp ();
    uint8_t *Image = Fixture (0x2000000, 8 * kPage);
    BuildPe (Image, R.Signature, R.NameOffset, R.Expected);
    ASSERT_EQ (InstallExceptionHandlers (nullptr), EFI_SUCCESS);
    // The address lies five pages above the header, so the lookup has to search downward to find
    // it.
    uint64_t Rip = reinterpret_cast<uint64_t> (Image) + 5 * kPage + 0x123;
    auto C = Context (Rip);
    C.ExceptionData = 0;
    CommonExceptionHandler (13, &C);
    char Line[256];
    // The IP is printed with only its low 32 bits, hence the cast, while the image base and entry
    // point show all 64.
    std::snprintf (Line, sizeof Line, "!!!! Find image based on IP(0x%X) %s (ImageBase=%016llX, EntryPoint=%016llX) !!!!\n",
                   (unsigned) Rip, R.Expected, (unsigned long long) reinterpret_cast<uint64_t> (Image),
                   (unsigned long long) reinterpret_cast<uint64_t> (Image) + 0x1234);
    EXPECT_NE (Com1 ().find (Line), std::string::npos) << Com1 ();
  }
}

TEST_F (ExceptionTest, ATeImageIsFoundWithItsStrippedHeaderAccountedFor) {
  uint8_t *Image = Fixture (0x2000000, 4 * kPage);
  Image[0] = 'V';
  Image[1] = 'Z';
  uint16_t Machine = 0x8664, Stripped = 0x1F8;
  uint32_t Entry = 0x400, DebugRva = 0x300, DebugSize = 28;
  std::memcpy (Image + 2, &Machine, 2);
  std::memcpy (Image + 6, &Stripped, 2);
  std::memcpy (Image + 8, &Entry, 4);
  std::memcpy (Image + 32, &DebugRva, 4);
  std::memcpy (Image + 36, &DebugSize, 4);
  // RVA r lies at Image + r - 0x1F8 + 40.
  uint8_t *Debug = Image + 0x300 - 0x1F8 + 40;
  uint32_t Type = 2, Raw = 0x380;
  std::memcpy (Debug + 12, &Type, 4);
  std::memcpy (Debug + 20, &Raw, 4);
  std::memcpy (Image + 0x380 - 0x1F8 + 40, "RSDS", 4);
  std::strcpy (reinterpret_cast<char *> (Image + 0x380 - 0x1F8 + 40 + 24), "te.pdb");
  ASSERT_EQ (InstallExceptionHandlers (nullptr), EFI_SUCCESS);
  auto C = Context (reinterpret_cast<uint64_t> (Image) + 0x900);
  CommonExceptionHandler (6, &C);
  char Line[128];
  std::snprintf (Line, sizeof Line, "te.pdb (ImageBase=%016llX, EntryPoint=%016llX)",
                 (unsigned long long) reinterpret_cast<uint64_t> (Image),
                 (unsigned long long) reinterpret_cast<uint64_t> (Image) + 0x400 - 0x1F8 + 40);
  EXPECT_NE (Com1 ().find (Line), std::string::npos) << Com1 ();
}

TEST_F (ExceptionTest, AnInstructionFetchFaultLooksUpTheReturnAddress) {
  uint8_t *Image = Fixture (0x2000000, 4 * kPage);
  BuildPe (Image, "RSDS", 24, "caller.pdb");
  ASSERT_EQ (InstallExceptionHandlers (nullptr), EFI_SUCCESS);
  uint64_t Return = reinterpret_cast<uint64_t> (Image) + 0x1800;
  // Puts the return address on top of the made-up stack, where a call to a bad target would have
  // left it.
  std::memcpy (Image + 0x3000, &Return, 8);
  auto C = Context (0xDEAD0000);  // the bad target: unmapped
  C.Rsp = reinterpret_cast<uint64_t> (Image) + 0x3000;
  // Bit 4 marks an instruction fetch, so RIP is the bad target itself and can't lead to an image;
  // the report must use the address at RSP.
  C.ExceptionData = 0x10;
  CommonExceptionHandler (14, &C);
  char Line[64];
  std::snprintf (Line, sizeof Line, "IP(0x%X) caller.pdb", (unsigned) Return);
  EXPECT_NE (Com1 ().find (Line), std::string::npos) << Com1 ();
}

TEST_F (ExceptionTest, TheLookupStopsAtAPageThatIsNotPresentOrNotMemory) {
  for (int Variant = 0; Variant < 3; ++Variant) {
    SCOPED_TRACE (Variant);
    SetUp ();
    uint8_t *Image = Fixture (0x2000000, 2 * kPage);
    BuildPe (Image, "RSDS", 24, "below.pdb");
    // The faulting code two pages above the image, past a page that is
    // either not present (0) or registers of a device (1); 2 is the control.
    uint8_t *Gap = static_cast<uint8_t *> (Bench->Ram (0x2000000 + 2 * kPage));
    uint8_t *Code = Fixture (0x2000000 + 3 * kPage, kPage);
    if (Variant == 0) {
      Fixture (0x2000000 + 2 * kPage, kPage);
      // The memory descriptor remains, so the missing page table entry alone has to stop the
      // search.
      Unmap (Gap);
    } else if (Variant == 1) {
      Fixture (0x2000000 + 2 * kPage, kPage, false);
    } else {
      Fixture (0x2000000 + 2 * kPage, kPage);
    }
    ASSERT_EQ (InstallExceptionHandlers (nullptr), EFI_SUCCESS);
    auto C = Context (reinterpret_cast<uint64_t> (Code) + 0x10);
    CommonExceptionHandler (6, &C);
    bool Found = Com1 ().find ("below.pdb") != std::string::npos;
    EXPECT_EQ (Found, Variant == 2) << Com1 ();
    EXPECT_EQ (Com1 ().find ("Can't find image information") != std::string::npos, Variant != 2);
  }
}

TEST_F (ExceptionTest, HookBeforeReportsThenContinuesInTheOldHandler) {
  EFI_VECTOR_HANDOFF_INFO Info[] = {{3, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}}, {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  ASSERT_EQ (InstallExceptionHandlers (Info), EFI_SUCCESS);
  auto C = Context (0x7000);
  // The report is already written when the old handler's address comes back, and the entry stub
  // then jumps to that address.
  EXPECT_EQ (CommonExceptionHandler (3, &C), 0x1003u);
  EXPECT_NE (Com1 ().find ("#BP - Breakpoint"), std::string::npos);
  EXPECT_TRUE (machine::Current ().Assertions.empty ());
}

TEST_F (ExceptionTest, HookAfterRunsTheOldHandlerFirstAndReportsOnReEntry) {
  EFI_VECTOR_HANDOFF_INFO Info[] = {{13, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}}, {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  ASSERT_EQ (InstallExceptionHandlers (Info), EFI_SUCCESS);
  auto &Entry = ExceptionHandlerDataFromIdt ()->ReservedVectors[13];
  auto C = Context (0x7000);
  C.ExceptionData = 0x28;
  EXPECT_EQ (CommonExceptionHandler (13, &C), 0x100Du);
  // The old handler's own IRETQ will use this RIP, so it lands in the marked stub and brings
  // control back for the report.
  EXPECT_EQ (C.Rip, reinterpret_cast<uint64_t> (Entry.HookAfterStub));
  // Interrupts stay off from the old handler's return until the second pass puts the saved flags
  // back.
  EXPECT_EQ (C.Rflags & 0x200, 0u);
  // The lock is held across both passes and released by the second one.
  EXPECT_EQ (Entry.Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_TRUE (Com1 ().empty ()) << "nothing reported before the old handler ran";

  // The old handler returned into the marked stub.
  auto Again = Context (0xBAD);
  // 13 | 0x80 is 0x8D, passed here without the sign extension that the stub's push would add.
  EXPECT_EQ (CommonExceptionHandler (13 | 0x80, &Again), (UINTN) EXCEPTION_RETURN_IRET);
  EXPECT_EQ (Again.Rip, 0x7000u);
  EXPECT_EQ (Again.Rflags, 0x202u);
  EXPECT_EQ (Again.ExceptionData, 0x28u);
  EXPECT_EQ (Entry.Lock, SPIN_LOCK_RELEASED);
  EXPECT_NE (Com1 ().find ("ExceptionData - 0000000000000028"), std::string::npos);
}

}  // namespace
