// The shared set-up of the fuzz targets: the machine, a boot-services table
// whose pool comes from the host heap with every block tracked, the per-input
// checks and the seed writer.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <type_traits>

#include "foundation/uefi/uefi_lib.h"
#include "platform/machine/machine.h"

namespace {

// Pool blocks and page runs share this set. A page run is one entry however many pages it has, so
// the size of the set is the count of allocations still out.
std::set<void *> gBlocks;
// Allocations left before failures begin; negative means no limit. With 2, two calls succeed and
// take it to 1 and then 0, and the third is refused.
long gFailAfter = -1;
EFI_BOOT_SERVICES gFuzzBs;

bool TakeAllocation () {
  if (gFailAfter == 0) {
    return false;
  }
  if (gFailAfter > 0) {
    gFailAfter--;
  }
  return true;
}

// Fresh blocks are filled with a pattern, so code that reads memory it never
// wrote shows different results from run to run of the same input less
// often than it would with zeros.
EFI_STATUS EFIAPI FuzzAllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (!TakeAllocation ()) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc (Size == 0 ? 1 : Size);
  if (*Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset (*Buffer, 0xAF, Size);
  gBlocks.insert (*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzFreePool (VOID *Buffer) {
  // Erasing before the free catches a second free of the same block as well as a foreign pointer.
  // Null is never in the set, so freeing it stops the run too.
  if (gBlocks.erase (Buffer) == 0) {
    fuzz::Fail (__FILE__, __LINE__, "FreePool", "a block the pool never handed out was freed");
  }
  std::free (Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzAllocatePages (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Memory) {
  // TakeAllocation stands last so that a request refused for its type or page count does not use
  // up one of the allowed successes. The page limit caps a run at 4 GiB.
  if (Type != AllocateAnyPages || Pages == 0 || Pages > (1u << 20) || !TakeAllocation ()) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block = std::aligned_alloc (4096, Pages * 4096);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  gBlocks.insert (Block);
  *Memory = (EFI_PHYSICAL_ADDRESS) (uintptr_t) Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzFreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  void *Block = (void *) (uintptr_t) Memory;
  if (gBlocks.erase (Block) == 0) {
    fuzz::Fail (__FILE__, __LINE__, "FreePages", "pages the pool never handed out were freed");
  }
  std::free (Block);
  return EFI_SUCCESS;
}

void WriteSeeds (const char *Directory) {
  fuzz::Seeds Out;
  FuzzSeeds (Out);
  unsigned Index = 0;
  for (const auto &Seed : Out.All ()) {
    char Name[32];
    std::snprintf (Name, sizeof Name, "/seed-%03u", Index++);
    std::ofstream File (std::string (Directory) + Name, std::ios::binary);
    File.write ((const char *) Seed.data (), (std::streamsize) Seed.size ());
    // A failed open leaves the stream in a failed state, so this one test covers opening as well
    // as writing.
    if (!File) {
      std::fprintf (stderr, "fuzz: cannot write seeds to %s\n", Directory);
      std::exit (1);
    }
  }
}

}  // namespace

namespace fuzz {

void Fail (const char *File, int Line, const char *What, const std::string &Detail) {
  std::fprintf (stderr, "fuzz: check failed at %s(%d): %s%s%s\n", File, Line, What, Detail.empty () ? "" : ": ",
                Detail.c_str ());
  // abort need not flush stdio buffers, so the message is pushed out first.
  std::fflush (stderr);
  std::abort ();
}

// The count at the start is the baseline, so blocks that one-time set-up still holds are not taken
// for leaks of this input.
Run::Run () : Blocks ((long) gBlocks.size ()) {}

Run::~Run () {
  // A limit set by one input must not carry over into the next.
  gFailAfter = -1;
  machine::Machine &M = machine::Current ();
  if (!M.Assertions.empty ()) {
    const machine::AssertionRecord &A = M.Assertions.front ();
    Fail (__FILE__, __LINE__, "no assertion on outside input",
          A.File + "(" + std::to_string (A.Line) + "): " + A.Expression);
  }
  M.Debug->Output.clear ();
  // The machine outlives the inputs: its access logs would grow without end,
  // and one reallocation of a long log took most of an input's time limit.
  M.Cpu.CpuIdLog.clear ();
  M.Cpu.MsrReadLog.clear ();
  M.PortLog.clear ();
  M.MmioLog.clear ();
  // Only the counts are compared. Locals declared after the Run are destroyed before it, so
  // whatever they release is already back here.
  if ((long) gBlocks.size () != Blocks) {
    Fail (__FILE__, __LINE__, "every pool block given back",
          std::to_string ((long) gBlocks.size () - Blocks) + " block(s) still held");
  }
}

void FailPoolAfter (long Count) { gFailAfter = Count; }

long LivePoolBlocks () { return (long) gBlocks.size (); }

std::vector<char> AsciiText (const uint8_t *Data, size_t Size) {
  std::vector<char> Text;
  Text.reserve (Size + 1);
  for (size_t Index = 0; Index < Size && Data[Index] != 0; Index++) {
    Text.push_back ((char) Data[Index]);
  }
  Text.push_back (0);
  // The reserve may exceed the text when a zero cuts it short. Copying from the range allocates
  // just what is used: five input bytes with a zero in third place give a block of three.
  return std::vector<char> (Text.begin (), Text.end ());
}

std::vector<char16_t> Ucs2Text (const uint8_t *Data, size_t Size) {
  std::vector<char16_t> Text;
  Text.reserve (Size / 2 + 1);
  // Testing Index + 1 keeps the high byte inside the input, which is also what drops an odd last
  // byte.
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    char16_t Unit = (char16_t) (Data[Index] | (Data[Index + 1] << 8));
    if (Unit == 0) {
      break;
    }
    Text.push_back (Unit);
  }
  Text.push_back (0);
  return std::vector<char16_t> (Text.begin (), Text.end ());
}

std::vector<char> AsciiOf (const std::vector<char16_t> &Text) {
  std::vector<char> Ascii (Text.size ());
  for (size_t Index = 0; Index < Text.size (); Index++) {
    // Plain truncation would turn 0x0130 into the digit '0' and 0x0100 into an early terminator.
    // The real terminator is copied as 0, so both forms have equal length.
    Ascii[Index] = Text[Index] > 0xFF ? (char) 1 : (char) Text[Index];
  }
  return Ascii;
}

namespace {

template <typename CharT> std::string ShowText (const CharT *Text) {
  std::string Out = "\"";
  for (; *Text != 0; Text++) {
    // Going through the unsigned type stops a signed char from being sign-extended: byte 0xE9
    // prints as \xE9 instead of counting as a unit above 0xFF.
    unsigned Unit = (unsigned) (std::make_unsigned_t<CharT>) *Text;
    char Escape[16];
    if (Unit >= 0x20 && Unit < 0x7F && Unit != '"' && Unit != '\\') {
      Out += (char) Unit;
      continue;
    }
    std::snprintf (Escape, sizeof Escape, Unit > 0xFF ? "\\u%04X" : "\\x%02X", Unit);
    Out += Escape;
  }
  return Out + "\"";
}

}  // namespace

std::string Show (const char *Text) { return ShowText (Text); }
std::string Show (const char16_t *Text) { return ShowText (Text); }

void Seeds::AddUcs2 (std::string_view Text) {
  std::vector<uint8_t> Bytes;
  for (unsigned char C : Text) {
    Bytes.push_back (C);
    Bytes.push_back (0);
  }
  List.push_back (std::move (Bytes));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize (int *Argc, char ***Argv) {
  machine::Reset ();
  machine::Machine &M = machine::Current ();
  // Assertions are recorded and checked at the end of each input; logs that
  // grow with every access stay off.
  M.Asserts = machine::AssertMode::Continue;
  M.LogPorts = false;
  M.LogMmio = false;
  gFuzzBs.AllocatePool = FuzzAllocatePool;
  gFuzzBs.FreePool = FuzzFreePool;
  gFuzzBs.AllocatePages = FuzzAllocatePages;
  gFuzzBs.FreePages = FuzzFreePages;
  // Must precede WriteSeeds, so that seed makers already run on the tracked pool. The form target
  // also takes its four allocation services from this table before it installs its own.
  gBS = &gFuzzBs;
  if (const char *Directory = std::getenv ("FUZZ_WRITE_SEEDS")) {
    WriteSeeds (Directory);
    std::exit (0);
  }
  return 0;
}
