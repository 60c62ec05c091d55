// UefiCompress on a corpus of real and generated files, measured in one run
// against:
//   - jlha's lh5 encoder: the same format (window, alphabets, coding), so
//     the sizes should agree within about 1%; a larger gap points at the
//     match finder or the trees;
//   - zlib level 6 (gzip -6) for size and speed, level 9 for size;
//   - liblzma preset 6 (xz -6) for size.
// Every stream is decoded by the platform's decoder and, when lhasa is
// installed, extracted and CRC-checked by it.  Prints one row per file and
// the totals; size ratios are ours / theirs, the speed ratios are our MB/s /
// theirs (above 1 means faster): gzip -6 timed in alternating rounds with
// ours on the thread's CPU time, so that other work on a shared machine
// weighs less (the spread over the rounds in brackets), jlha once per file
// in wall time with its Java start-up taken off.
//
// Usage: compress_bench [--streams DIR] [FILE...]   (default: the built-in
// corpus; DIR receives each stream as N.bin, N the row from 0)
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include "bench/heap_pool.h"
#include "foundation/uefi/uefi_lib.h"
#include "platform/decompress/decompress.h"
#include "shell/debug/compress/compress.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace dc = platform::decompress;

struct Sample {
  std::string Name;
  Bytes Data;
};

bool ReadFile (const std::string &Path, Bytes &Data) {
  std::ifstream In (Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Data.assign (std::istreambuf_iterator<char> (In), std::istreambuf_iterator<char> ());
  return true;
}

bool ReadCommand (const std::string &Command, Bytes &Data) {
  FILE *Pipe = popen (Command.c_str (), "r");
  if (Pipe == nullptr) {
    return false;
  }
  Data.clear ();
  uint8_t Buffer[65536];
  size_t Count;
  while ((Count = fread (Buffer, 1, sizeof (Buffer), Pipe)) > 0) {
    Data.insert (Data.end (), Buffer, Buffer + Count);
  }
  return pclose (Pipe) == 0;
}

std::vector<Sample> DefaultCorpus () {
  std::vector<Sample> Corpus;
  auto AddFile = [&] (const char *Path) {
    Bytes Data;
    if (ReadFile (Path, Data)) {
      Corpus.push_back ({Path, Data});
    } else {
      std::printf ("(skipped %s: not present)\n", Path);
    }
  };
  AddFile ("/usr/share/misc/pci.ids");
  AddFile ("/usr/share/common-licenses/GPL-3");
  AddFile ("/usr/share/common-licenses/Apache-2.0");
  AddFile ("/usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi");
  AddFile ("/boot/ipxe.efi");
  AddFile ("/usr/share/seabios/bios-256k.bin");
  AddFile ("/usr/bin/qemu-system-x86_64");
  Bytes Tar;
  if (ReadCommand ("tar -cf - -C /usr/include linux 2>/dev/null", Tar)) {
    Corpus.push_back ({"tar of /usr/include/linux", Tar});
  }
  std::mt19937 Generator (1);
  Bytes Random (8 << 20);
  for (uint8_t &Byte : Random) {
    Byte = (uint8_t) Generator ();
  }
  Corpus.push_back ({"8 MiB random", Random});
  Corpus.push_back ({"8 MiB zeros", Bytes (8 << 20, 0)});
  Bytes Abab (8 << 20);
  for (size_t Index = 0; Index < Abab.size (); Index++) {
    Abab[Index] = "ab"[Index & 1];
  }
  Corpus.push_back ({"8 MiB abab", Abab});
  return Corpus;
}

double Seconds (std::chrono::steady_clock::duration D) {
  return std::chrono::duration<double> (D).count ();
}

// CPU time of the calling thread: time the thread waited for a processor
// held by other work is left out.
double ThreadSeconds () {
  timespec Now;
  clock_gettime (CLOCK_THREAD_CPUTIME_ID, &Now);
  return (double) Now.tv_sec + (double) Now.tv_nsec * 1e-9;
}

// Two pieces of work timed in alternating rounds (A then B, B then A, ...)
// so a change of load on a shared machine falls on both: the best CPU time
// of each and the range of B / A over the rounds.
struct PairTimes {
  double A = 1e30, B = 1e30;
  double Low = 1e30, High = 0;
};

template <typename WORK_A, typename WORK_B>
PairTimes Interleaved (WORK_A WorkA, WORK_B WorkB, size_t InputSize) {
  int Rounds = InputSize > (4u << 20) ? 3 : 6;
  PairTimes Times;
  for (int Round = 0; Round < Rounds; Round++) {
    double Ta = 0, Tb = 0;
    for (int Turn = 0; Turn < 2; Turn++) {
      double Start = ThreadSeconds ();
      ((Turn == (Round & 1)) ? (void) WorkA () : (void) WorkB ());
      double T = ThreadSeconds () - Start;
      (Turn == (Round & 1) ? Ta : Tb) = T;
    }
    Times.A = std::min (Times.A, Ta);
    Times.B = std::min (Times.B, Tb);
    Times.Low = std::min (Times.Low, Tb / Ta);
    Times.High = std::max (Times.High, Tb / Ta);
  }
  return Times;
}

Bytes Ours (const Bytes &Input) {
  Bytes Out (Input.size () + Input.size () / 4 + 4096);
  UINT64 Size = Out.size ();
  if (UefiCompress (Input.data (), Input.size (), Out.data (), &Size) != EFI_SUCCESS) {
    std::fprintf (stderr, "UefiCompress failed\n");
    std::exit (1);
  }
  Out.resize (Size);
  return Out;
}

size_t Zlib (const Bytes &Input, int Level) {
  uLongf Size = compressBound (Input.size ());
  Bytes Out (Size);
  compress2 (Out.data (), &Size, Input.data (), Input.size (), Level);
  return Size;
}

size_t Xz (const Bytes &Input) {
  Bytes Out (lzma_stream_buffer_bound (Input.size ()));
  size_t Position = 0;
  lzma_easy_buffer_encode (6, LZMA_CHECK_CRC64, nullptr, Input.data (), Input.size (), Out.data (), &Position,
                           Out.size ());
  return Position;
}

// Runs jlha's lh5 encoder on Input in a fresh directory: the bytes of its
// lh5 data (the packed size of its archive, 0 when jlha is missing or stored
// the file uncompressed) and the run's wall time in seconds.
struct JlhaRun {
  size_t Packed = 0;
  double Time = 0;
};

JlhaRun Jlha (const Bytes &Input) {
  JlhaRun Run;
  char Dir[] = "/tmp/compress-bench-XXXXXX";
  if (mkdtemp (Dir) == nullptr) {
    return Run;
  }
  std::string Base (Dir);
  {
    std::ofstream Out (Base + "/f.bin", std::ios::binary);
    Out.write ((const char *) Input.data (), (std::streamsize) Input.size ());
  }
  Bytes Archive;
  auto Start = std::chrono::steady_clock::now ();
  int Status = std::system (("cd " + Base + " && jlha ao5q a.lzh f.bin >/dev/null 2>&1").c_str ());
  Run.Time = Seconds (std::chrono::steady_clock::now () - Start);
  if ((Status == 0) && ReadFile (Base + "/a.lzh", Archive) && (Archive.size () > 21) &&
      (std::memcmp (&Archive[2], "-lh5-", 5) == 0)) {
    Run.Packed = Archive[7] | (Archive[8] << 8) | (Archive[9] << 16) | ((size_t) Archive[10] << 24);
  }
  (void) std::system (("rm -rf " + Base).c_str ());
  return Run;
}

// jlha's start-up (a Java virtual machine) without any work: the best of a
// few runs on a one-byte file, taken off each file's time.
double JlhaStartup () {
  double Best = 1e30;
  for (int Run = 0; Run < 3; Run++) {
    Best = std::min (Best, Jlha (Bytes (1, 'x')).Time);
  }
  return Best;
}

// Our stream through the platform decoder, and through lhasa when present.
bool Verify (const Bytes &Stream, const Bytes &Input, bool UseLhasa) {
  Bytes Out (Input.size ());
  if ((dc::Decode (Stream, Out) != dc::Reason::None) || (Out != Input)) {
    return false;
  }
  if (!UseLhasa || Input.empty ()) {
    return true;
  }
  // One level-0 member holding the bit stream (without the trailing zero).
  size_t Packed = Stream.size () - 9;
  uint16_t Crc = 0;
  for (uint8_t Byte : Input) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1) ? (uint16_t) ((Crc >> 1) ^ 0xA001) : (uint16_t) (Crc >> 1);
    }
  }
  Bytes Header = {'-', 'l', 'h', '5', '-'};
  for (uint64_t Value : {(uint64_t) Packed, (uint64_t) Input.size (), (uint64_t) 0x00210000}) {
    for (int Shift = 0; Shift < 32; Shift += 8) {
      Header.push_back ((uint8_t) (Value >> Shift));
    }
  }
  Header.insert (Header.end (), {0x20, 0, 5, 'f', '.', 'b', 'i', 'n', (uint8_t) Crc, (uint8_t) (Crc >> 8)});
  uint8_t Sum = 0;
  for (uint8_t Byte : Header) {
    Sum = (uint8_t) (Sum + Byte);
  }
  char Path[] = "/tmp/compress-bench-XXXXXX";
  int Fd = mkstemp (Path);
  if (Fd < 0) {
    return false;
  }
  FILE *File = fdopen (Fd, "wb");
  std::fputc ((int) Header.size (), File);
  std::fputc (Sum, File);
  std::fwrite (Header.data (), 1, Header.size (), File);
  std::fwrite (Stream.data () + 8, 1, Packed, File);
  std::fputc (0, File);
  std::fclose (File);
  bool Ok = std::system ((std::string ("lhasa -t ") + Path + " >/dev/null 2>&1").c_str ()) == 0;
  std::remove (Path);
  return Ok;
}

}  // namespace

int main (int argc, char **argv) {
  UseHeapPool ();

  // --streams DIR keeps every stream (DIR/N.bin, N the row), so a change to
  // the compressor can be checked byte for byte against an earlier build.
  std::string StreamDir;
  int First = 1;
  if ((argc > 2) && (std::string (argv[1]) == "--streams")) {
    StreamDir = argv[2];
    First = 3;
  }
  std::vector<Sample> Corpus;
  if (argc > First) {
    for (int Index = First; Index < argc; Index++) {
      Bytes Data;
      if (!ReadFile (argv[Index], Data)) {
        std::fprintf (stderr, "cannot read %s\n", argv[Index]);
        return 1;
      }
      Corpus.push_back ({argv[Index], Data});
    }
  } else {
    Corpus = DefaultCorpus ();
  }
  bool HaveLhasa = std::system ("command -v lhasa >/dev/null 2>&1") == 0;
  bool HaveJlha = std::system ("command -v jlha >/dev/null 2>&1") == 0;

  double Startup = HaveJlha ? JlhaStartup () : 0;

  std::printf ("%-30s %10s %10s %7s %7s %7s %7s %7s %7s %16s %7s\n", "file", "input", "ours", "/lh5", "/gz-6",
               "/gz-9", "/xz-6", "MB/s", "gz MB/s", "gz-6 speed [spread]", "lh5 sp");
  size_t TotalIn = 0, TotalOurs = 0, TotalLh5Ours = 0, TotalLh5 = 0, TotalGz6 = 0;
  double TotalOurTime = 0, TotalGzTime = 0, TotalLh5In = 0, TotalLh5OurTime = 0, TotalLh5Time = 0;
  double WorstLh5 = 0;
  bool AllVerified = true;
  for (const Sample &S : Corpus) {
    Bytes Stream;
    size_t Gz6 = 0;
    PairTimes Times = Interleaved ([&] { Stream = Ours (S.Data); }, [&] { Gz6 = Zlib (S.Data, 6); }, S.Data.size ());
    double OurTime = Times.A, GzTime = Times.B;
    size_t Gz9 = Zlib (S.Data, 9);
    size_t XzSize = Xz (S.Data);
    JlhaRun Lh5 = HaveJlha ? Jlha (S.Data) : JlhaRun ();
    // The encoder's own time; a file too small to measure past start-up
    // gives no speed.
    double Lh5Time = Lh5.Time - Startup;
    bool Lh5Timed = Lh5.Packed && (Lh5Time > 0.05);
    bool Verified = Verify (Stream, S.Data, HaveLhasa);
    AllVerified = AllVerified && Verified;
    if (!StreamDir.empty ()) {
      std::ofstream Out (StreamDir + "/" + std::to_string (&S - Corpus.data ()) + ".bin", std::ios::binary);
      Out.write ((const char *) Stream.data (), (std::streamsize) Stream.size ());
    }

    double Mb = (double) S.Data.size () / 1e6;
    char Lh5Ratio[16] = "-", Lh5Speed[16] = "-", GzSpeed[32];
    if (Lh5.Packed) {
      double Ratio = (double) Stream.size () / (double) Lh5.Packed;
      WorstLh5 = std::max (WorstLh5, Ratio);
      std::snprintf (Lh5Ratio, sizeof Lh5Ratio, "%.4f", Ratio);
    }
    if (Lh5Timed) {
      std::snprintf (Lh5Speed, sizeof Lh5Speed, "%.2f", Lh5Time / OurTime);
    }
    std::snprintf (GzSpeed, sizeof GzSpeed, "%.2f [%.2f, %.2f]", GzTime / OurTime, Times.Low, Times.High);
    std::printf ("%-30.30s %10zu %10zu %7s %7.3f %7.3f %7.3f %7.1f %7.1f %19s %7s%s\n", S.Name.c_str (),
                 S.Data.size (), Stream.size (), Lh5Ratio, (double) Stream.size () / (double) Gz6,
                 (double) Stream.size () / (double) Gz9, (double) Stream.size () / (double) XzSize, Mb / OurTime,
                 Mb / GzTime, GzSpeed, Lh5Speed, Verified ? "" : "  NOT VERIFIED");
    TotalIn += S.Data.size ();
    TotalOurs += Stream.size ();
    TotalGz6 += Gz6;
    if (Lh5.Packed) {
      TotalLh5 += Lh5.Packed;
      TotalLh5Ours += Stream.size ();
    }
    if (Lh5Timed) {
      TotalLh5In += (double) S.Data.size ();
      TotalLh5OurTime += OurTime;
      TotalLh5Time += Lh5Time;
    }
    TotalOurTime += OurTime;
    TotalGzTime += GzTime;
  }
  std::printf ("total: %zu -> %zu bytes; ours/lh5 %.4f (files jlha compressed; worst file %.4f); ours/gzip-6 %.3f\n",
               TotalIn, TotalOurs, TotalLh5 ? (double) TotalLh5Ours / (double) TotalLh5 : 0.0, WorstLh5,
               (double) TotalOurs / (double) TotalGz6);
  std::printf ("speed (CPU time): ours/gzip-6 %.2f (%.1f vs %.1f MB/s); ours/jlha lh5 %.2f on the files it took over 50 ms "
               "for (%.1f vs %.1f MB/s; its wall time less its start-up of %.0f ms)\n",
               TotalGzTime / TotalOurTime, TotalIn / 1e6 / TotalOurTime, TotalIn / 1e6 / TotalGzTime,
               TotalLh5OurTime > 0 ? TotalLh5Time / TotalLh5OurTime : 0.0,
               TotalLh5OurTime > 0 ? TotalLh5In / 1e6 / TotalLh5OurTime : 0.0,
               TotalLh5Time > 0 ? TotalLh5In / 1e6 / TotalLh5Time : 0.0, Startup * 1e3);
  std::printf ("every stream %s\n", AllVerified ? (HaveLhasa ? "decoded by the platform decoder and lhasa (CRC)"
                                                              : "decoded by the platform decoder (lhasa missing)")
                                                : "DID NOT VERIFY");
  return AllVerified ? 0 : 1;
}
