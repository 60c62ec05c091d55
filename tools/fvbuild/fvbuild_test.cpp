// fvbuild: manifests, dependency expressions, the bytes it writes checked
// by hand, an independent reader's view of its volumes (UEFIExtract), and
// images written to execute in place that the loader takes as they lie.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/pecoff/pe_coff.h"
#include "pei/core/fv/fv.h"
#include "tools/fvbuild/build.h"
#include "tools/fvbuild/depex.h"

namespace {

// Directory of the PE images the manifests name, set by the build as a macro. Build and BuildError
// pass it as the only search directory.
const std::string Fixtures = PE_FIXTURE_DIR;

const char Names[] =
    "guid A 11111111-0000-0000-0000-000000000001\n"
    "guid B 11111111-0000-0000-0000-000000000002\n"
    "guid C 11111111-0000-0000-0000-000000000003\n"
    "guid D 11111111-0000-0000-0000-000000000004\n"
    "guid VOL 22222222-0000-0000-0000-000000000001\n";

// Builds a manifest that must be accepted. A failure is recorded with the error text but does not
// stop the test, since ASSERT cannot be used in a function that returns a value; tests that index
// the result check its size first where that matters.
std::vector<uint8_t> Build (const std::string &Body) {
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_TRUE (fvbuild::TryBuild (std::string (Names) + Body, {{Fixtures}}, &Volume, &Error)) << Error;
  return Volume;
}

// The counterpart of Build for manifests that must be refused: returns the error text for the
// caller to search.
std::string BuildError (const std::string &Body) {
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_FALSE (fvbuild::TryBuild (std::string (Names) + Body, {{Fixtures}}, &Volume, &Error));
  return Error;
}

// Reads a field by copying its bytes, so Offset need not be aligned for T. The bytes are taken in
// host order, which has to be little-endian like the volume's fields. There is no range check:
// Offset + sizeof (T) must lie within Bytes.
template <typename T>
T At (const std::vector<uint8_t> &Bytes, size_t Offset) {
  T Value;
  std::memcpy (&Value, Bytes.data () + Offset, sizeof (T));
  return Value;
}

// Reads the 24-bit little-endian sizes of file and section headers: 1F 00 00 gives 31.
uint32_t U24 (const std::vector<uint8_t> &Bytes, size_t Offset) {
  return Bytes[Offset] | (Bytes[Offset + 1] << 8) | (Bytes[Offset + 2] << 16);
}

// ---------------------------------------------------------------------------
// Manifests

struct ErrorRow {
  // Shown by SCOPED_TRACE when the row fails.
  const char *Note;
  const char *Manifest;
  const char *Message;  // part of the error text
};

const ErrorRow ManifestErrors[] = {
    {"unterminated string", "volume {\n file raw A {\n  data-hex \"01\n }\n}\n", "line 8: unterminated string"},
    {"block never closed", "volume {\n", "end of manifest inside a block"},
    {"brace without a block", "}\n", "'}' without a block"},
    {"misspelt volume option", "volume {\n formt ffs2\n}\n", "line 7 (formt): unknown here"},
    {"misspelt file option", "volume {\n file raw A {\n  chksum data\n }\n}\n", "(chksum): unknown here"},
    {"unknown format", "volume {\n format ffs4\n}\n", "format is ffs2 or ffs3"},
    {"unknown GUID name", "volume {\n file raw NOBODY {\n }\n}\n", "unknown GUID name NOBODY"},
    {"unknown section kind", "volume {\n file raw A {\n  section lzma x\n }\n}\n", "unknown section kind lzma"},
    {"volume too small", "volume {\n size 0x1000\n file raw A {\n  size 0x2000\n }\n}\n", "volume contents need"},
    {"missing input file", "volume {\n file peim A {\n  section pe32 none.efi\n }\n}\n", "cannot read none.efi"},
    {"in place without a base", "volume {\n file peim A {\n  xip\n  section te reloc.efi\n }\n}\n",
     "execute in place needs the volume's base address"},
    {"no volume", "guid X 11111111-0000-0000-0000-000000000009\n", "the manifest has no volume"},
    // Found by the fuzz target: a brace alone once read a keyword that was not there.
    {"a block without a keyword", "volume {\n {\n }\n}\n", "line 7: a block without a keyword"},
};

TEST (FvbuildManifest, RefusesMistakesWithTheirLine) {
  for (const auto &Row : ManifestErrors) {
    SCOPED_TRACE (Row.Note);
    std::string Error = BuildError (Row.Manifest);
    // A substring is enough, so a row can leave out the parts of the message it does not care
    // about.
    EXPECT_NE (Error.find (Row.Message), std::string::npos) << Error;
  }
}

struct DepexRow {
  const char *Note;
  const char *Text;
  std::vector<uint8_t> Code;  // A and B stand for their 16 bytes
};

// Turns a row's shorthand into the real byte code. A push is an opcode followed by a 16-byte GUID,
// so one shorthand byte becomes 17 and {0xA0, EFI_DEP_END} becomes 18 bytes. Other opcodes pass
// through unchanged.
std::vector<uint8_t> Expand (const std::vector<uint8_t> &Code) {
  // 0xA0 and 0xB0 in the rows are PUSH A and PUSH B.
  std::vector<uint8_t> Out;
  for (uint8_t Op : Code) {
    if (Op == 0xA0 || Op == 0xB0) {
      Out.push_back (EFI_DEP_PUSH);
      // The memory form of GUIDs A and B. Their first field is 0x11 four times over, so its
      // little-endian storage does not show here.
      uint8_t G[16] = {0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, (uint8_t) (Op == 0xA0 ? 1 : 2)};
      Out.insert (Out.end (), G, G + 16);
    } else {
      Out.push_back (Op);
    }
  }
  return Out;
}

// The expected code is in the order a stack machine runs it. "A OR B AND TRUE" pushes A, B and
// TRUE, then AND joins the last two and OR joins A with that result; had OR bound tighter, OR
// would come before TRUE.
TEST (FvbuildDepex, CompilesInfixToPostfix) {
  const DepexRow Rows[] = {
      {"constant", "TRUE", {EFI_DEP_TRUE, EFI_DEP_END}},
      {"one GUID", "A", {0xA0, EFI_DEP_END}},
      {"AND binds tighter than OR", "A OR B AND TRUE", {0xA0, 0xB0, EFI_DEP_TRUE, EFI_DEP_AND, EFI_DEP_OR, EFI_DEP_END}},
      {"parentheses", "(A OR B) AND FALSE", {0xA0, 0xB0, EFI_DEP_OR, EFI_DEP_FALSE, EFI_DEP_AND, EFI_DEP_END}},
      {"NOT", "NOT A AND NOT (B)", {0xA0, EFI_DEP_NOT, 0xB0, EFI_DEP_NOT, EFI_DEP_AND, EFI_DEP_END}},
  };
  fvbuild::GuidNames GuidNames;
  // These must be the same values as A and B in Names and in Expand, because the compiler is
  // called directly here and no manifest supplies the names.
  fvbuild::ParseGuid ("11111111-0000-0000-0000-000000000001", &GuidNames["A"]);
  fvbuild::ParseGuid ("11111111-0000-0000-0000-000000000002", &GuidNames["B"]);
  // A blank node in place of a manifest line, as there is no manifest to report a position in.
  fvbuild::Node At;
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (fvbuild::CompileDepex (At, GuidNames, Row.Text), Expand (Row.Code));
  }
}

// Goes through a whole manifest rather than the compiler alone. The empty expression reaches it
// because the word splitter keeps "" as an empty word. Only the word "expression" is looked for,
// so that a failure for some other reason does not pass.
TEST (FvbuildDepex, RefusesMalformedExpressions) {
  for (const char *Text : {"", "A AND", "(A", "A B", "AND A", "A OR )", "NOT"}) {
    SCOPED_TRACE (Text);
    std::string Manifest = std::string ("volume {\n file peim A {\n  section pei-depex \"") + Text + "\"\n }\n}\n";
    EXPECT_NE (BuildError (Manifest).find ("expression"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Bytes written

TEST (FvbuildLayout, WritesTheVolumeHeaderFileAndSectionFields) {
  // Each option shows up in a field checked below: 0x800 bytes in blocks of 0x200 make 4 blocks,
  // name and used-size bring in the extended header, and the three data bytes make the smallest
  // useful section.
  std::vector<uint8_t> V = Build (
      "volume {\n block-size 0x200\n size 0x800\n alignment 4096\n name VOL\n used-size\n"
      " file peim A {\n  section raw-hex \"AABBCC\"\n }\n}\n");
  ASSERT_EQ (V.size (), 0x800u);
  // Volume header
  for (int I = 0; I < 16; I++) EXPECT_EQ (V[I], 0) << "zero vector";
  EXPECT_EQ (At<uint32_t> (V, 16), 0x8C8CE578u) << "FFS2 format GUID";
  EXPECT_EQ (At<uint64_t> (V, 32), 0x800u);
  EXPECT_EQ (At<uint32_t> (V, 40), 0x4856465Fu) << "_FVH";
  uint32_t Attributes = At<uint32_t> (V, 44);
  EXPECT_EQ (Attributes & EFI_FVB2_ERASE_POLARITY, (uint32_t) EFI_FVB2_ERASE_POLARITY);
  // Bits 16 to 20 hold the alignment as a power of two: 2^12 is 4096.
  EXPECT_EQ ((Attributes >> 16) & 0x1F, 12u) << "4096-byte alignment";
  // 56 bytes of fixed fields, one 8-byte block map entry and the 8-byte entry of zeros that ends
  // the map.
  EXPECT_EQ (At<uint16_t> (V, 48), 72) << "header length";
  // The checksum field is chosen so that all 36 16-bit words of the header, itself included, add
  // up to zero modulo 0x10000.
  uint16_t Sum = 0;
  for (size_t I = 0; I < 72; I += 2) Sum = (uint16_t) (Sum + At<uint16_t> (V, I));
  EXPECT_EQ (Sum, 0) << "header checksum";
  // The extended header follows the block map directly.
  EXPECT_EQ (At<uint16_t> (V, 52), 72) << "extended header offset";
  EXPECT_EQ (V[55], 2) << "revision";
  EXPECT_EQ (At<uint32_t> (V, 56), 4u) << "blocks";
  EXPECT_EQ (At<uint32_t> (V, 60), 0x200u) << "block size";
  EXPECT_EQ (At<uint64_t> (V, 64), 0u) << "block map end";
  // Extended header: name, size 28, used-size entry
  EXPECT_EQ (At<uint32_t> (V, 72), 0x22222222u);
  // 16 bytes of name and 4 of size, then the 8-byte used-size entry that starts at 92.
  EXPECT_EQ (At<uint32_t> (V, 88), 28u);
  EXPECT_EQ (At<uint16_t> (V, 92), 8);
  EXPECT_EQ (At<uint16_t> (V, 94), EFI_FV_EXT_TYPE_USED_SIZE_TYPE);
  // The extended header ends at 72 + 28 = 100, and files start on 8-byte boundaries, hence 104.
  // The file is 31 bytes long and takes up 32 with its padding, so 136 bytes are in use.
  EXPECT_EQ (At<uint32_t> (V, 96), 104u + 32);
  // File at 104: header, 7-byte raw section, state inverted
  const size_t F = 104;
  EXPECT_EQ (At<uint32_t> (V, F), 0x11111111u);
  EXPECT_EQ (V[F + 18], EFI_FV_FILETYPE_PEIM);
  EXPECT_EQ (V[F + 19], 0) << "attributes";
  // A 24-byte file header, then a section of 4 header bytes and 3 data bytes: 31. The padding up
  // to the next boundary is not counted.
  EXPECT_EQ (U24 (V, F + 20), 24u + 7);
  // The three state bits for header construction, header valid and data valid make 0x07. With
  // erase polarity 1 a set bit is stored as 0, which gives 0xF8.
  EXPECT_EQ (V[F + 23], (uint8_t) ~0x07) << "data valid, stored inverted";
  // The file does not ask for a data checksum, so the field holds the fixed value.
  EXPECT_EQ (V[F + 17], FFS_FIXED_CHECKSUM);
  uint8_t HeaderSum = 0;
  for (size_t I = 0; I < 24; I++) HeaderSum = (uint8_t) (HeaderSum + V[F + I]);
  // The header checksum is computed with the state and the file checksum taken as zero, so both
  // are taken out of the sum again before it is compared.
  EXPECT_EQ ((uint8_t) (HeaderSum - V[F + 23] - V[F + 17]), 0) << "header checksum";
  EXPECT_EQ (U24 (V, F + 24), 7u);
  EXPECT_EQ (V[F + 27], EFI_SECTION_RAW);
  EXPECT_EQ (V[F + 28], 0xAA);
  EXPECT_EQ (V[F + 30], 0xCC);
  // Erased space behind it
  for (size_t I = F + 32; I < V.size (); I++) ASSERT_EQ (V[I], 0xFF) << I;
}

TEST (FvbuildLayout, WritesTheBrokenVariantsItIsAskedFor) {
  // Without a name there is no extended header, so the first file starts right behind the 72-byte
  // volume header.
  const size_t F = 72;
  std::vector<uint8_t> Zero = Build ("volume {\n file raw A {\n  break size-zero\n  data-hex \"01\"\n }\n}\n");
  EXPECT_EQ (U24 (Zero, F + 20), 0u);
  std::vector<uint8_t> Past = Build ("volume {\n file raw A {\n  break size-past-end\n  data-hex \"01\"\n }\n}\n");
  EXPECT_EQ (U24 (Past, F + 20), 0xFFFFF0u);
  std::vector<uint8_t> Deleted = Build ("volume {\n erase-polarity 0\n file raw A {\n  state deleted\n }\n}\n");
  // Erase polarity 0 stores the state as it is: 0x07 for a complete file plus 0x10 for deleted.
  EXPECT_EQ (Deleted[F + 23], 0x17);
  std::vector<uint8_t> Large = Build ("volume {\n file raw A {\n  large\n  data-hex \"01\"\n }\n}\n");
  EXPECT_EQ (Large[F + 19] & FFS_ATTRIB_LARGE_FILE, FFS_ATTRIB_LARGE_FILE);
  // A large file keeps its size in 64 bits behind the usual 24-byte header. The header then has 32
  // bytes, and with one data byte the file has 33.
  EXPECT_EQ (At<uint64_t> (Large, F + 24), 33u);
  std::vector<uint8_t> Section = Build (
      "volume {\n file freeform A {\n  section raw-hex \"01\" {\n   break extended-size-small\n  }\n }\n}\n");
  // All ones in the 24-bit size says that a 32-bit size follows at offset 4 of the section. The 9
  // found there is an 8-byte header and one data byte, a size that would have fitted in 24 bits.
  EXPECT_EQ (U24 (Section, F + 24), 0xFFFFFFu);
  EXPECT_EQ (At<uint32_t> (Section, F + 28), 9u);
  std::vector<uint8_t> Truncated = Build ("volume {\n size 0x2000\n truncate 100\n}\n");
  EXPECT_EQ (Truncated.size (), 100u);
  // Truncation cuts the bytes but leaves the length in the header, so the volume claims 0x2000
  // bytes and has 100.
  EXPECT_EQ (At<uint64_t> (Truncated, 32), 0x2000u);
}

// The alignment applies to the file's data, not to its header. Unpadded, the data would start at
// 72 + 24 = 96, so something has to fill the gap that moves it to a multiple of 4096.
TEST (FvbuildLayout, AlignsFileDataWithAPadFile) {
  std::vector<uint8_t> V = Build ("volume {\n file raw A {\n  align 4096\n  data-hex \"5A\"\n }\n}\n");
  FV_VOLUME Volume;
  ASSERT_EQ (FvCheckVolume (V.data (), V.size (), &Volume), EFI_SUCCESS);
  const EFI_GUID NameA = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // A null handle starts the search at the first file.
  const VOID *Handle = NULL;
  ASSERT_EQ (FvFindFileByName (&Volume, &NameA, &Handle), EFI_SUCCESS);
  FV_FILE File;
  ASSERT_EQ (FvFileOf (&Volume, Handle, &File), EFI_SUCCESS);
  // Measured from the start of the volume, since the vector itself may lie at any address.
  EXPECT_EQ ((File.Data - V.data ()) % 4096, 0);
  // The alignment comes back as a power of two: 2^12 is 4096.
  EXPECT_EQ (FvFileAttributes (File.Header->Attributes, 0), 12u);
  EXPECT_EQ (V[72 + 18], EFI_FV_FILETYPE_FFS_PAD) << "a pad file in front";
}

// ---------------------------------------------------------------------------
// An independent reader: UEFIExtract lists the same files, and reports
// nothing wrong with the volumes fvbuild writes.

struct Report {
  std::vector<std::string> Files;  // "depth GUID", in the order listed
  std::string Messages;            // what it printed besides the report
};

// Runs Command in a shell and returns what it wrote to stdout and stderr together. The exit status
// is dropped, and a pipe that cannot be opened gives an empty string, so callers judge by the text
// or by the files the command leaves.
std::string Run (const std::string &Command) {
  FILE *Pipe = popen ((Command + " 2>&1").c_str (), "r");
  std::string Text;
  if (Pipe == nullptr) return Text;
  char Chunk[4096];
  size_t Got;
  while ((Got = fread (Chunk, 1, sizeof (Chunk), Pipe)) > 0) Text.append (Chunk, Got);
  pclose (Pipe);
  return Text;
}

// Writes Volume to a scratch directory, runs UEFIExtract on it there and turns its report into the
// list OurFiles makes. Returns false with Error set when the tool is not installed or leaves no
// report; complaints about the volume are no failure and end up in Messages.
bool Extract (const std::vector<uint8_t> &Volume, Report *Out, std::string *Error) {
  // The process ID keeps test processes that run at the same time apart. Anything left under that
  // name is removed first, so an old report cannot be taken for a new one.
  std::string Dir = testing::TempDir () + "/uefiextract_" + std::to_string (getpid ());
  std::filesystem::remove_all (Dir);
  std::filesystem::create_directories (Dir);
  std::string Image = Dir + "/volume.fv";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the tool opens it.
  std::ofstream (Image, std::ios::binary).write (reinterpret_cast<const char *> (Volume.data ()), Volume.size ());
  if (system ("command -v UEFIExtract > /dev/null") != 0) {
    *Error = "UEFIExtract is not installed (Debian package uefitool-cli)";
    return false;
  }
  // Run from inside the directory so that the report lands beside the image, as
  // volume.fv.report.txt.
  Out->Messages = Run ("cd '" + Dir + "' && UEFIExtract volume.fv report");
  std::ifstream In (Image + ".report.txt");
  if (!In) {
    *Error = "UEFIExtract wrote no report: " + Out->Messages;
    return false;
  }
  std::string Line;
  while (std::getline (In, Line)) {
    // Type | Subtype | Base | Size | CRC32 | Name with one '-' per level
    std::vector<std::string> Fields;
    std::stringstream Split (Line);
    std::string Field;
    while (std::getline (Split, Field, '|')) Fields.push_back (Field);
    // Passes over headings and the lines for volumes and sections; only files are compared.
    if (Fields.size () < 6 || Fields[0].find ("File") == std::string::npos) continue;
    // Pad files are left out because our walker does not return them either.
    if (Fields[1].find ("Pad") != std::string::npos) continue;
    std::string Name = Fields[5];
    size_t Dashes = Name.find_first_not_of (" ");
    // The number of dashes is the depth. For " -- 1111..." Dashes is 1 and Depth 2, and the GUID
    // starts one blank further on, at 4. Its text form has 36 characters.
    size_t Depth = Name.find_first_not_of ("-", Dashes) - Dashes;
    Out->Files.push_back (std::to_string (Depth) + " " + Name.substr (Dashes + Depth + 1, 36));
  }
  std::filesystem::remove_all (Dir);
  return true;
}

// Our walker's view in the same form: files in order, entering volume
// images.
std::string GuidText (const EFI_GUID &G) {
  char Text[40];
  // Upper-case digits, because the result is compared as text with what UEFIExtract prints.
  std::snprintf (Text, sizeof (Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                 G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// Appends the files of one volume to Out, each followed by the files of the volume nested in it,
// which is the order of UEFIExtract's report. An ASSERT ends only the current call; the outer call
// goes on, and the test still fails.
void OurFiles (const VOID *Buffer, UINT64 Size, size_t Depth, std::vector<std::string> *Out) {
  FV_VOLUME Volume;
  ASSERT_EQ (FvCheckVolume (Buffer, Size, &Volume), EFI_SUCCESS);
  const VOID *Handle = NULL;
  // Each call moves Handle on to the next file, so it must not be reset inside the loop.
  while (!EFI_ERROR (FvFindFileByType (&Volume, EFI_FV_FILETYPE_ALL, &Handle))) {
    FV_FILE File;
    ASSERT_EQ (FvFileOf (&Volume, Handle, &File), EFI_SUCCESS);
    Out->push_back (std::to_string (Depth) + " " + GuidText (File.Header->Name));
    // A fresh search for each file, so that nothing carries over from the one before.
    FV_SECTION_SEARCH Search = {};
    Search.Type = EFI_SECTION_FIRMWARE_VOLUME_IMAGE;
    Search.IsFfs3 = Volume.IsFfs3;
    VOID *Inner;
    UINT32 Auth;
    if (!EFI_ERROR (FvFindSection (&Search, File.Data, File.DataSize, &Inner, &Auth))) {
      // The section's own size bounds the inner volume.
      UINT64 SectionSize;
      UINT32 HeaderSize;
      // FvFindSection returns the section's contents, so this steps back over the 4-byte header.
      // It holds for sections whose size fits in 24 bits.
      const UINT8 *Section = static_cast<UINT8 *> (Inner) - 4;
      ASSERT_TRUE (FvSectionSize (Section, File.Data + File.DataSize - Section, &SectionSize, &HeaderSize));
      // Four levels deeper, as the other reader counts: a file at depth 2 holds a guided section
      // at 3, the volume section at 4, the volume at 5 and its files at 6. The step fits this
      // nesting alone, so a test volume nested another way needs another one.
      OurFiles (Inner, SectionSize - HeaderSize, Depth + 4, Out);
    }
  }
}

// One file for each thing the readers must agree on: several sections, a data checksum, an
// alignment that brings in a pad file, and an FFS3 volume inside a guided section. The inner file
// uses the name C again, so only its depth tells it from the outer one.
const char Varied[] =
    "volume {\n name VOL\n used-size\n"
    " file peim A {\n  section pei-depex \"B AND NOT C\"\n  section te reloc_debug.efi\n  section ui \"ModuleA\"\n"
    "  section version 3 \"1.0\"\n }\n"
    " file driver B {\n  checksum data\n  section pe32 reloc.efi\n }\n"
    " file freeform C {\n  align 4096\n  section raw-guids A B\n }\n"
    " file fv-image D {\n  section guided 11111111-2222-3333-4444-555555555555 {\n   section fv {\n"
    "    format ffs3\n    file raw C {\n     data-hex \"0102030405\"\n    }\n   }\n  }\n }\n"
    "}\n";

TEST (FvbuildUefiExtract, ListsTheFilesOurWalkerFinds) {
  for (const char *Format : {"", " format ffs3\n", " erase-polarity 0\n"}) {
    SCOPED_TRACE (Format);
    std::string Text = Varied;
    // "volume {\n" is 9 characters long, so the option becomes the first line of the outer volume.
    // A change to the start of Varied has to keep that.
    Text.insert (9, Format);
    std::vector<uint8_t> V = Build (Text);
    Report R;
    std::string Error;
    ASSERT_TRUE (Extract (V, &R, &Error)) << Error;
    std::vector<std::string> Ours;
    // UEFIExtract lists the files of the outermost volume at depth 2.
    OurFiles (V.data (), V.size (), 2, &Ours);
    EXPECT_EQ (R.Files, Ours);
    // A, B, C, D and the file inside D. Without the count, two readers that both missed the nested
    // volume would still agree.
    EXPECT_EQ (Ours.size (), 5u);
    // This reader takes only 0xFF for erased space, so it has more to say
    // about volumes of erase polarity 0; their files it lists all the same.
    if (Text.find ("erase-polarity 0") != std::string::npos) continue;
    // The only complaint left is about the boot volume's top file, which
    // only a boot volume has.
    std::string Messages = R.Messages;
    const std::string NoTopFile = "parse: not a single Volume Top File is found, the image may be corrupted\n";
    // Just this one message is cut out, so any other complaint makes the comparison below fail.
    if (Messages.find (NoTopFile) != std::string::npos) Messages.erase (Messages.find (NoTopFile), NoTopFile.size ());
    EXPECT_EQ (Messages, "");
  }
}

// Shows that the silence expected in the test above means something: the tool does speak up about
// a bad checksum, and our walker refuses the same file.
TEST (FvbuildUefiExtract, ComplainsAboutTheBrokenVariantsToo) {
  const struct {
    const char *Note;
    // Option lines placed inside the file's block, before its data.
    const char *File;
    const char *Complaint;
  } Rows[] = {
      {"header checksum", "  break header-checksum\n", "invalid header checksum"},
      {"data checksum", "  checksum data\n  break file-checksum\n", "invalid data checksum"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    std::vector<uint8_t> V = Build (std::string ("volume {\n file raw A {\n") + Row.File + "  data-hex \"0102\"\n }\n}\n");
    Report R;
    std::string Error;
    ASSERT_TRUE (Extract (V, &R, &Error)) << Error;
    EXPECT_NE (R.Messages.find (Row.Complaint), std::string::npos) << R.Messages;
    FV_VOLUME Volume;
    ASSERT_EQ (FvCheckVolume (V.data (), V.size (), &Volume), EFI_SUCCESS);
    const VOID *Handle = NULL;
    // The volume itself is valid, but its only file is not, so the search finds none.
    EXPECT_EQ (FvFindFileByType (&Volume, EFI_FV_FILETYPE_ALL, &Handle), EFI_NOT_FOUND);
  }
}

// ---------------------------------------------------------------------------
// Images written to execute in place

// The volume mapped at the address its manifest names, as flash would be.
class MappedVolume {
 public:
  // The size is rounded up to whole 4096-byte pages: 1 byte and 4096 bytes both give 4096, and
  // 4097 bytes give 8192.
  MappedVolume (uint64_t Base, const std::vector<uint8_t> &Bytes) : Size_ ((Bytes.size () + 4095) & ~4095ULL) {
    void *Want = reinterpret_cast<void *> (Base);
    // MAP_FIXED_NOREPLACE fails when something already lies at the address, where MAP_FIXED would
    // silently replace it. A kernel that does not know the flag takes the address as a mere hint,
    // which is why the result is compared with Want.
    Memory_ = mmap (Want, Size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Memory_ != Want) {
      Memory_ = MAP_FAILED;
      return;
    }
    std::memcpy (Memory_, Bytes.data (), Bytes.size ());
  }
  ~MappedVolume () {
    if (Memory_ != MAP_FAILED) munmap (Memory_, Size_);
  }
  // Null when the address could not be had; the constructor reports no error, so the caller has to
  // check this before using the volume.
  uint8_t *Data () const { return Memory_ == MAP_FAILED ? nullptr : static_cast<uint8_t *> (Memory_); }

 private:
  size_t Size_;
  // MAP_FAILED stands for no mapping, and the destructor then leaves it alone.
  void *Memory_;
};

// Loads and relocates the image at Data where it lies, as PEI does before
// memory; the loader must find nothing to change.
void LoadInPlace (const UINT8 *Data, UINT64 Size, bool Te, const char *Pdb) {
  // What the read callback gets as its handle: the image's bytes and their number. It has to live
  // as long as Context, which keeps a pointer to it.
  PE_COFF_LOADER_BUFFER Handle = {Data, Size};
  PE_COFF_LOADER_IMAGE_CONTEXT Context = {};
  Context.Handle = &Handle;
  Context.ImageRead = PeCoffLoaderReadFromBuffer;
  ASSERT_EQ (PeCoffLoaderGetImageInfo (&Context), EFI_SUCCESS);
  EXPECT_EQ (Context.IsTeImage, Te);
  // GetImageInfo takes the address from the image's headers. Nothing sets another one afterwards,
  // so the load below writes to the very bytes it reads, provided the two addresses are equal.
  EXPECT_EQ (Context.ImageAddress, reinterpret_cast<uint64_t> (Data)) << "linked where it lies";
  EXPECT_LE (Context.ImageSize, Size) << "every section lies in the file";
  // Copied before the loader runs, because source and destination are the same memory.
  std::vector<uint8_t> Before (Data, Data + Size);
  ASSERT_EQ (PeCoffLoaderLoadImage (&Context), EFI_SUCCESS) << Context.ImageError;
  // Relocation works on the loaded image, so it comes after the load. With the image linked at its
  // own address there is no difference to apply.
  ASSERT_EQ (PeCoffLoaderRelocateImage (&Context), EFI_SUCCESS) << Context.ImageError;
  EXPECT_EQ (std::memcmp (Before.data (), Data, Size), 0) << "loading in place changed bytes";
  EXPECT_STREQ (Context.PdbPointer, Pdb);
}

TEST (FvbuildExecuteInPlace, WritesImagesTheLoaderRunsWhereTheyLie) {
  // Must be the base given in the manifest below; the images are linked for that address.
  const uint64_t Base = 0x820000;
  // One image of each kind that has to work in place: a TE image, a PE32 image with small section
  // alignment and an ordinary PE32 image.
  std::vector<uint8_t> V = Build (
      "volume {\n base 0x820000\n"
      " file peim A {\n  xip\n  section pei-depex \"TRUE\"\n  section te reloc_debug.efi\n }\n"
      " file peim B {\n  xip\n  section pe32 small_align.efi\n }\n"
      " file peim C {\n  xip\n  section pe32 reloc_debug.efi\n }\n}\n");
  MappedVolume Flash (Base, V);
  ASSERT_NE (Flash.Data (), nullptr) << "cannot map the volume at its base";
  FV_VOLUME Volume;
  // From here on the mapped copy is used and not V, since the addresses are what is tested.
  ASSERT_EQ (FvCheckVolume (Flash.Data (), V.size (), &Volume), EFI_SUCCESS);
  const struct {
    // Last byte of the file's GUID: 1, 2 and 3 are A, B and C.
    uint32_t Last;
    EFI_SECTION_TYPE Type;
    const char *Pdb;
  } Files[] = {{1, EFI_SECTION_TE, "fixture.pdb"}, {2, EFI_SECTION_PE32, "small.pdb"}, {3, EFI_SECTION_PE32, "fixture.pdb"}};
  for (const auto &F : Files) {
    SCOPED_TRACE (F.Last);
    const EFI_GUID Name = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, (UINT8) F.Last}};
    const VOID *Handle = NULL;
    ASSERT_EQ (FvFindFileByName (&Volume, &Name, &Handle), EFI_SUCCESS);
    FV_FILE File;
    ASSERT_EQ (FvFileOf (&Volume, Handle, &File), EFI_SUCCESS);
    FV_SECTION_SEARCH Search = {};
    Search.Type = F.Type;
    VOID *Data;
    UINT32 Auth;
    ASSERT_EQ (FvFindSection (&Search, File.Data, File.DataSize, &Data, &Auth), EFI_SUCCESS);
    UINT64 Size;
    UINT32 HeaderSize;
    // Back from the contents to the section's 4-byte header, to read how long the section is.
    const UINT8 *Section = static_cast<UINT8 *> (Data) - 4;
    ASSERT_TRUE (FvSectionSize (Section, File.Data + File.DataSize - Section, &Size, &HeaderSize));
    if (F.Type == EFI_SECTION_PE32) {
      const auto *Pe = static_cast<const UINT8 *> (Data);
      UINT32 Alignment;
      // The PE header's offset is stored at 60 (0x3C). From there, 4 bytes of signature and 20 of
      // file header lead to the optional header, which holds the section alignment at 32. At takes
      // a vector, so the first 64 bytes are copied into one.
      std::memcpy (&Alignment, Pe + At<uint32_t> (std::vector<uint8_t> (Pe, Pe + 64), 60) + 24 + 32, 4);
      EXPECT_EQ (reinterpret_cast<uint64_t> (Data) % Alignment, 0u) << "aligned to its sections";
    }
    // The section's size includes its header, which is not part of the image.
    LoadInPlace (static_cast<UINT8 *> (Data), Size - HeaderSize, F.Type == EFI_SECTION_TE, F.Pdb);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Flash images

namespace {

// A data volume at the bottom of a 256 KiB image and, in the top 64 KiB, a
// volume whose last file ends in the reset vector that jumps to the image
// in front of it.
const char Flash[] =
    "guid VTF 1BA0062E-C779-4582-8566-336AE8F78F09\n"
    "flash {\n size 0x40000\n"
    " volume {\n  base 0xFFFC0000\n  size 0x10000\n  name VOL\n  file raw A {\n   data-hex \"0102\"\n  }\n }\n"
    " volume {\n  base 0xFFFF0000\n  size 0x10000\n  file sec-core VTF {\n   top\n   xip\n   section pe32 reloc.efi\n"
    "   section reset-vector\n  }\n }\n"
    "}\n";

// Returns the flash manifest with the first occurrence of From replaced by To, so that each row
// below states only its one mistake. If From is no longer in the manifest the test fails here,
// rather than going on with a text that has no mistake in it.
std::string FlashWith (const std::string &From, const std::string &To) {
  std::string Text = Flash;
  size_t At = Text.find (From);
  EXPECT_NE (At, std::string::npos) << From;
  return At == std::string::npos ? Text : Text.replace (At, From.size (), To);
}

}  // namespace

TEST (FvbuildFlash, PlacesVolumesAtTheirAddressesWithTheResetJumpToTheImageAtTheTop) {
  std::vector<uint8_t> V = Build (Flash);
  // The image ends at 4 GiB, so its 0x40000 bytes start at address 0xFFFC0000, which is offset 0
  // here.
  ASSERT_EQ (V.size (), 0x40000u);
  EXPECT_EQ (At<uint32_t> (V, 40), EFI_FVH_SIGNATURE);
  // The second volume's offset is 0xFFFF0000 - 0xFFFC0000 = 0x30000.
  EXPECT_EQ (At<uint32_t> (V, 0x30000 + 40), EFI_FVH_SIGNATURE);
  for (size_t I = 0x10000; I < 0x30000; I++) ASSERT_EQ (V[I], 0xFF) << "erased between the volumes, at " << I;

  // The top volume's last file ends at its end; its image runs in place.
  FV_VOLUME Volume;
  ASSERT_EQ (FvCheckVolume (V.data () + 0x30000, 0x10000, &Volume), EFI_SUCCESS);
  const VOID *Handle = NULL;
  ASSERT_EQ (FvFindFileByType (&Volume, EFI_FV_FILETYPE_SECURITY_CORE, &Handle), EFI_SUCCESS);
  FV_FILE File;
  ASSERT_EQ (FvFileOf (&Volume, Handle, &File), EFI_SUCCESS);
  // The file has to reach the very end of the 0x10000-byte volume, because the reset vector is the
  // last thing in it.
  EXPECT_EQ (File.Offset + File.Size, 0x10000u);
  FV_SECTION_SEARCH Search = {};
  Search.Type = EFI_SECTION_PE32;
  VOID *Image;
  UINT32 Auth;
  ASSERT_EQ (FvFindSection (&Search, File.Data, File.DataSize, &Image, &Auth), EFI_SUCCESS);
  // The image's offset in the volume plus the volume's address gives where the processor will see
  // it, whatever address the test's vector has.
  uint64_t ImageAddress = 0xFFFF0000 + (static_cast<uint8_t *> (Image) - (V.data () + 0x30000));
  std::vector<uint8_t> Pe (static_cast<uint8_t *> (Image), static_cast<uint8_t *> (Image) + Search.FoundLength);
  uint32_t PeOffset = At<uint32_t> (Pe, 0x3C);
  // The optional header starts 24 bytes into the PE header, and a 64-bit image keeps its base at
  // 24 in it.
  EXPECT_EQ (At<uint64_t> (Pe, PeOffset + 24 + 24), ImageAddress) << "rebased to where it lies";
  // The entry point is at 16 in the optional header and counts from the start of the image.
  uint64_t Entry = ImageAddress + At<uint32_t> (Pe, PeOffset + 24 + 16);

  // Real mode starts at 0xFFFFFFF0 with the code segment at 0xFFFF0000.
  ASSERT_EQ (V[0x3FFF0], 0xE9) << "a near jump";
  // A jump counts from the instruction behind it: 0xFFF0 plus the 3 bytes of opcode and 16-bit
  // displacement.
  uint16_t Next = 0xFFF3;
  // The sum wraps at 16 bits, as the processor's does, so the entry has to lie in the top 64 KiB.
  // For an entry at 0xFFFF1000 the displacement would be 0x100D: 0xFFF3 + 0x100D = 0x11000, cut to
  // 0x1000.
  EXPECT_EQ (0xFFFF0000u + static_cast<uint16_t> (Next + At<uint16_t> (V, 0x3FFF1)), Entry);
}

TEST (FvbuildFlash, UefiExtractReadsTheImageWithItsVolumeTopFile) {
  std::vector<uint8_t> V = Build (Flash);
  Report R;
  std::string Error;
  ASSERT_TRUE (Extract (V, &R, &Error)) << Error;
  EXPECT_EQ (R.Files, (std::vector<std::string>{"2 11111111-0000-0000-0000-000000000001",
                                                "2 1BA0062E-C779-4582-8566-336AE8F78F09"}));
  // Nothing is cut out of the messages here, unlike for the plain volumes above, since this image
  // has the file whose absence was reported there.
  EXPECT_EQ (R.Messages, "") << "it finds the volume-top file it looks for in a boot image";
}

TEST (FvbuildFlash, RefusesLayoutsQemuOrTheProcessorCannotUse) {
  // Each row breaks one rule of a valid layout. 0x41000 is no multiple of 0x10000, and 0x1000000
  // is 16 MiB. The image starts at 0xFFFC0000, so 0xFFF00000 lies below it and a volume of 0x50000
  // bytes runs past its end. A base of 0xFFFC8000 falls inside the first volume, which ends at
  // 0xFFFD0000. A top volume at 0xFFFE0000 ends at 0xFFFF0000, which puts its reset vector at
  // 0xFFFEFFF0 and not at 0xFFFFFFF0.
  const struct {
    const char *Note;
    // A string that owns its text: FlashWith returns a temporary, and a pointer into it would
    // dangle once the table is built.
    std::string Manifest;
    const char *Message;
  } Rows[] = {
      {"size not whole 64 KiB", FlashWith ("size 0x40000", "size 0x41000"), "whole number of 64 KiB units"},
      {"larger than flash", FlashWith ("size 0x40000", "size 0x1000000"), "at most 8 MiB"},
      {"volume without base", FlashWith ("  base 0xFFFC0000\n", ""), "a volume in a flash image needs its base"},
      {"volume below the image", FlashWith ("base 0xFFFC0000", "base 0xFFF00000"), "outside the flash image"},
      {"volume past the end", FlashWith ("size 0x10000\n  name VOL", "size 0x50000\n  name VOL"),
       "runs past the end of the flash image"},
      {"volumes overlap", FlashWith ("base 0xFFFF0000", "base 0xFFFC8000"), "overlaps another one"},
      {"top file in a volume without size", FlashWith ("  size 0x10000\n  file sec-core", "  file sec-core"),
       "a top file needs the volume's size"},
      {"reset vector without an image", FlashWith ("   section pe32 reloc.efi\n", ""),
       "needs an image run in place in front of it"},
      {"reset vector not at 4 GiB", FlashWith ("base 0xFFFF0000", "base 0xFFFE0000"),
       "does not lie 16 bytes below 4 GiB"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    std::string Error = BuildError (Row.Manifest);
    EXPECT_NE (Error.find (Row.Message), std::string::npos) << Error;
  }
}
