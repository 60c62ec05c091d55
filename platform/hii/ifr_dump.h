// A reader of IFR for tests: turns opcodes back into named fields, checking
// every opcode's length against the published layout of its kind (fixed
// sizes exactly, sizes that follow from a count, a flag or a type by that
// rule), names inside their opcode, and scopes balanced.  It knows the
// layouts by their byte offsets on its own, so a creator that writes a
// field in the wrong place or a wrong length is caught by something that
// does not share its mistakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hii {

struct IfrField {
  std::string Name;
  uint64_t Number = 0;
  std::string Text;  // GUIDs, names and value lists; empty for numbers
};

struct IfrOp {
  uint8_t Code = 0;
  std::string Name;  // e.g. "CHECKBOX", "GUID_LABEL"
  size_t Offset = 0;  // from the first opcode
  size_t Length = 0;
  bool Scope = false;
  int Depth = 0;  // scopes open around it
  std::vector<IfrField> Fields;

  bool Has (const std::string &Field) const;
  // The field's number (0 when absent) or text.
  uint64_t Get (const std::string &Field) const;
  std::string GetText (const std::string &Field) const;
  // One line: indent by depth, name, length, then the fields.
  std::string Line () const;
};

// Why a listing stopped; Error holds the one line with its offset.
enum class IfrRefusal {
  None,
  HeaderCut,        // one byte where an opcode starts
  OpcodeLength,     // an opcode length below 2 or past the end
  UnknownOpcode,
  EndWithoutScope,
  BadLayout,        // the length disagrees with the opcode's layout
  FieldOutside,     // a decoder read past the length it checked (a reader bug)
  ScopeOpen,        // scopes still open at the end
  PackageHeader,    // no room for a package header
  NotForms,         // a package of another type where forms were asked for
  PackageLength,    // a package length disagreeing with its bytes or list
  ListLength,       // a list length below its header or past the bytes
  ListUnended,      // no end package inside the list
};

const char *IfrRefusalText (IfrRefusal Why);

struct IfrListing {
  bool Ok = false;
  IfrRefusal Reason = IfrRefusal::None;
  std::string Error;  // the first problem, with its offset
  std::vector<IfrOp> Ops;
  std::string Text () const;
};

// Opcodes back to back, as an opcode handle holds them.
IfrListing DisassembleIfr (const uint8_t *Data, size_t Size);
// A forms package: its header (length and type 2), then opcodes.
IfrListing DisassembleFormsPackage (const uint8_t *Data, size_t Size);
// Every forms package of a package list image, one listing after another;
// fails on a package list that cannot be walked.
IfrListing DisassemblePackageList (const uint8_t *Data, size_t Size);

}  // namespace hii
