// comp, eficompress, efidecompress, setsize and loadpcirom on files of a
// mounted host directory: comp's difference positions against cmp -l,
// compressed output extracted by lhasa and 7-Zip, and Debian's iPXE option
// ROMs (a legacy image, then a UEFI driver) loaded with their driver bytes
// checked by pefile, also from a compression-type-1 ROM built here.
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "shell/debug/compress/compress.h"
#include "shell/debug/compress/lh5_archive_test.h"
#include "shell/debug/debug1/debug1_test.h"

namespace {

using Data8 = std::vector<uint8_t>;  // LibraryOnMachine already has a Bytes
using debug1_test::Debug1Test;
using debug1_test::HostCommand;

// Gives the tests one directory seen from two sides: commands reach it as fs0:, while Put, Read
// and the host tools reach it through Root.
class Files : public Debug1Test {
 protected:
  void SetUp () override {
    Debug1Test::SetUp ();
    Root = Mount (u"fs0:");
    Enter (u"fs0:\\");
  }
  void Put (const std::string &Name, const Data8 &Data) {
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed
    // before a command or host tool opens the file.
    std::ofstream (Root + "/" + Name, std::ios::binary).write ((const char *) Data.data (), Data.size ());
  }
  Data8 Read (const std::string &Name) {
    std::ifstream In (Root + "/" + Name, std::ios::binary);
    return Data8 ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  }
  // std::mt19937 yields the same sequence for a seed on every platform, so a failing test can be
  // repeated with identical bytes.
  static Data8 Random (size_t Size, unsigned Seed) {
    std::mt19937 Gen (Seed);
    Data8 Out (Size);
    for (auto &B : Out) {
      B = (uint8_t) Gen ();
    }
    return Out;
  }
  // Host path of the mounted directory, without a trailing slash.
  std::string Root;
};

// ---- comp ------------------------------------------------------------------

// The difference addresses comp printed, in order.
std::vector<uint64_t> DifferenceAddresses (const std::string &Text) {
  std::vector<uint64_t> Out;
  // A difference is printed for both files; matching just the File1 side gives one address per
  // difference. The eight hex digits are captured and converted with base 16.
  std::regex Side ("File1: [^\r]*\r\n  ([0-9A-F]{8}):");
  for (auto It = std::sregex_iterator (Text.begin (), Text.end (), Side); It != std::sregex_iterator (); ++It) {
    Out.push_back (std::stoull ((*It)[1], nullptr, 16));
  }
  return Out;
}

TEST_F (Files, CompFindsTheRunsCmpFinds) {
  Data8 A = Random (300000, 1);  // past two read-ahead chunks
  Data8 B = A;
  std::mt19937 Gen (2);
  for (int Run = 0; Run < 40; Run++) {
    // At is at most size - 9 and a run has at most 3 bytes, so At + Index stays inside the file.
    size_t At = Gen () % (A.size () - 8);
    size_t Length = 1 + Gen () % 3;
    for (size_t Index = 0; Index < Length; Index++) {
      // The complement differs from the original whatever the byte was. It is taken from A, not B,
      // so where two runs overlap a byte is not flipped back to equal.
      B[At + Index] = (uint8_t) ~A[At + Index];
    }
  }
  Put ("a.bin", A);
  Put ("b.bin", B);
  // cmp -l: one line per differing byte, 1-based offsets; a run begins where
  // the previous byte did not differ.
  std::string Listing = HostCommand ("cmp -l '" + Root + "/a.bin' '" + Root + "/b.bin'");
  std::vector<uint64_t> Starts;
  uint64_t Previous = 0;
  const std::regex Row ("(\\d+) +\\d+ +\\d+");
  for (std::sregex_iterator It (Listing.begin (), Listing.end (), Row), End; It != End; ++It) {
    uint64_t Offset = std::stoull ((*It)[1]);
    // Only the first byte of a run is kept. Offsets 7, 8 and 12 give the starts 7 and 12, since 8
    // directly follows 7.
    if (Offset != Previous + 1) {
      Starts.push_back (Offset);
    }
    Previous = Offset;
  }
  // The 40 random runs can touch or overlap and then merge, so the exact number is not fixed. This
  // guards against a cmp listing that was empty or could not be parsed.
  ASSERT_GT (Starts.size (), 30u);
  EXPECT_EQ (Run (CompCommandHandler, u"comp a.bin b.bin -n all -s 1"), SHELL_NOT_EQUAL);
  // Compared without adjustment, so comp is expected to print 1-based addresses as cmp does.
  EXPECT_EQ (DifferenceAddresses (Out), Starts);
  EXPECT_NE (Out.find ("[difference(s) encountered]"), std::string::npos);
  // The default shows at most ten.
  EXPECT_EQ (Run (CompCommandHandler, u"comp a.bin b.bin"), SHELL_NOT_EQUAL);
  EXPECT_EQ (DifferenceAddresses (Out).size (), 10u);
  EXPECT_NE (Out.find ("Difference # 10:"), std::string::npos);
  EXPECT_EQ (Run (CompCommandHandler, u"comp a.bin b.bin -n 1"), SHELL_NOT_EQUAL);
  EXPECT_EQ (DifferenceAddresses (Out), std::vector<uint64_t> {Starts[0]});
}

TEST_F (Files, CompReportsEndsAndZeroTails) {
  Put ("one.txt", {'a', 'b', 'c', 'd'});
  Put ("same.txt", {'a', 'b', 'c', 'd'});
  Put ("longer.txt", {'a', 'b', 'c', 'd', 'x', 'y', 'z'});
  Put ("zeros.txt", {'a', 'b', 'c', 'd', 0, 0});
  EXPECT_EQ (Run (CompCommandHandler, u"comp one.txt same.txt"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "[no differences encountered]\r\n");
  EXPECT_EQ (Run (CompCommandHandler, u"comp one.txt longer.txt"), SHELL_NOT_EQUAL);
  // The four common bytes match, so the difference starts at address 5. The shorter file has
  // nothing but its end there; the longer one shows its three extra bytes before its own.
  EXPECT_EQ (Out, "Difference # 1:\r\nFile1: one.txt\r\n  00000005: <EOF>    **\r\n"
                  "File2: longer.txt\r\n  00000005: 78 79 7A <EOF>    *xyz*\r\n"
                  "[difference(s) encountered] \r\n");
  EXPECT_EQ (Run (CompCommandHandler, u"comp zeros.txt one.txt"), SHELL_SUCCESS) << "missing bytes count as zeros";
  // These rows fix the exact messages. In the last one both names are missing and both are
  // reported, so comp must not stop at the first.
  const Expected Rows[] = {
    {u"comp one.txt", SHELL_INVALID_PARAMETER, "comp: Too few arguments.\r\n"},
    {u"comp one.txt same.txt x", SHELL_INVALID_PARAMETER, "comp: Too many arguments.\r\n"},
    {u"comp one.txt same.txt -n 0", SHELL_INVALID_PARAMETER, "comp: Bad value - '0' for flag - '-n'\r\n"},
    {u"comp one.txt same.txt -s 0", SHELL_INVALID_PARAMETER, "comp: Bad value - '0' for flag - '-s'\r\n"},
    {u"comp one.txt same.txt -s", SHELL_INVALID_PARAMETER, "comp: Missing argument for flag - '-s'\r\n"},
    {u"comp nope.txt gone.txt", SHELL_NOT_FOUND,
     "comp: File not found - 'nope.txt'\r\ncomp: File not found - 'gone.txt'\r\n"},
  };
  ExpectRows (CompCommandHandler, Rows);
}

// ---- eficompress and efidecompress --------------------------------------------

TEST_F (Files, CompressedFilesExtractWithLhasaAnd7Zip) {
  // Checked first, so that a missing tool is named as the cause and does not look like a broken
  // stream.
  ASSERT_EQ (HostCommand ("command -v lhasa 7zz >/dev/null && echo yes"), "yes\n") << "lhasa and 7zz are needed";
  Data8 Text;
  for (int Line = 0; Line < 2000; Line++) {
    // The number repeats after 101 lines, running 0, 37, 74, 10 and so on. The text therefore has
    // many long matches to compress, while the random input below offers hardly any.
    std::string Row = "line " + std::to_string (Line * 37 % 101) + " of the sample\n";
    Text.insert (Text.end (), Row.begin (), Row.end ());
  }
  Data8 Binary = Random (70000, 3);
  for (const auto &[Name, Data] : std::vector<std::pair<std::string, Data8>>{{"text", Text}, {"binary", Binary}}) {
    SCOPED_TRACE (Name);
    Put (Name + ".in", Data);
    // Widening character by character is enough because the two names are plain ASCII.
    std::u16string In (Name.begin (), Name.end ());
    EXPECT_EQ (Run (EfiCompressCommandHandler, u"eficompress " + In + u".in " + In + u".z"), SHELL_SUCCESS) << Out;
    EXPECT_EQ (Out, "");
    Data8 Stream = Read (Name + ".z");
    // The bare stream gets an archive wrapper, made with the original data, so that two
    // independent decoders can read it. An error shared by this compressor and the platform's
    // decoder would otherwise go unnoticed.
    Put (Name + ".lzh", lh5_archive::WrapAsLh5 (Stream, Data));
    int Exit = 0;
    std::string Lhasa = HostCommand ("lhasa -pq '" + Root + "/" + Name + ".lzh'", &Exit);
    EXPECT_EQ (Exit, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole content; the message
    // gives the length instead.
    EXPECT_TRUE (Lhasa == std::string (Data.begin (), Data.end ())) << "lhasa gave " << Lhasa.size () << " bytes";
    std::string SevenZip = HostCommand ("7zz e -so '" + Root + "/" + Name + ".lzh' 2>/dev/null", &Exit);
    EXPECT_EQ (Exit, 0);
    EXPECT_TRUE (SevenZip == std::string (Data.begin (), Data.end ()));
    // And back through the platform's decompress protocol.
    EXPECT_EQ (Run (EfiDecompressCommandHandler, u"efidecompress " + In + u".z " + In + u".out"), SHELL_SUCCESS);
    EXPECT_EQ (Read (Name + ".out"), Data);
  }
}

TEST_F (Files, OutputFilesAreCutToTheNewContent) {
  Put ("small.in", {'h', 'e', 'l', 'l', 'o'});
  // Much longer than the stream for five bytes, so a missing cut would show in the file size.
  Put ("big.out", Data8 (5000, 'x'));
  EXPECT_EQ (Run (EfiCompressCommandHandler, u"eficompress small.in big.out"), SHELL_SUCCESS);
  Data8 Stream = Read ("big.out");
  uint64_t Size = 0;
  // Measuring with a null buffer gives the exact length the command should have written.
  ASSERT_EQ (UefiCompress ("hello", 5, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Stream.size (), Size) << "no old tail behind the stream";
  Put ("big.out2", Data8 (5000, 'x'));
  Put ("s.z", Stream);
  EXPECT_EQ (Run (EfiDecompressCommandHandler, u"efidecompress s.z big.out2"), SHELL_SUCCESS);
  EXPECT_EQ (Read ("big.out2"), (Data8{'h', 'e', 'l', 'l', 'o'}));
  // An empty file compresses to a valid stream, which decompresses to an empty file.
  Put ("empty.in", {});
  EXPECT_EQ (Run (EfiCompressCommandHandler, u"eficompress empty.in empty.z"), SHELL_SUCCESS);
  Data8 Empty = Read ("empty.z");
  ASSERT_GE (Empty.size (), 8u);
  // A UEFI stream begins with two little-endian 32-bit sizes, compressed then original. Bytes 4 to
  // 7 are thus the original size, which must be 0.
  EXPECT_EQ (Data8 (Empty.begin () + 4, Empty.begin () + 8), (Data8{0, 0, 0, 0}));
  // The old content must vanish although the decompressor has nothing to write in its place.
  Put ("empty.out", {'o', 'l', 'd'});
  EXPECT_EQ (Run (EfiDecompressCommandHandler, u"efidecompress empty.z empty.out"), SHELL_SUCCESS) << Out;
  EXPECT_EQ (Read ("empty.out"), Data8{});
}

TEST_F (Files, CompressionCommandsRefuseBadArguments) {
  Put ("plain.txt", {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'r', 'e', 'a', 'm'});
  ASSERT_EQ (mkdir ((Root + "/dir").c_str (), 0755), 0);
  // The names a, b, c and out do not exist, so these rows also show that arguments are checked
  // before files are looked for.
  const Expected Compress[] = {
    {u"eficompress plain.txt", SHELL_INVALID_PARAMETER, "eficompress: Too few arguments.\r\n"},
    {u"eficompress a b c", SHELL_INVALID_PARAMETER, "eficompress: Too many arguments.\r\n"},
    {u"eficompress -x plain.txt out", SHELL_INVALID_PARAMETER, "eficompress: Unknown flag - '-x'\r\n"},
    {u"eficompress nothere out", SHELL_NOT_FOUND, "eficompress: File not found - 'nothere'\r\n"},
    {u"eficompress plain.txt dir", SHELL_INVALID_PARAMETER, "eficompress: Directories are not permitted - 'dir'\r\n"},
  };
  ExpectRows (EfiCompressCommandHandler, Compress);
  // A file that is no stream gives two lines, one naming the file and one with the status, and
  // returns a device error.
  const Expected Decompress[] = {
    {u"efidecompress plain.txt out.bin", SHELL_DEVICE_ERROR,
     "The file does not appear to be a compressed file.  Cannot continue. \"plain.txt\"\r\n"
     "Unable to decompress: Invalid Parameter.\r\n"},
    {u"efidecompress plain.txt dir", SHELL_INVALID_PARAMETER,
     "efidecompress: Directories are not permitted - 'dir'\r\n"},
  };
  ExpectRows (EfiDecompressCommandHandler, Decompress);
  struct stat Info;
  // stat must fail: the command may not create its output before the input was accepted.
  EXPECT_NE (stat ((Root + "/out.bin").c_str (), &Info), 0) << "no output for a stream that is none";
}

// ---- setsize -------------------------------------------------------------------

TEST_F (Files, SetsizeCreatesGrowsAndCutsFiles) {
  Put ("old.bin", Data8 (100, 'a'));
  // One size applies to both names: the existing file is cut from 100 to 20 bytes, and the missing
  // one is created with 20 zeros.
  EXPECT_EQ (Run (SetSizeCommandHandler, u"setsize 20 old.bin new.bin"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "Size changed on 'old.bin'.\r\nSize changed on 'new.bin'.\r\n");
  EXPECT_EQ (Read ("old.bin"), Data8 (20, 'a'));
  EXPECT_EQ (Read ("new.bin"), Data8 (20, 0));
  EXPECT_EQ (Run (SetSizeCommandHandler, u"setsize 0x40 old.bin"), SHELL_SUCCESS);
  EXPECT_EQ (Read ("old.bin").size (), 0x40u);
  // A number without 0x is read as decimal, so 1F is refused. In the last row the first file is
  // changed before the second fails, and the check after the rows relies on that.
  const Expected Rows[] = {
    {u"setsize 10", SHELL_INVALID_PARAMETER, "setsize: Too few arguments.\r\n"},
    {u"setsize 1F old.bin", SHELL_INVALID_PARAMETER, "setsize: A valid size must be specified\r\n"},
    {u"setsize 5 zz:\\a", SHELL_INVALID_PARAMETER, "setsize: File not specified\r\n"},
    {u"setsize 5 old.bin zz:\\a", SHELL_INVALID_PARAMETER,
     "Size changed on 'old.bin'.\r\nsetsize: Cannot open file - 'zz:\\a'\r\n"},
  };
  ExpectRows (SetSizeCommandHandler, Rows);
  EXPECT_EQ (Read ("old.bin").size (), 5u) << "files before the failure keep their new size";
}

// ---- loadpcirom ------------------------------------------------------------------

constexpr const char *kIpxeRom = "/usr/lib/ipxe/qemu/efi-e1000.rom";

Data8 HostFile (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return Data8 ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

// Combines two little-endian bytes, so 55 AA gives 0xAA55. at() throws when an offset lies outside
// the ROM, which fails the test instead of reading stray memory.
uint16_t Le16 (const Data8 &B, size_t At) { return (uint16_t) (B.at (At) | B.at (At + 1) << 8); }

class LoadPciRom : public Files {
 protected:
  void SetUp () override {
    Files::SetUp ();
    // Set before a test runs a command, so that the fake firmware takes the driver images and
    // records their bytes in PeImagesLoaded.
    Fw->AcceptPeImages = true;
    Rom = HostFile (kIpxeRom);
    // A fatal failure in SetUp skips the test body, so the tests can read ROM offsets without
    // checking for a missing file.
    ASSERT_GT (Rom.size (), 1024u) << kIpxeRom << " (Debian package ipxe-qemu) is missing";
  }
  // What pefile makes of a loaded driver: "machine subsystem".
  std::string PeFile (const Data8 &Image) {
    Put ("driver.efi", Image);
    return HostCommand ("/usr/bin/python3 -c \"import pefile; p = pefile.PE('" + Root +
                        "/driver.efi'); print(hex(p.FILE_HEADER.Machine), p.OPTIONAL_HEADER.Subsystem)\"");
  }
  Data8 Rom;
};

TEST_F (LoadPciRom, TheUefiImageOfAnIpxeRomIsLoadedAndStarted) {
  // Find the UEFI image the way the ROM lays it out: after the legacy one.
  size_t Second = (size_t) Le16 (Rom, Le16 (Rom, 0x18) + 0x10) * 512;
  ASSERT_EQ (Le16 (Rom, Second), 0xAA55);
  // Within the UEFI image, offset 0x16 holds the distance to the driver and offset 2 the image
  // length in 512-byte units. The driver runs from the first to the end of the second.
  size_t Start = Second + Le16 (Rom, Second + 0x16), End = Second + (size_t) Le16 (Rom, Second + 2) * 512;
  Put ("e1000.rom", Rom);
  EXPECT_EQ (Run (LoadPciRomCommandHandler, u"loadpcirom e1000.rom"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "Image 'fs0:\\e1000.rom' load result: Success\r\n");
  ASSERT_EQ (Fw->PeImagesLoaded.size (), 1u);
  EXPECT_EQ (Fw->PeImagesLoaded[0], Data8 (Rom.begin () + Start, Rom.begin () + End));
  // Machine 0x8664 is x64 and subsystem 11 is an EFI boot service driver, so an independent parser
  // confirms that the slice is a whole PE image.
  EXPECT_EQ (PeFile (Fw->PeImagesLoaded[0]), "0x8664 11\n");
  EXPECT_EQ (Fw->Images.back ()->Name, "e1000.rom[1]") << "the path names the file and the image index";
}

TEST_F (LoadPciRom, ACompressedDriverImageIsDecompressedFirst) {
  // Offset 0x18 of an image points to its PCI data structure, whose field at 0x10 gives the image
  // length in 512-byte units. A value of 128 would put the second image at 65536.
  size_t Second = (size_t) Le16 (Rom, Le16 (Rom, 0x18) + 0x10) * 512;
  size_t Start = Second + Le16 (Rom, Second + 0x16), End = Second + (size_t) Le16 (Rom, Second + 2) * 512;
  Data8 Driver (Rom.begin () + Start, Rom.begin () + End);
  uint64_t Size = 0;
  // The first call only measures, so that Stream can be sized; the second one fills it.
  ASSERT_EQ (UefiCompress (Driver.data (), Driver.size (), nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  Data8 Stream (Size);
  ASSERT_EQ (UefiCompress (Driver.data (), Driver.size (), Stream.data (), &Size), EFI_SUCCESS);
  // One image: header, PCI data structure at 0x1C, the stream at 0x40.
  Data8 Image (0x40, 0);
  Image.insert (Image.end (), Stream.begin (), Stream.end ());
  // Image lengths are counted in 512-byte blocks, so the end is padded with zeros. 64 + 1000 =
  // 1064 bytes become 1536, which is 3 blocks.
  Image.resize ((Image.size () + 511) / 512 * 512, 0);
  uint16_t Blocks = (uint16_t) (Image.size () / 512);
  auto Put16 = [&] (size_t At, uint16_t V) {
    Image[At] = (uint8_t) V;
    Image[At + 1] = (uint8_t) (V >> 8);
  };
  // The header fields follow: ROM signature, length in blocks, EFI signature, subsystem, machine
  // and compression type 1, then the offsets of the stream and of the PCI data structure. They
  // must agree with where the bytes were placed above.
  Put16 (0, 0xAA55);
  Put16 (2, Blocks);
  Put16 (4, 0x0EF1);
  Put16 (8, 11);
  Put16 (0x0A, 0x8664);
  Put16 (0x0C, 1);
  Put16 (0x16, 0x40);
  Put16 (0x18, 0x1C);
  std::memcpy (&Image[0x1C], "PCIR", 4);
  Put16 (0x1C + 0x0A, 0x18);
  Put16 (0x1C + 0x10, Blocks);
  // Code type 3 marks an EFI image, and 0x80 in the next byte marks the last image, so the walk
  // ends here.
  Image[0x1C + 0x14] = 3;
  Image[0x1C + 0x15] = 0x80;
  Put ("packed.rom", Image);
  EXPECT_EQ (Run (LoadPciRomCommandHandler, u"loadpcirom -nc packed.rom"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "Image 'fs0:\\packed.rom' load result: Success\r\n");
  ASSERT_EQ (Fw->PeImagesLoaded.size (), 1u);
  // Equality shows that the zero padding behind the stream did not become part of the driver.
  EXPECT_EQ (Fw->PeImagesLoaded[0], Driver);
}

TEST_F (LoadPciRom, DamagedRomsStopTheirWalkSafely) {
  Data8 NotRom = Rom;
  // Breaks the 0xAA55 signature of the first image, the one case here that gets its own message
  // about a corrupt image.
  NotRom[0] = 0;
  // 16 bytes end before offset 0x18, so the pointer to the PCI data structure is not in the file.
  Data8 Short (Rom.begin (), Rom.begin () + 0x10);
  Data8 Empty = Rom;  // the first image claims no length and is not the last
  size_t Pcir = Le16 (Rom, 0x18);
  // With a length of zero the next image would start where this one does, so a walk that trusted
  // it would not advance.
  Empty[Pcir + 0x10] = Empty[Pcir + 0x11] = 0;
  Data8 PastEnd (Rom.begin (), Rom.begin () + 0x200);
  Put ("not.rom", NotRom);
  Put ("short.rom", Short);
  Put ("empty.rom", Empty);
  Put ("cut.rom", PastEnd);
  // A damaged ROM still returns success from the command; the trouble shows in the printed result.
  // Failure codes are for a pattern without a match and for missing arguments.
  const Expected Rows[] = {
    {u"loadpcirom -nc not.rom", SHELL_SUCCESS,
     "loadpcirom: File 'fs0:\\not.rom' Image 0 is corrupt.\r\nImage 'fs0:\\not.rom' load result: Not Found\r\n"},
    {u"loadpcirom -nc short.rom", SHELL_SUCCESS, "Image 'fs0:\\short.rom' load result: Not Found\r\n"},
    {u"loadpcirom -nc empty.rom", SHELL_SUCCESS, "Image 'fs0:\\empty.rom' load result: Not Found\r\n"},
    {u"loadpcirom -nc cut.rom", SHELL_SUCCESS, "Image 'fs0:\\cut.rom' load result: Not Found\r\n"},
    {u"loadpcirom -nc nothing*.rom", SHELL_NOT_FOUND, "loadpcirom: File not specified\r\n"},
    {u"loadpcirom", SHELL_INVALID_PARAMETER, "loadpcirom: Too few arguments.\r\n"},
  };
  ExpectRows (LoadPciRomCommandHandler, Rows);
  EXPECT_TRUE (Fw->PeImagesLoaded.empty ());
}

TEST_F (LoadPciRom, ARefusedLoadIsReported) {
  Put ("e1000.rom", Rom);
  Fw->InjectLoadImageStatus = EFI_SECURITY_VIOLATION;
  EXPECT_EQ (Run (LoadPciRomCommandHandler, u"loadpcirom -nc e1000.rom"), SHELL_SUCCESS);
  // The number is 1 because the legacy image in front is image 0. The refusal is reported for the
  // image, and the file as a whole then counts as not found.
  EXPECT_EQ (Out, "loadpcirom: File 'fs0:\\e1000.rom' Image 1 unable to load.\r\n"
                  "Image 'fs0:\\e1000.rom' load result: Not Found\r\n");
  Fw->InjectLoadImageStatus.reset ();
}

}  // namespace
