// The text editor's reader of file bytes: whatever it accepts, its lines
// and their line ends put back together must be the file's characters
// exactly; whatever it refuses leaves no line behind.
#include <vector>

#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "shell/debug/edit/file_buffer.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<uint8_t> File (Data, Data + Size);  // exactly its size: a read past it is reported
  LIST_NODE Lines;
  ListHeadInit (&Lines);
  UINTN Count = 0, Encoding = 0;
  TEXT_FILE_REFUSAL Refusal = TextFileParse (File.data (), File.size (), &Lines, &Count, &Encoding);
  if (Refusal != TEXT_FILE_REFUSAL::None) {
    FUZZ_CHECK (IsListEmpty (&Lines) && Count == 0, "a refused file kept lines");
    return 0;
  }
  size_t Skip = Encoding == kTextEncodingUnicode ? 2 : 0;
  size_t Unit = Encoding == kTextEncodingUnicode ? 2 : 1;
  std::vector<uint16_t> Want, Got;
  for (size_t At = Skip; At + Unit <= File.size (); At += Unit) {
    Want.push_back (Unit == 1 ? File[At] : (uint16_t) (File[At] | (File[At + 1] << 8)));
  }
  UINTN Seen = 0;
  while (!IsListEmpty (&Lines)) {
    TextLine *Line = CR (GetFirstNode (&Lines), TextLine, Link, kTextLineSignature);
    FUZZ_CHECK (Line->Size <= Line->Capacity && Line->Buffer[Line->Size] == 0, "a line without its terminator");
    Got.insert (Got.end (), Line->Buffer, Line->Buffer + Line->Size);
    static const std::vector<uint16_t> Ends[] = {{}, {10}, {13}, {13, 10}, {10, 13}};
    FUZZ_CHECK (Line->LineEnd <= LineEndLfCr, "an unknown line end");
    Got.insert (Got.end (), Ends[Line->LineEnd].begin (), Ends[Line->LineEnd].end ());
    ListUnlinkNode (&Line->Link);
    TextLineFree (Line);
    Seen++;
  }
  FUZZ_CHECK (Seen == Count, "the line count is wrong");
  FUZZ_CHECK (Got == Want, "the lines are not the file");
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::vector<uint8_t> {'a', 13, 10, 'b', 10, 13, 'c', 13, 'd', 10});
  Out.Add (std::vector<uint8_t> {0xFF, 0xFE, 'h', 0, 13, 0, 10, 0, 0x00, 0xD8});
  Out.Add (std::vector<uint8_t> {0xFF, 0xFE, 'x'});
}
