// The console's key decoder on terminal bytes, fed in two chunks.
//
// The first byte chooses where the rest is cut.  Each byte gives at most
// one key, and nothing is left pending once the input is finished.
#include "platform/console/console.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size == 0) {
    return 0;
  }
  std::string Bytes (reinterpret_cast<const char *> (Data) + 1, Size - 1);
  size_t Cut = Data[0] % (Bytes.size () + 1);
  console::KeyDecoder Decoder;
  size_t Keys = Decoder.Feed (Bytes.substr (0, Cut)).size ();
  Keys += Decoder.Feed (Bytes.substr (Cut)).size ();
  Keys += Decoder.Finish ().size ();
  FUZZ_CHECK (Keys <= Bytes.size (), std::to_string (Keys) + " keys from " + std::to_string (Bytes.size ()) + " bytes");
  FUZZ_CHECK (!Decoder.Pending (), "bytes left after the end");
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::string_view ("\x03\x1B[A\x1BOP\x1B[24~q", 13));
  Out.Add (std::string_view ("\x05\x1B[9999999999~\xC3\xA9\xE2\x94\x80", 20));
  Out.Add (std::string_view ("\x01\x1B[1;1;1;1;1;1;1;1;1;1~\x1B", 24));
}
