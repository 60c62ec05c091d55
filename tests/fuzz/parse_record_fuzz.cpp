// The parse command's record reader over any text: the first byte picks
// the column, the rest is the record as UCS-2 (in a buffer of exactly its
// size, without a terminator).  Checked: no assertion, no pool left
// behind, a value exactly when no refusal, and never longer than the
// record.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"
#include "tests/fuzz/fuzz_support.h"

void FuzzSeeds (fuzz::Seeds &Out) {
  const std::string Record = "FileInfo,\"FS0:\\a^^b^\"c.txt\",\"12\",\"4096\",\"a\",\"12:00:00\"";
  for (uint8_t Column : {1, 2, 3, 6, 7, 200}) {
    std::vector<uint8_t> Bytes = {Column};
    for (char C : Record) {
      Bytes.push_back ((uint8_t) C);
      Bytes.push_back (0);
    }
    Out.Add (Bytes);
  }
  Out.Add (std::string ("\x02,\0\"\0", 5));
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < 1) {
    return 0;
  }
  std::vector<CHAR16> Line ((Size - 1) / 2);
  if (!Line.empty ()) {
    std::memcpy (Line.data (), Data + 1, Line.size () * 2);
  }
  PARSE_REFUSAL Refusal = PARSE_REFUSAL::None;
  CHAR16 *Value = ParseRecordColumn (Line.data (), Line.size (), Data[0], &Refusal);
  FUZZ_CHECK ((Value != nullptr) == (Refusal == PARSE_REFUSAL::None), std::to_string ((int) Refusal));
  if (Value != nullptr) {
    size_t Length = 0;
    while (Value[Length] != 0) {
      Length++;
    }
    FUZZ_CHECK (Length <= Line.size (), std::to_string (Length));
    PoolFree (Value);
  }
  return 0;
}
