// The loader against python3-pefile on every EFI image that Debian ships in
// grub-efi-amd64-bin, ipxe, systemd-boot-efi, shim-unsigned, memtest86+ and
// efitools: the header facts must agree, and the image loaded and relocated
// here must equal, byte for byte, the image pefile relocated to the same
// base.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/pecoff/pe_coff.h"
#include "foundation/pecoff/pe_coff_internal.h"
#include "foundation/pecoff/pe_coff_image_test.h"

namespace {

using namespace pe_test;

// Loads and relocates each EFI image found for a set of Debian packages and compares the result
// with what a Python script reports for the same file and base. Each package is one test case: its
// places are searched for images, and each image is loaded here and handed to the script, which
// prints header facts and writes the relocated image to a temporary file. Header facts are
// compared first, then the loaded copy is relocated in its buffer and compared byte by byte.
struct Package {
  const char *Name;
  std::vector<std::string> Places;  // directories searched, or single files
};

const Package Packages[] = {
    {"grub-efi-amd64-bin", {"/usr/lib/grub/x86_64-efi/monolithic"}},
    {"ipxe", {"/usr/lib/ipxe", "/boot/ipxe.efi"}},
    {"systemd-boot-efi", {"/usr/lib/systemd/boot/efi"}},
    {"shim-unsigned", {"/usr/lib/shim"}},
    {"memtest86+", {"/boot/memtest86+x64.efi", "/boot/memtest86+ia32.efi"}},
    {"efitools", {"/usr/lib/efitools/x86_64-linux-gnu"}},
};

// A place that is a file is taken whatever its extension, and a directory is searched without
// descending into it. A place that does not exist adds nothing, because the error code overloads
// report no exception and leave an iterator already at its end.
std::vector<std::string> ImagesOf (const Package &P) {
  std::vector<std::string> Found;
  for (const auto &Place : P.Places) {
    std::error_code Error;
    if (std::filesystem::is_regular_file (Place, Error)) {
      Found.push_back (Place);
      continue;
    }
    for (const auto &Entry : std::filesystem::directory_iterator (Place, Error)) {
      std::string Path = Entry.path ().string ();
      // The extension of a name ending in ".efi.stub" is only ".stub", hence the separate test on
      // the whole path.
      if (Entry.is_regular_file () && (Entry.path ().extension () == ".efi" || Path.ends_with (".efi.stub"))) {
        Found.push_back (Path);
      }
    }
  }
  // Directory iteration has no defined order; sorting keeps the order of the checks the same from
  // run to run.
  std::sort (Found.begin (), Found.end ());
  return Found;
}

// What the oracle printed, and the relocated image it wrote.
struct Oracle {
  std::map<std::string, uint64_t> Facts;
  std::vector<std::vector<uint64_t>> Sections;   // va, virtual size, raw size, raw pointer
  std::vector<std::vector<uint64_t>> Directories;  // index, va, size
  std::string Pdb;
  std::vector<uint8_t> Memory;
};

// Returns false with a message in Error when the script cannot be started or fails. Otherwise each
// printed line is a key followed by its values: "pdb" takes a path, "section" and "directory"
// append a row, and any other key becomes a fact with one hexadecimal value.
bool RunOracle (const std::string &Image, uint64_t Base, Oracle *Out, std::string *Error) {
  // One file per process and image: the test runs beside its siblings.
  std::string Memory = testing::TempDir () + "/pefile_" + std::to_string (getpid ()) + "_" +
                       std::filesystem::path (Image).filename ().string () + ".bin";
  // Error output is merged into the pipe so that a failing script's own message ends up in Error.
  // The base is passed in decimal, although the answers are read as hexadecimal.
  std::string Command = "/usr/bin/python3 " PEFILE_ORACLE " '" + Image + "' " + std::to_string (Base) + " '" + Memory + "' 2>&1";
  FILE *Pipe = popen (Command.c_str (), "r");
  if (Pipe == nullptr) {
    *Error = "cannot start the pefile oracle";
    return false;
  }
  std::string Text;
  char Chunk[4096];
  size_t Got;
  while ((Got = fread (Chunk, 1, sizeof (Chunk), Pipe)) > 0) Text.append (Chunk, Got);
  // pclose waits for the script to exit, so the memory file is complete before it is read below.
  if (pclose (Pipe) != 0) {
    *Error = "the pefile oracle failed (is python3-pefile installed?):\n" + Text;
    return false;
  }
  std::istringstream Lines (Text);
  std::string Line;
  while (std::getline (Lines, Line)) {
    std::istringstream Words (Line);
    std::string Key;
    Words >> Key;
    if (Key == "pdb") {
      // Takes the rest of the line, so a path with spaces stays whole.
      std::getline (Words >> std::ws, Out->Pdb);
    } else if (Key == "section") {
      std::string Name;
      // The name is read only to get past it to the four numbers.
      Words >> Name;
      std::vector<uint64_t> V (4);
      for (auto &X : V) Words >> std::hex >> X;
      Out->Sections.push_back (V);
    } else if (Key == "directory") {
      std::vector<uint64_t> V (3);
      for (auto &X : V) Words >> std::hex >> X;
      Out->Directories.push_back (V);
    } else {
      uint64_t Value;
      Words >> std::hex >> Value;
      Out->Facts[Key] = Value;
    }
  }
  Out->Memory = ReadFile (Memory);
  std::filesystem::remove (Memory);
  return true;
}

// A failed ASSERT returns from this function alone, so one bad image does not keep the caller's
// loop from checking the next.
void CheckImage (const std::string &Path) {
  SCOPED_TRACE (Path);
  Loader L (ReadFile (Path));
  std::unique_ptr<LoadBuffer> B;
  ASSERT_EQ (L.Load (B), EFI_SUCCESS) << "image error " << L.Context.ImageError;

  // A base far from any linked base, so that every relocation changes
  // bytes; below 4 GiB for 32-bit images.
  uint64_t Target = (L.Context.Machine == IMAGE_FILE_MACHINE_I386) ? 0x5A000000ULL : 0x00007E5A00000000ULL;
  Oracle O;
  std::string Error;
  ASSERT_TRUE (RunOracle (Path, Target, &O, &Error)) << Error;
  // A fact that the script did not print reads as 0 here, because the map's operator[] inserts a
  // zero for a missing key.
  EXPECT_EQ (L.Context.ImageSize, O.Facts["size"]);
  EXPECT_EQ (L.Context.Machine, O.Facts["machine"]);
  EXPECT_EQ (L.Context.ImageType, O.Facts["subsystem"]);
  EXPECT_EQ (L.Context.RelocationsStripped ? 1u : 0u, O.Facts["stripped"]);
  // Before relocation EntryPoint is an address inside the buffer, so the buffer's address is
  // subtracted to get the RVA that the script reports.
  EXPECT_EQ (L.Context.EntryPoint - B->Address (), O.Facts["entry"]);
  // The script prints "-" for an image without a path, and a null PdbPointer is mapped to the same
  // text.
  EXPECT_EQ (L.Context.PdbPointer ? std::string (L.Context.PdbPointer) : std::string ("-"), O.Pdb);

  PE_COFF_HEADERS Headers;
  UINT32 ImageError = 0;
  PE_COFF_REFUSAL Why;
  // The reader starts at the PE signature, so its length is what remains of the headers: with the
  // signature at 0x80 and 0x400 bytes of headers, 0x380 bytes. SectionTableOffset counts from the
  // same point, which is why PeCoffHeaderOffset is added again below.
  ASSERT_EQ (PeCoffDecodeHeaders (BYTE_READER (B->Data () + L.Context.PeCoffHeaderOffset,
                                               L.Context.SizeOfHeaders - L.Context.PeCoffHeaderOffset),
                                  &Headers, &ImageError, &Why),
             EFI_SUCCESS);
  // Equal counts are required before the loop, which indexes the loaded table by the script's
  // number of sections.
  ASSERT_EQ (Headers.NumberOfSections, O.Sections.size ());
  const auto *Table = reinterpret_cast<const EFI_IMAGE_SECTION_HEADER *> (B->Data () + L.Context.PeCoffHeaderOffset +
                                                                          Headers.SectionTableOffset);
  // The table lies where the file put it, often unaligned: fields are
  // copied out before the comparison takes a reference.
  for (size_t I = 0; I < O.Sections.size (); I++) {
    EXPECT_EQ (UINT32 (Table[I].VirtualAddress), O.Sections[I][0]) << "section " << I;
    EXPECT_EQ (UINT32 (Table[I].VirtualSize), O.Sections[I][1]) << "section " << I;
    EXPECT_EQ (UINT32 (Table[I].SizeOfRawData), O.Sections[I][2]) << "section " << I;
    EXPECT_EQ (UINT32 (Table[I].PointerToRawData), O.Sections[I][3]) << "section " << I;
  }
  ASSERT_EQ (Headers.NumberOfDirectories, O.Directories.size ());
  for (size_t I = 0; I < O.Directories.size (); I++) {
    // Element 0 of a row is the directory's index, so address and size are elements 1 and 2.
    EXPECT_EQ (Headers.Directory[I].VirtualAddress, O.Directories[I][1]) << "directory " << I;
    EXPECT_EQ (Headers.Directory[I].Size, O.Directories[I][2]) << "directory " << I;
  }

  // Only the target of the fixups changes; the image stays in B, where its bytes are compared.
  L.Context.DestinationAddress = Target;
  ASSERT_EQ (PeCoffLoaderRelocateImage (&L.Context), EFI_SUCCESS) << "image error " << L.Context.ImageError;
  EXPECT_EQ (L.Context.EntryPoint, Target + O.Facts["entry"]);
  ASSERT_EQ (O.Memory.size (), B->Size ());
  size_t Differences = 0;
  size_t First = 0;
  // Differences are counted rather than expected one by one, so a bad relocation gives one message
  // with the first offset instead of one for each byte.
  for (size_t I = 0; I < B->Size (); I++) {
    if (B->Data ()[I] != O.Memory[I]) {
      if (Differences++ == 0) First = I;
    }
  }
  EXPECT_EQ (Differences, 0u) << "first difference at image offset 0x" << std::hex << First;
  EXPECT_TRUE (B->GuardsIntact ());
}

class PeCoffDebianImages : public testing::TestWithParam<Package> {};

TEST_P (PeCoffDebianImages, MatchPefile) {
  const Package &P = GetParam ();
  std::vector<std::string> Images = ImagesOf (P);
  // A package that is not installed fails the test, which would otherwise pass without having
  // checked an image.
  ASSERT_FALSE (Images.empty ()) << "no EFI images of the Debian package " << P.Name
                                 << " found: install it (apt-get install " << P.Name << ")";
  for (const auto &Path : Images) {
    CheckImage (Path);
  }
}

// GoogleTest does not accept characters such as '-' or '+' in parameter names, so they are
// dropped: "memtest86+" becomes "memtest86". The shortened names must still differ from one
// another.
std::string PackageName (const testing::TestParamInfo<Package> &Info) {
  std::string Name;
  for (const char *C = Info.param.Name; *C; C++) {
    if (std::isalnum (static_cast<unsigned char> (*C))) Name += *C;
  }
  return Name;
}

INSTANTIATE_TEST_SUITE_P (Debian, PeCoffDebianImages, testing::ValuesIn (Packages), PackageName);

}  // namespace
