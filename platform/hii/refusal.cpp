// Refusal reasons of the emulated HII and their debug lines.
#include "platform/hii/refusal.h"

#include "platform/machine/machine.h"

namespace hii {

// Each text is worded to follow "refused, " in the line Refuse builds. They are string literals,
// so callers may keep the pointer and must not free it. A new enumerator needs its own case here,
// or its refusals are reported as "unknown".
const char *RefusalText (Refusal Why) {
  switch (Why) {
    case Refusal::None: return "none";
    case Refusal::ListTooShort: return "package list shorter than its header and an end package";
    case Refusal::ListUnended: return "package list ends without an end package";
    case Refusal::PackageLength: return "package length below its header or past the list";
    case Refusal::GuidPackageShort: return "GUID package shorter than its GUID";
    case Refusal::FontHeaderShort: return "simple-font package shorter than its header";
    case Refusal::FontGlyphsPastEnd: return "simple-font glyphs past the package";
    case Refusal::DevicePathMissing: return "device-path package without a path";
    case Refusal::NotStringPackage: return "not a string package";
    case Refusal::StringLength: return "package length disagrees with its header";
    case Refusal::StringHeaderOutside: return "header size or string offset outside the package";
    case Refusal::LanguageUnterminated: return "language code not terminated inside the header";
    case Refusal::LanguageEmpty: return "empty language code";
    case Refusal::BlocksUnended: return "string blocks end without an end block";
    case Refusal::UnknownBlock: return "unknown string block type";
    case Refusal::MalformedBlock: return "malformed string block";
    case Refusal::NoFormSet: return "no form set of that GUID";
    case Refusal::OpcodeHeaderCut: return "opcode header past the package";
    case Refusal::OpcodeLength: return "opcode length";
    case Refusal::EndWithoutScope: return "END without a scope";
    case Refusal::VarStoreShort: return "variable store opcode too short";
    case Refusal::QuestionShort: return "question opcode too short";
    case Refusal::FormSetUnended: return "form set without its END";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer.
  return "unknown";
}

// With What "X", ListUnended and an empty Detail, the result is "HII X: refused, package list ends
// without an end package".
std::string Refuse (const char *What, Refusal Why, const std::string &Detail) {
  std::string Line = std::string ("HII ") + What + ": refused, " + RefusalText (Why);
  // Skipping an empty Detail keeps a trailing space out of the line.
  if (!Detail.empty ()) {
    Line += " " + Detail;
  }
  // A current machine with its debug console set must exist before anything is refused.
  machine::DebugConsole &Port = *machine::Current ().Debug;
  // The newline goes into a temporary, so Line is returned without it.
  for (char C : Line + "\n") {
    Port.Write (0x402, 1, (uint8_t) C);
  }
  return Line;
}

}  // namespace hii
