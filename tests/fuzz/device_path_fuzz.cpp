// Device paths from outside (load options, variables, typed text): the
// foundation's bounded size walk, and the platform's conversions between
// paths and their text.
//
// Even first byte: the rest is a path (in a block of exactly its size),
// and the bounded walk must agree with a walk written here.  Odd first
// byte: the rest is text for a path, which must walk to its end.  Either
// way the path's text is made, and what it reads back as checked the same.
#include <cstring>
#include <memory>

#include "foundation/devicepath/device_path.h"
#include "platform/dxe/device_path_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Bytes up to and including the end-of-path node; 0 when a node is short
// or runs past Size.
size_t Walk (const uint8_t *Path, size_t Size) {
  for (size_t At = 0;;) {
    if (Size - At < 4) return 0;
    size_t Length = Path[At + 2] | Path[At + 3] << 8;
    if (Length < 4 || Length > Size - At) return 0;
    bool End = Path[At] == 0x7F && Path[At + 1] == 0xFF;
    At += Length;
    if (End) return At;
  }
}

// Text of a path, and a path made from that text when it reads back: the
// made path must walk to its end and have text itself.  (Text need not
// read back to the same path: names inside nodes are written as they are,
// without quoting the separators they may hold.)
void CheckText (const std::vector<uint8_t> &Path, const std::string &Source) {
  std::optional<std::string> Text = dxe::PathToText (Path.data (), Path.size (), false, true);
  (void) dxe::PathToText (Path.data (), Path.size (), true, false);
  if (!Text) {
    return;
  }
  std::optional<std::vector<uint8_t>> Again = dxe::PathFromText (*Text);
  if (!Again) {
    return;
  }
  FUZZ_CHECK (Walk (Again->data (), Again->size ()) == Again->size (), Source + ": " + *Text + " made a broken path");
  FUZZ_CHECK (dxe::PathToText (Again->data (), Again->size (), false, true).has_value (),
              Source + ": " + *Text + " made a path without text");
}

void CheckPath (const uint8_t *Data, size_t Size) {
  std::unique_ptr<uint8_t[]> Path (new uint8_t[Size ? Size : 1]);
  if (Size) std::memcpy (Path.get (), Data, Size);
  size_t Want = Walk (Path.get (), Size);
  FUZZ_CHECK (DevicePathSizeLocal ((const EFI_DEVICE_PATH_PROTOCOL *) Path.get (), Size) == Want,
              "bounded size walk");
  if (Want == 0) {
    return;
  }
  CheckText (std::vector<uint8_t> (Path.get (), Path.get () + Want), "a path");
}

void CheckTextInput (const uint8_t *Data, size_t Size) {
  // Text ends at its terminator, as the protocol's UCS-2 text does, and is
  // kept to ASCII: the protocol hands over well-formed text only.
  std::string Text ((const char *) Data, strnlen ((const char *) Data, Size));
  for (char &C : Text) {
    C = (char) (C & 0x7F) ? (char) (C & 0x7F) : '?';
  }
  std::optional<std::vector<uint8_t>> Path = dxe::PathFromText (Text);
  if (!Path) {
    return;
  }
  FUZZ_CHECK (Walk (Path->data (), Path->size ()) == Path->size (), "a path from text that does not walk: " + Text);
  CheckText (*Path, Text);
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  for (const char *Text : {"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)",
                           "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv4(192.0.2.1)",
                           "HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI",
                           "VenHw(11111111-2222-3333-4444-555555555555,0102)",
                           "Path(4,4,5C00410000)", "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)"}) {
    std::string Seed = std::string (1, '\x01') + Text;
    Out.Add (Seed);
    if (auto Path = dxe::PathFromText (Text)) {
      std::vector<uint8_t> Binary = {0x00};
      Binary.insert (Binary.end (), Path->begin (), Path->end ());
      Out.Add (Binary);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < 1) {
    return 0;
  }
  if (Data[0] & 1) {
    CheckTextInput (Data + 1, Size - 1);
  } else {
    CheckPath (Data + 1, Size - 1);
  }
  return 0;
}
