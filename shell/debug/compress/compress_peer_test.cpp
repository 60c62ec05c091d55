// The compression format against decoders and an encoder nobody here wrote.
//
// A stream without its 8-byte header and its trailing zero byte is an LHA
// "-lh5-" data stream (same window, alphabets, count widths and length
// coding).  Wrapped in a minimal LHA archive it must extract, byte for byte
// and CRC-checked, with lhasa and 7-Zip ("7zz"); and jlha's own lh5 encoder
// output, given our header, must decode through the platform's decoder.
//
// Two traps: Debian's "lha" command is an alternative that may point at
// jlha, which does not check CRCs, so lhasa is called by its own name; and
// 7-Zip reports a data error when the packed size holds bytes the decoder
// does not consume, so the trailing zero byte is not packed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/decompress/decompress.h"
#include "shell/debug/compress/compress.h"
#include "shell/debug/compress/compress_support_test.h"
#include "shell/debug/compress/lh5_archive_test.h"

namespace {

namespace dc = platform::decompress;
using Bytes = std::vector<uint8_t>;
using compress_test::CompressWhole;
using lh5_archive::PutLe;
using lh5_archive::WrapAsLh5;

uint32_t GetLe (const Bytes &In, size_t At, int Count) {
  uint32_t Value = 0;
  for (int Index = Count - 1; Index >= 0; Index--) {
    Value = (Value << 8) | In.at (At + Index);
  }
  return Value;
}

// The first member of an LHA archive (header level 0 or 2) as a stream with
// our 8-byte header.
Bytes UnwrapLh5 (const Bytes &Archive) {
  uint8_t Level = Archive.at (20);
  size_t DataAt = (Level == 2) ? GetLe (Archive, 0, 2) : (size_t) Archive.at (0) + 2;
  EXPECT_TRUE (Level == 0 || Level == 2) << "header level " << (int) Level;
  EXPECT_EQ (std::string (Archive.begin () + 2, Archive.begin () + 7), "-lh5-");
  uint32_t Packed = GetLe (Archive, 7, 4);
  uint32_t Original = GetLe (Archive, 11, 4);
  Bytes Stream;
  PutLe (Stream, Packed + 1, 4);  // our header counts a trailing zero byte
  PutLe (Stream, Original, 4);
  Stream.insert (Stream.end (), Archive.begin () + DataAt, Archive.begin () + DataAt + Packed);
  Stream.push_back (0);
  return Stream;
}

struct Scratch {
  std::string Dir;
  Scratch () {
    char Template[] = "/tmp/compress-peer-XXXXXX";
    Dir = mkdtemp (Template);
  }
  ~Scratch () { (void) std::system (("rm -rf '" + Dir + "'").c_str ()); }
  std::string Path (const std::string &Name) const { return Dir + "/" + Name; }
};

void WriteFile (const std::string &Path, const Bytes &Data) {
  std::ofstream Out (Path, std::ios::binary);
  Out.write ((const char *) Data.data (), (std::streamsize) Data.size ());
}

bool ReadFile (const std::string &Path, Bytes &Data) {
  std::ifstream In (Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Data.assign (std::istreambuf_iterator<char> (In), std::istreambuf_iterator<char> ());
  return true;
}

// Runs a shell command; returns its exit status and standard output.
int RunCommand (const std::string &Command, Bytes &Output) {
  Output.clear ();
  FILE *Pipe = popen (Command.c_str (), "r");
  if (Pipe == nullptr) {
    return -1;
  }
  uint8_t Buffer[65536];
  size_t Count;
  while ((Count = fread (Buffer, 1, sizeof (Buffer), Pipe)) > 0) {
    Output.insert (Output.end (), Buffer, Buffer + Count);
  }
  int Status = pclose (Pipe);
  return WIFEXITED (Status) ? WEXITSTATUS (Status) : -1;
}

bool HaveTool (const char *Name) {
  return std::system ((std::string ("command -v ") + Name + " >/dev/null 2>&1").c_str ()) == 0;
}

// Extracts Archive with lhasa (content, then its CRC test) and 7-Zip (which
// checks the CRC while extracting).  An empty file's stream still holds one
// empty block, which a decoder that stops after 0 bytes never reads; 7-Zip
// calls those unread bytes a data error, so it is not asked about that one.
void ExpectPeersExtract (const std::string &Archive, const Bytes &Original) {
  Bytes Out;
  EXPECT_EQ (RunCommand ("lhasa -pq '" + Archive + "'", Out), 0);
  EXPECT_TRUE (Out == Original) << "lhasa gave " << Out.size () << " bytes";
  EXPECT_EQ (RunCommand ("lhasa -t '" + Archive + "' >/dev/null", Out), 0) << "lhasa: CRC error";
  if (Original.empty ()) {
    return;
  }
  EXPECT_EQ (RunCommand ("7zz e -so '" + Archive + "' 2>/dev/null", Out), 0) << "7-Zip: data or CRC error";
  EXPECT_TRUE (Out == Original) << "7-Zip gave " << Out.size () << " bytes";
}

void AssertPeersInstalled () {
  ASSERT_TRUE (HaveTool ("lhasa")) << "lhasa (Debian package lhasa) is not installed";
  ASSERT_TRUE (HaveTool ("7zz")) << "7zz (Debian package 7zip) is not installed";
}

struct CorpusFile {
  std::string Note;
  Bytes Data;
};

// The corpus: generated edge cases and real files from Debian packages.
std::vector<CorpusFile> Corpus () {
  std::vector<CorpusFile> Files;
  std::mt19937 Generator (2024);
  Bytes RandomBytes (1 << 20);
  for (uint8_t &Byte : RandomBytes) {
    Byte = (uint8_t) Generator ();
  }
  Bytes Abab (100000);
  for (size_t Index = 0; Index < Abab.size (); Index++) {
    Abab[Index] = "ab"[Index & 1];
  }
  Bytes Runs;
  for (int Index = 0; Index < 40; Index++) {
    Runs.insert (Runs.end (), 100 + Index * 97, (uint8_t) ('a' + Index % 26));
  }
  Files.push_back ({"empty", {}});
  Files.push_back ({"one byte", {'A'}});
  Files.push_back ({"zeros", Bytes (1 << 20, 0)});
  Files.push_back ({"random", RandomBytes});
  Files.push_back ({"abab", Abab});
  Files.push_back ({"runs", Runs});
  // Text and PE32+ images from packages the test command installs.
  for (const char *Path : {"/usr/share/common-licenses/GPL-3", "/usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi",
                           "/boot/ipxe.efi"}) {
    Bytes Data;
    EXPECT_TRUE (ReadFile (Path, Data)) << Path << " is missing (packages base-files, efitools, ipxe)";
    Files.push_back ({Path, Data});
  }
  return Files;
}

class CompressPeer : public testing::Test {
 protected:
  void SetUp () override { test_pool::Reset (); }
};

TEST_F (CompressPeer, HandDerivedStreamsExtractWithLhasaAnd7Zip) {
  ASSERT_NO_FATAL_FAILURE (AssertPeersInstalled ());
  Scratch Dir;
  const Bytes kOneLiteral = {0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00};
  const Bytes kEmpty = {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (const auto &[Stream, Original] : {std::pair (kOneLiteral, Bytes {'A'}), std::pair (kEmpty, Bytes ())}) {
    WriteFile (Dir.Path ("x.lzh"), WrapAsLh5 (Stream, Original));
    ExpectPeersExtract (Dir.Path ("x.lzh"), Original);
  }
}

TEST_F (CompressPeer, EveryCorpusFileExtractsWithLhasaAnd7Zip) {
  ASSERT_NO_FATAL_FAILURE (AssertPeersInstalled ());
  Scratch Dir;
  for (const CorpusFile &File : Corpus ()) {
    SCOPED_TRACE (File.Note);
    Bytes Stream = CompressWhole (File.Data);
    std::string Archive = Dir.Path ("x.lzh");
    WriteFile (Archive, WrapAsLh5 (Stream, File.Data));
    ExpectPeersExtract (Archive, File.Data);
  }
}

TEST_F (CompressPeer, JlhaLh5ArchivesDecodeThroughThePlatformDecoder) {
  ASSERT_TRUE (HaveTool ("jlha")) << "jlha (Debian package jlha-utils) is not installed";
  Scratch Dir;
  for (const CorpusFile &File : Corpus ()) {
    if (File.Data.empty ()) {
      continue;  // jlha stores an empty file without compression
    }
    SCOPED_TRACE (File.Note);
    WriteFile (Dir.Path ("f.bin"), File.Data);
    Bytes Ignored;
    (void) std::remove (Dir.Path ("a.lzh").c_str ());
    ASSERT_EQ (RunCommand ("cd '" + Dir.Dir + "' && jlha ao5q a.lzh f.bin 2>&1", Ignored), 0);
    Bytes Archive;
    ASSERT_TRUE (ReadFile (Dir.Path ("a.lzh"), Archive));
    if (std::string (Archive.begin () + 2, Archive.begin () + 7) != "-lh5-") {
      // Incompressible data is stored ("-lh0-"); nothing to decode.
      EXPECT_EQ (std::string (Archive.begin () + 2, Archive.begin () + 7), "-lh0-");
      continue;
    }
    Bytes Stream = UnwrapLh5 (Archive);
    Bytes Out (File.Data.size ());
    dc::Reason Why = dc::Decode (Stream, Out);
    EXPECT_EQ (Why, dc::Reason::None) << dc::ReasonText (Why);
    EXPECT_TRUE (Out == File.Data);
  }
}

}  // namespace
