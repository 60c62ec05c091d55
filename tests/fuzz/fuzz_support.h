// What every fuzz target shares: the emulated machine and a tracked pool set
// up once, a per-input scope that fails the run on a raised assertion or a
// leaked pool block, a check that stops the run with a message, and the seed
// writer each target fills for itself.
//
// Each target defines LLVMFuzzerTestOneInput and FuzzSeeds.  After every
// build the target is started with FUZZ_WRITE_SEEDS naming a directory; it
// then writes the seeds FuzzSeeds gives, one file each, and exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Reports File(Line): What and Detail, and aborts, so libFuzzer keeps the input.
[[noreturn]] void Fail (const char *File, int Line, const char *What, const std::string &Detail);

// One input's run.  At the end of the scope: no assertion may have been
// raised (outside input never reaches one) and every pool block handed out
// inside the scope must have been given back.  Clears the debug-port text.
class Run {
 public:
  Run ();
  ~Run ();
  Run (const Run &) = delete;
  Run &operator= (const Run &) = delete;

 private:
  long Blocks;
};

// Lets the next Count pool and page allocations succeed and fails every one
// after that, up to the end of the current Run; negative: none fails.
void FailPoolAfter (long Count);

// Pool blocks and page runs currently handed out.
long LivePoolBlocks ();

// The input as NUL-terminated text in a buffer of exactly its own size, so a
// read past the terminator is a sanitizer report: ASCII takes the bytes up
// to the first zero; UCS-2 takes little-endian pairs up to the first zero
// unit (an odd last byte is dropped).
std::vector<char> AsciiText (const uint8_t *Data, size_t Size);
std::vector<char16_t> Ucs2Text (const uint8_t *Data, size_t Size);

// The same text for the ASCII form of a routine pair: each unit above 0xFF
// becomes 0x01, which no parser takes for a digit, sign, blank or separator,
// so both forms must read the text alike.
std::vector<char> AsciiOf (const std::vector<char16_t> &Text);

// Text for messages: printable ASCII as it is, anything else as \xNN or
// \uNNNN.
std::string Show (const char *Text);
std::string Show (const char16_t *Text);

// The seeds a target writes for itself.
class Seeds {
 public:
  void Add (std::string_view Text) { List.emplace_back (Text.begin (), Text.end ()); }
  void Add (std::vector<uint8_t> Bytes) { List.push_back (std::move (Bytes)); }
  // Text as UCS-2, little endian, without a terminator: the form the
  // CHAR16 parsers' targets read.
  void AddUcs2 (std::string_view Text);
  const std::vector<std::vector<uint8_t>> &All () const { return List; }

 private:
  std::vector<std::vector<uint8_t>> List;
};

}  // namespace fuzz

// Defined by each target.
void FuzzSeeds (fuzz::Seeds &Out);

#define FUZZ_CHECK(Condition, Detail)                           \
  do {                                                          \
    if (!(Condition)) {                                         \
      ::fuzz::Fail (__FILE__, __LINE__, #Condition, (Detail));  \
    }                                                           \
  } while (0)
