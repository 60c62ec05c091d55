// Why the emulated HII refused a package list, a string package or a form
// set.  Package lists and forms come from images, so they are outside input:
// every refusal names one of these reasons and writes one debug line.
#pragma once

#include <string>

namespace hii {

enum class Refusal {
  None,
  // Package lists.
  ListTooShort,          // shorter than its header and an end package
  ListUnended,           // no end package before the list's end
  PackageLength,         // a package shorter than its header or past the list
  GuidPackageShort,      // a GUID package without its GUID
  FontHeaderShort,       // a simple-font package shorter than its header
  FontGlyphsPastEnd,     // simple-font glyphs past the package
  DevicePathMissing,     // a device-path package without a path
  // String packages.
  NotStringPackage,      // the header names another type, or is cut
  StringLength,          // the package length disagrees with its header
  StringHeaderOutside,   // header size or string offset outside the package
  LanguageUnterminated,  // the language code runs past the header
  LanguageEmpty,         // an empty language code
  BlocksUnended,         // the string blocks end without an end block
  UnknownBlock,          // a block type the encoding does not define
  MalformedBlock,        // a block past the package, unterminated or out of range
  // Form sets.
  NoFormSet,             // no form set of the GUID asked for
  OpcodeHeaderCut,       // fewer than two bytes where an opcode starts
  OpcodeLength,          // an opcode length below 2 or past the package
  EndWithoutScope,       // an END with no scope open
  VarStoreShort,         // a variable-store opcode shorter than its fixed part
  QuestionShort,         // a question opcode shorter than its header
  FormSetUnended,        // the form set's scope never closes
};

const char *RefusalText (Refusal Why);

// Writes the one debug line of a refusal ("HII <What>: refused, <reason>
// <Detail>") to the emulated debug port and hands back the line's text
// without its newline, for the callers' own records.
std::string Refuse (const char *What, Refusal Why, const std::string &Detail);

}  // namespace hii
