// Manifest syntax: lines of words with '{' ... '}' blocks.
#include "tools/fvbuild/manifest.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace fvbuild {

namespace {

// Splits one line into words; quoted strings keep their blanks and "\""
// stands for a quote.
std::vector<std::string> Words (const std::string &Line, int Number) {
  std::vector<std::string> Out;
  size_t I = 0;
  while (I < Line.size ()) {
    char C = Line[I];
    if (C == ' ' || C == '\t' || C == '\r') {
      I++;
    } else if (C == '#') {
      // A '#' outside quotes ends the line, even in the middle of a bare word: a#b gives the word
      // a.
      break;
    } else if (C == '"') {
      std::string Word;
      I++;
      while (I < Line.size () && Line[I] != '"') {
        // A backslash is dropped and the character behind it kept, whatever it is, so an escaped
        // quote does not end the string.
        if (Line[I] == '\\' && I + 1 < Line.size ()) I++;
        Word += Line[I++];
      }
      if (I == Line.size ()) {
        throw BuildError ("line " + std::to_string (Number) + ": unterminated string");
      }
      I++;
      // Added even when empty, so "" counts as a word.
      Out.push_back (Word);
    } else {
      size_t Start = I;
      while (I < Line.size () && Line[I] != ' ' && Line[I] != '\t' && Line[I] != '\r' && Line[I] != '#') I++;
      Out.push_back (Line.substr (Start, I - Start));
    }
  }
  return Out;
}

}  // namespace

void Fail (const Node &At, const std::string &What) {
  throw BuildError ("line " + std::to_string (At.Line) + " (" + At.Keyword + "): " + What);
}

uint64_t ParseNumber (const Node &At, const std::string &Word) {
  try {
    size_t Used = 0;
    // Base 0 lets the prefix decide: 0x800 is 2048. Used tells how far the number went, so 12k
    // stops at 2 of 3 characters and is refused.
    uint64_t Value = std::stoull (Word, &Used, 0);
    if (Used != Word.size ()) Fail (At, "not a number: " + Word);
    return Value;
  } catch (const std::logic_error &) {
    // Reached for words that do not start with a number and for values beyond 64 bits. The error
    // thrown above is a runtime_error, so it passes this handler by.
    Fail (At, "not a number: " + Word);
  }
}

bool ParseGuid (const std::string &Text, Guid *Out) {
  if (Text.size () != 36) return false;
  std::string Hex;
  for (size_t I = 0; I < Text.size (); I++) {
    bool Dash = (I == 8 || I == 13 || I == 18 || I == 23);
    // Dashes must stand at these four places and nowhere else, which leaves exactly 32 hex digits.
    if (Dash != (Text[I] == '-')) return false;
    if (!Dash) {
      if (!std::isxdigit (static_cast<unsigned char> (Text[I]))) return false;
      Hex += Text[I];
    }
  }
  uint8_t Plain[16];
  for (int I = 0; I < 16; I++) Plain[I] = (uint8_t) std::stoul (Hex.substr (2 * I, 2), nullptr, 16);
  // Data1, Data2 and Data3 are stored little-endian.
  static const int Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // 01234567 at the front of the text is stored as 67 45 23 01. Out is written only here, so a
  // refused text leaves it unchanged.
  for (int I = 0; I < 16; I++) (*Out)[I] = Plain[Order[I]];
  return true;
}

Guid LookupGuid (const Node &At, const GuidNames &Names, const std::string &Word) {
  Guid Value;
  // The GUID form is tried first, so a defined name that looks like a GUID is never looked up.
  if (ParseGuid (Word, &Value)) return Value;
  auto Found = Names.find (Word);
  if (Found == Names.end ()) Fail (At, "unknown GUID name " + Word);
  return Found->second;
}

std::vector<Node> ParseManifest (const std::string &Text) {
  std::vector<Node> Root;
  // The lists of children now open, innermost last. Only the last one grows, and no pointer into
  // its nodes is on the stack at that time, so a reallocation leaves the other pointers valid.
  std::vector<std::vector<Node> *> Open = {&Root};
  std::istringstream In (Text);
  std::string Line;
  int Number = 0;
  while (std::getline (In, Line)) {
    Number++;
    std::vector<std::string> W = Words (Line, Number);
    if (W.empty ()) continue;
    if (W.size () == 1 && W[0] == "}") {
      // The root list has no '{' of its own and must stay on the stack.
      if (Open.size () == 1) throw BuildError ("line " + std::to_string (Number) + ": '}' without a block");
      Open.pop_back ();
      continue;
    }
    bool Block = (W.back () == "{");
    if (Block) W.pop_back ();
    // Checked after the '{' is taken off, because W[0] is read next.
    if (W.empty ()) throw BuildError ("line " + std::to_string (Number) + ": a block without a keyword");
    Node N;
    N.Line = Number;
    N.Keyword = W[0];
    N.Words.assign (W.begin () + 1, W.end ());
    Open.back ()->push_back (N);
    // Points into the node just stored in the tree, not into the local N, which is gone after this
    // round.
    if (Block) Open.push_back (&Open.back ()->back ().Children);
  }
  // Anything above the root is a block still waiting for its '}'.
  if (Open.size () != 1) throw BuildError ("end of manifest inside a block");
  return Root;
}

}  // namespace fvbuild
