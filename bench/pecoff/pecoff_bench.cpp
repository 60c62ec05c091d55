// Load and relocation of the largest real image we have (Debian's GRUB
// monolithic image) against python3-pefile relocating the same image to the
// same base, and the PEI volume walker over a 16 MiB volume of many files
// against a plain walk written here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "foundation/pecoff/pe_coff.h"
#include "pei/core/fv/fv.h"
#include "tools/fvbuild/build.h"

namespace {

// Times PE image relocation and firmware volume walking, each against a second implementation. The
// image and the volume are function-local statics, made on the first call and before the timed
// loop, so parsing and building stay out of the figures. A benchmark whose input could not be read
// or built reports an error instead of a time. After the benchmarks main runs pefile in a child
// process and prints whichever comparisons have both figures.
const char ImagePath[] = "/usr/lib/grub/x86_64-efi/monolithic/grubx64.efi";
// Only an address to relocate for: the image bytes stay in Image::Memory, and nothing here maps
// this address.
const uint64_t Target = 0x00007E5A00000000ULL;

// A file that can't be opened gives an empty vector, which Open and the benchmarks take as the
// sign of a missing image.
std::vector<uint8_t> ReadFile (const char *Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::vector<uint8_t> (std::istreambuf_iterator<char> (In), {});
}

// Info points to Source, and Source points into File, so an Image must stay where Open filled it;
// a copy would still refer to the first object.
struct Image {
  std::vector<uint8_t> File;
  PE_COFF_LOADER_BUFFER Source;
  PE_COFF_LOADER_IMAGE_CONTEXT Info;
  // Kept from the parsed headers because Load replaces ImageAddress with the buffer's address;
  // OursRelocate needs it for the way back.
  uint64_t LinkedBase;
  std::vector<uint8_t> Memory;  // with room to align the load address

  bool Open () {
    File = ReadFile (ImagePath);
    if (File.empty ()) return false;
    Source = {File.data (), File.size ()};
    std::memset (&Info, 0, sizeof (Info));
    Info.ImageRead = PeCoffLoaderReadFromBuffer;
    Info.Handle = &Source;
    if (PeCoffLoaderGetImageInfo (&Info) != EFI_SUCCESS) return false;
    LinkedBase = Info.ImageAddress;
    Memory.resize (Info.ImageSize + Info.SectionAlignment);
    return true;
  }
  // Rounds the buffer start up to the section alignment, with 0 taken as 1 to avoid dividing by
  // zero. A buffer at 0x5010 with alignment 0x1000 loads at 0x6000; the skipped bytes are always
  // fewer than the one extra alignment unit that Open allocates.
  EFI_PHYSICAL_ADDRESS Address () const {
    uint64_t A = reinterpret_cast<uint64_t> (Memory.data ());
    uint64_t Align = Info.SectionAlignment ? Info.SectionAlignment : 1;
    return (A + Align - 1) / Align * Align;
  }
  // Starts from the untouched Info each time, so nothing a former load or relocation left in the
  // context carries over.
  bool Load (PE_COFF_LOADER_IMAGE_CONTEXT *Context) {
    *Context = Info;
    Context->ImageAddress = Address ();
    return PeCoffLoaderLoadImage (Context) == EFI_SUCCESS;
  }
};

Image &Grub () {
  static Image I;
  static bool Ready = I.Open ();
  (void)Ready;
  return I;
}

void OursLoadAndRelocate (benchmark::State &State) {
  Image &I = Grub ();
  if (I.File.empty ()) return State.SkipWithError ("grubx64.efi missing (grub-efi-amd64-bin)");
  PE_COFF_LOADER_IMAGE_CONTEXT C;
  for (auto _ : State) {
    if (!I.Load (&C)) return State.SkipWithError ("load failed");
    // Must follow Load, which overwrites the whole context.
    C.DestinationAddress = Target;
    if (PeCoffLoaderRelocateImage (&C) != EFI_SUCCESS) return State.SkipWithError ("relocation failed");
    benchmark::DoNotOptimize (C.EntryPoint);
  }
}
BENCHMARK (OursLoadAndRelocate);

// Relocation alone, as pefile's relocate_image is timed: the image is
// loaded once and moved back and forth, each pass applying every fixup.
void OursRelocate (benchmark::State &State) {
  Image &I = Grub ();
  if (I.File.empty ()) return State.SkipWithError ("grubx64.efi missing (grub-efi-amd64-bin)");
  PE_COFF_LOADER_IMAGE_CONTEXT C;
  if (!I.Load (&C)) return State.SkipWithError ("load failed");
  bool Away = true;
  for (auto _ : State) {
    // The first pass goes to Target because a fresh load still has its linked addresses. Context
    // and image carry over from pass to pass, so the two bases must take turns.
    C.DestinationAddress = Away ? Target : I.LinkedBase;
    Away = !Away;
    if (PeCoffLoaderRelocateImage (&C) != EFI_SUCCESS) return State.SkipWithError ("relocation failed");
    benchmark::ClobberMemory ();
  }
}
BENCHMARK (OursRelocate);

// pefile in one python3 process: parse once, then relocate back and forth
// (relocating to the base it already has does nothing); prints ns of the
// thread's CPU time per pass, as the reporter times ours.
double PefileRelocateNs (int Passes) {
  // One untimed trip there and back warms pefile up and leaves the image at home, so pass 0 to
  // Target is a real move.
  std::string Script = "import pefile,time\n"
                       "pe=pefile.PE('" + std::string (ImagePath) + "',fast_load=True)\n"
                       "pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_BASERELOC']])\n"
                       "home=pe.OPTIONAL_HEADER.ImageBase\n"
                       "pe.relocate_image(" + std::to_string (Target) + ");pe.relocate_image(home)\n"
                       "t=time.thread_time_ns()\n"
                       "for i in range(" + std::to_string (Passes) + "):\n"
                       " pe.relocate_image(" + std::to_string (Target) + " if i%2==0 else home)\n"
                       "print((time.thread_time_ns()-t)/" + std::to_string (Passes) + ")\n";
  std::string Path = std::filesystem::temp_directory_path () / "pecoff_bench_pefile.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before python3 starts.
  std::ofstream (Path) << Script;
  // Error output joins the pipe so that the first line of a failure can be shown; 0 is returned
  // for any failure, and main tests for it.
  FILE *Pipe = popen (("/usr/bin/python3 '" + Path + "' 2>&1").c_str (), "r");
  if (Pipe == nullptr) return 0;
  char Line[256] = {};
  bool Got = std::fgets (Line, sizeof (Line), Pipe) != nullptr;
  int Rc = pclose (Pipe);
  std::filesystem::remove (Path);
  if (!Got || Rc != 0) {
    std::fprintf (stderr, "pefile run failed: %s\n", Line);
    return 0;
  }
  return std::atof (Line);
}

// A 16 MiB volume of 4096 freeform files, each a raw section and a UI
// section.
const size_t FileCount = 4096;

struct Volume {
  std::vector<uint8_t> Bytes;
  FV_VOLUME Fv;
  bool Open () {
    std::string Dir = std::filesystem::temp_directory_path () / "pecoff_bench_fv";
    std::filesystem::create_directories (Dir);
    // With 3900 bytes of data, a file comes to at most 24 + 3904 + 16 = 3944 bytes (header, raw
    // section, UI section with a UTF-16 name), so 4096 of them take 16154624 of the 16777216
    // bytes.
    std::ofstream (Dir + "/blob.bin", std::ios::binary) << std::string (3900, '\x5A');
    std::string Text = "volume {\n format ffs2\n size 16777216\n";
    for (size_t N = 0; N < FileCount; N++) {
      Text += " file freeform {\n  section raw blob.bin\n  section ui \"f" + std::to_string (N) + "\"\n }\n";
    }
    Text += "}\n";
    std::string Error;
    bool Ok = fvbuild::TryBuild (Text, {{Dir}}, &Bytes, &Error);
    std::filesystem::remove_all (Dir);
    if (!Ok) {
      std::fprintf (stderr, "volume build failed: %s\n", Error.c_str ());
      return false;
    }
    return FvCheckVolume (Bytes.data (), Bytes.size (), &Fv) == EFI_SUCCESS;
  }
};

Volume &Big () {
  static Volume V;
  static bool Ready = V.Open ();
  // The bytes may be there although the volume check failed; clearing them lets both walks test
  // for emptiness alone.
  if (!Ready) V.Bytes.clear ();
  return V;
}

void OursVolumeWalk (benchmark::State &State) {
  Volume &V = Big ();
  if (V.Bytes.empty ()) return State.SkipWithError ("volume build failed");
  size_t Files = 0;
  for (auto _ : State) {
    // Counted afresh in each pass, so the check after the loop sees the files of one pass, not a
    // sum.
    Files = 0;
    const VOID *Handle = nullptr;
    while (FvFindFileByType (&V.Fv, EFI_FV_FILETYPE_ALL, &Handle) == EFI_SUCCESS) {
      FV_FILE F;
      if (FvFileOf (&V.Fv, Handle, &F) != EFI_SUCCESS) break;
      FV_SECTION_SEARCH Search = {};
      Search.Type = EFI_SECTION_USER_INTERFACE;
      Search.IsFfs3 = V.Fv.IsFfs3;
      VOID *Data;
      UINT32 Auth;
      if (FvFindSection (&Search, F.Data, F.DataSize, &Data, &Auth) == EFI_SUCCESS) Files++;
      benchmark::DoNotOptimize (Data);
    }
  }
  if (Files != FileCount) return State.SkipWithError ("walker missed files");
  State.counters["files/s"] = benchmark::Counter (double (Files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (OursVolumeWalk)->Unit (benchmark::kMicrosecond);

// Little-endian 24-bit size: bytes 68 0F 00 give 0xF68, or 3944.
uint32_t Size24 (const uint8_t *P) { return P[0] | (P[1] << 8) | (P[2] << 16); }

// The plain walk: file headers one after another (24-byte headers, 8-byte
// alignment, erased space ends it), then sections 4-byte aligned until UI.
void PlainVolumeWalk (benchmark::State &State) {
  Volume &V = Big ();
  if (V.Bytes.empty ()) return State.SkipWithError ("volume build failed");
  const uint8_t *Base = V.Bytes.data ();
  // Length and first file offset come from the checked volume, so both walks cover the same files.
  uint64_t End = V.Fv.Length;
  size_t Files = 0;
  for (auto _ : State) {
    Files = 0;
    uint64_t Off = V.Fv.FirstFileOffset;
    while (Off + 24 <= End) {
      const uint8_t *H = Base + Off;
      uint32_t Size = Size24 (H + 20);
      // A size below the header's 24 bytes must end the walk too, since a size of 0 would never
      // advance Off. The last test keeps section reads inside the volume.
      if (Size == 0xFFFFFF || Size < 24 || Off + Size > End) break;
      uint64_t S = 24;
      while (S + 4 <= Size) {
        uint32_t SSize = Size24 (H + S);
        if (SSize < 4 || S + SSize > Size) break;
        if (H[S + 3] == EFI_SECTION_USER_INTERFACE) {
          Files++;
          benchmark::DoNotOptimize (H + S + 4);
          break;
        }
        S = (S + SSize + 3) & ~uint64_t (3);
      }
      // A 3938-byte file at offset 4096 ends at 8034, so the next header is at 8040.
      Off = (Off + Size + 7) & ~uint64_t (7);
    }
  }
  if (Files != FileCount) return State.SkipWithError ("plain walk missed files");
  State.counters["files/s"] = benchmark::Counter (double (Files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (PlainVolumeWalk)->Unit (benchmark::kMicrosecond);

}  // namespace

int main (int argc, char **argv) {
  BenchInitialize (&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);
  double A, B;
  std::printf ("\nratios (other time / ours; above 1: ours is faster)\n");
  double Pefile = PefileRelocateNs (20);
  // Looked up with count first because a command-line filter can leave the benchmark out, and
  // operator[] would add an empty entry.
  if (Pefile > 0 && Reporter.Times.count ("OursRelocate")) {
    A = Reporter.Times["OursRelocate"];
    std::printf ("  %-28s ours %12.1f ns  pefile %14.1f ns  ratio %.1f\n", "grubx64.efi relocate", A, Pefile, Pefile / A);
  } else {
    std::printf ("  grubx64.efi relocate: pefile did not run (python3-pefile installed?)\n");
  }
  if (Pefile > 0 && Reporter.Times.count ("OursLoadAndRelocate")) {
    A = Reporter.Times["OursLoadAndRelocate"];
    std::printf ("  %-28s ours %12.1f ns  pefile %14.1f ns  ratio %.1f (pefile: relocate only)\n",
                 "grubx64.efi load+relocate", A, Pefile, Pefile / A);
  }
  // Both walks are registered in microseconds, so A is in us here, unlike the ns above: 2000 us
  // for 4096 files is 2048000 files/s.
  if (Reporter.Pair ("OursVolumeWalk", "PlainVolumeWalk", A, B)) {
    std::printf ("  %-28s ours %12.1f us  plain  %14.1f us  %s  (%zu files, %.0f files/s ours)\n",
                 "16 MiB volume walk", A, B, Reporter.RatioText ("OursVolumeWalk", "PlainVolumeWalk").c_str (),
                 FileCount, FileCount / (A * 1e-6));
  }
  return 0;
}
