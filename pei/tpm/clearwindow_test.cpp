// Clearwindow on the processor model presets: the TPM window loses its
// C-bit only under SEV-ES, and the PPI is installed whatever happened.
#include <gtest/gtest.h>

#include <cstring>

#include "pei/platform/mem_encrypt_sev.h"
#include "pei/tpm/clearwindow.h"
#include "pi/ppi/tpm_mmio_accessible.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

// The messages checked below begin with this name. A const object at namespace scope has internal
// linkage in C++, so extern is needed for other object files to link to it.
extern "C" const CHAR8 gEfiCallerBaseName[] = "Clearwindow";

namespace {

constexpr uint64_t kCbit = 1ull << 47;
constexpr uint64_t kTables = 0x4000000;

// SevEsNoTables is the same processor as SevEs; only its page tables differ, as they are left
// empty.
enum class Cpu { NoSev, Sev, SevEs, SevEsNoTables };

struct Row {
  const char *Note;
  Cpu Model;
  bool Mapped;     // the window lost its C-bit
  bool Failed;     // the failure message
};

constexpr Row kRows[] = {
  {"no SEV", Cpu::NoSev, false, false},
  {"SEV without SEV-ES leaves the tables", Cpu::Sev, false, false},
  {"SEV-ES decrypts the five pages", Cpu::SevEs, true, false},
  {"SEV-ES with the window unmapped reports and goes on", Cpu::SevEsNoTables, false, true},
};

// The PTE of Address in tables under a PML4 at Pml4 (4 KiB pages only).
uint64_t Pte (uint64_t *Pml4, uint64_t Address) {
  uint64_t *T = Pml4;
  // These are the index shifts of the PML4, the PDPT and the page directory; each index is 9 bits
  // wide.
  for (unsigned Shift : {39u, 30u, 21u}) {
    uint64_t E = T[(Address >> Shift) & 0x1FF];
    // An entry that is not present, or that maps a large page, ends the walk and is returned
    // itself. An unsplit 1 GiB page thus answers for each address within it.
    if ((E & 1) == 0 || (E & 0x80)) return E;
    // The C-bit, bit 47, lies inside the address field and has to be masked out before the entry
    // can serve as a pointer.
    T = reinterpret_cast<uint64_t *> (E & 0x000FFFFFFFFFF000ull & ~kCbit);
  }
  return T[(Address >> 12) & 0x1FF];
}

TEST (Clearwindow, DecryptsTheTpmWindowUnderSevEsAndAlwaysAnnouncesIt) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    PeiBench Bench (0x800000);
    auto &M = machine::Current ();
    if (R.Model == Cpu::NoSev) M.Cpu.SetNoSev ();
    if (R.Model == Cpu::Sev) M.Cpu.SetSev ();
    if (R.Model == Cpu::SevEs || R.Model == Cpu::SevEsNoTables) M.Cpu.SetSevEs ();
    // Both resets come after the choice of processor and before the entry, so that a row does not
    // depend on what the row before it left behind.
    SevResetCachedState ();
    SevResetPageTablePool ();
    // PML4 -> PDPT whose fourth entry maps [3 GiB, 4 GiB) with one encrypted page.
    auto *Pml4 = M.Memory.At<uint64_t> (kTables);
    auto *Pdpt = M.Memory.At<uint64_t> (kTables + 0x1000);
    // Clears both tables at once, as the PDPT lies in the page right after the PML4. The row
    // without tables keeps them this way, so its walk ends at the first level.
    std::memset (Pml4, 0, 0x2000);
    if (R.Model != Cpu::SevEsNoTables) {
      Pml4[0] = reinterpret_cast<uint64_t> (Pdpt) | kCbit | 3;
      // 0xFED40000 >> 30 is 3, so this entry covers the window. 0x83 marks it present, writable
      // and a large page.
      Pdpt[3] = 0xC0000000ull | kCbit | 0x83;
    }
    M.Regs.Cr3 = reinterpret_cast<uint64_t> (Pml4);

    EXPECT_EQ (ClearwindowmEntryPoint (NULL, Bench.Services ()), EFI_ABORTED);
    std::string Text = Bench.TakeOutput ();
    EXPECT_NE (Text.find ("ClearwindowmEntryPoint"), std::string::npos);
    bool SevEs = R.Model == Cpu::SevEs || R.Model == Cpu::SevEsNoTables;
    EXPECT_EQ (Text.find ("Clearwindow: mapping TPM MMIO address range unencrypted") != std::string::npos, SevEs);
    EXPECT_EQ (Text.find ("Clearwindow:SetMemoryEncDec: Cr3Base=0x0 Physical=0xFED40000 Length=0x5000 "
                          "Mode=Decrypt CacheFlush=0") != std::string::npos, SevEs) << Text;
    EXPECT_EQ (Text.find ("Clearwindow: failed to map TPM MMIO address range unencrypted") != std::string::npos,
               R.Failed);
    if (R.Model != Cpu::SevEsNoTables) {
      // Seven pages: the five of the window and one neighbour on either side. The neighbours must
      // keep their C-bit even though they shared one large page with the window.
      for (uint64_t Page = 0xFED3F000; Page <= 0xFED45000; Page += 0x1000) {
        bool Inside = Page >= 0xFED40000 && Page < 0xFED45000;
        EXPECT_EQ ((Pte (Pml4, Page) & kCbit) == 0, R.Mapped && Inside) << std::hex << Page;
      }
    }
    // Checked in each row, the failing one included, since the entry announces the window whether
    // or not the mapping worked.
    VOID *Ppi = NULL;
    EXPECT_EQ ((*Bench.Services ())->LocatePpi (Bench.Services (), &gTpmMmioAccessiblePpiGuid, 0, NULL, &Ppi),
               EFI_SUCCESS);
  }
}

}  // namespace
