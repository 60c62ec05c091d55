// The emulated SEC's boot-volume check against the volumes fvbuild writes:
// every well-formed kind is taken (a refusal would stop a boot the
// foundation could make), each broken variant is refused with its reason.
#include "platform/sec/boot_volume.h"

#include <gtest/gtest.h>

#include "tools/fvbuild/build.h"

namespace {

// Runs CheckBootVolume over volumes that fvbuild makes from small text manifests, so the check and
// the builder are held against each other. One table lists manifests that must yield an empty
// string, the other manifests with a break directive and a piece of the message each must yield.
// Build turns a manifest into bytes and File writes the file block most rows share. The slot size
// is the same throughout.
constexpr uint64_t kSlot = 0xE0000;
constexpr const char *kName = "11111111-2222-3333-4444-555555555555";

// EXPECT is used because gtest's fatal ASSERT macros cannot stand in a function that returns a
// value. After a failed build the caller therefore still gets a vector, and has to test that it is
// not empty.
std::vector<uint8_t> Build (const std::string &Manifest) {
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_TRUE (fvbuild::TryBuild (Manifest, {}, &Volume, &Error)) << Error << "\n" << Manifest;
  return Volume;
}

// Options are placed before the section and must end in a newline of their own, as in "  large\n";
// an empty string gives a plain file with five data bytes.
std::string File (const std::string &Options, const std::string &Type = "freeform") {
  return std::string (" file ") + Type + " " + kName + " {\n" + Options + "  section raw-hex \"0102030405\"\n }\n";
}

TEST (SecBootVolume, TakesEveryWellFormedKindOfVolume) {
  struct Row {
    const char *Note;
    std::string Manifest;
  } Rows[] = {
    {"empty", "volume {\n}\n"},
    {"a file with a data checksum", "volume {\n" + File ("  checksum data\n") + "}\n"},
    {"a fixed checksum", "volume {\n" + File ("  checksum fixed\n") + "}\n"},
    {"aligned data", "volume {\n alignment 128\n" + File ("  align 128\n") + "}\n"},
    {"erase polarity 0", "volume {\n erase-polarity 0\n" + File ("") + "}\n"},
    {"a named volume with a used size", "volume {\n name " + std::string (kName) + "\n used-size\n" + File ("") + "}\n"},
    {"FFS3 with a large file", "volume {\n format ffs3\n" + File ("  large\n") + "}\n"},
    {"a raw file", "volume {\n file raw " + std::string (kName) + " {\n  data-hex \"AA\"\n }\n}\n"},
    {"nested and encapsulated sections",
     "volume {\n file fv-image " + std::string (kName) + " {\n  section fv {\n" + File ("") +
       "  }\n  section compression {\n   section ui \"x\"\n  }\n }\n}\n"},
    {"a deleted file", "volume {\n" + File ("  state deleted\n") + "}\n"},
    {"a large section in FFS3",
     "volume {\n format ffs3\n file freeform " + std::string (kName) + " {\n  section raw-hex \"01\" {\n   large\n  }\n }\n}\n"},
    {"a GUID-defined section",
     "volume {\n file freeform " + std::string (kName) + " {\n  section guided " + std::string (kName) +
       " {\n   section ui \"x\"\n  }\n }\n}\n"},
    {"small blocks and a size", "volume {\n block-size 0x200\n size 0x4000\n" + File ("") + "}\n"},
  };
  for (const Row &R : Rows) {
    // Adds the row's note to a failure message, since the rows share the same assertion lines.
    SCOPED_TRACE (R.Note);
    std::vector<uint8_t> Volume = Build (R.Manifest);
    // Fatal, so a row that did not build ends the whole test and the rows after it do not run.
    ASSERT_FALSE (Volume.empty ());
    // Comparing with "" rather than testing empty () prints the reason when a good volume is
    // refused.
    EXPECT_EQ (sec::CheckBootVolume (Volume, kSlot), "");
  }
}

TEST (SecBootVolume, RefusesEachBrokenVariantWithItsReason) {
  struct Row {
    const char *Note;
    std::string Manifest;
    // A part of the message only, so that offsets and sizes in it can change without touching the
    // table.
    const char *Reason;
  } Rows[] = {
    {"signature", "volume {\n break signature\n}\n", "no volume signature"},
    {"header checksum", "volume {\n break header-checksum\n}\n", "header checksum does not hold"},
    {"length past the end", "volume {\n break length-past-end\n}\n", "but the file holds"},
    {"extended header past the end", "volume {\n name " + std::string (kName) + "\n break ext-header-past-end\n}\n",
     "extended header"},
    {"used size past the end", "volume {\n name " + std::string (kName) + "\n used-size\n break used-size-past-end\n}\n",
     "used size"},
    {"file header checksum", "volume {\n" + File ("  break header-checksum\n") + "}\n", "header checksum"},
    {"file checksum", "volume {\n" + File ("  checksum data\n  break file-checksum\n") + "}\n",
     "data checksum does not hold"},
    {"file size zero", "volume {\n" + File ("  break size-zero\n") + "}\n", "less than its header"},
    {"file past the end", "volume {\n" + File ("  break size-past-end\n") + "}\n", "past the volume's end"},
    {"section size zero",
     "volume {\n file freeform " + std::string (kName) + " {\n  section raw-hex \"01\" {\n   break size-zero\n  }\n }\n}\n",
     "less than its header"},
    {"section past its file",
     "volume {\n file freeform " + std::string (kName) +
       " {\n  section raw-hex \"01\" {\n   break size-past-end\n  }\n }\n}\n",
     "past the file's end"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::vector<uint8_t> Volume = Build (R.Manifest);
    // An empty volume would be refused too, but for being empty and not for the fault the row is
    // about.
    ASSERT_FALSE (Volume.empty ());
    std::string Reason = sec::CheckBootVolume (Volume, kSlot);
    // Fails for a volume that is accepted as well, because the piece is not found in an empty
    // string.
    EXPECT_NE (Reason.find (R.Reason), std::string::npos) << Reason;
  }
}

}  // namespace
