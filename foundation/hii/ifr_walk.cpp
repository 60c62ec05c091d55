// The bounded package and opcode walkers.
#include "foundation/debug/debug.h"
#include "foundation/hii/ifr_walk.h"
#include "protocol/hii_package.h"

namespace {

// Each walker keeps its unread bytes in Rest, reads a length from a copy, checks it, and only then
// takes that many bytes. The first refusal is stored in Why and ends the walk for good. Callers
// repeat Next until it returns NULL, then ask Failed whether that was the end or a malformed
// length. This table is indexed by the refusal value, so its order must follow the enum.
constexpr const CHAR8 *kRefusalText[] = {
  "none",
  "package list header cut short",
  "package list length below its header or past the bytes",
  "package list without its end package",
  "package length below its header",
  "package past its list",
  "opcode header cut short",
  "opcode length below its header",
  "opcode past its bytes",
};
// Catches a missing text but not a swapped one; a reason added at the end must also be named here.
static_assert (sizeof (kRefusalText) / sizeof (kRefusalText[0]) == (UINTN) HII_WALK_REFUSAL::OpCodePastPackage + 1);

HII_WALK_REFUSAL Refused (HII_WALK_REFUSAL Why, UINTN Offset) {
  DEBUG ((DEBUG_INFO, "HII walk stops at offset 0x%lx: %a\n", (UINT64) Offset, HiiWalkRefusalText (Why)));
  return Why;
}

}  // namespace

const CHAR8 *HiiWalkRefusalText (HII_WALK_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kRefusalText) / sizeof (kRefusalText[0])) ? kRefusalText[Index] : "unknown";
}

HII_PACKAGE_WALKER::HII_PACKAGE_WALKER (const UINT8 *List, UINTN Size)
  : Limit (0), Consumed (sizeof (EFI_HII_PACKAGE_LIST_HEADER)), Why (HII_WALK_REFUSAL::None) {
  BYTE_READER Whole (List, (List == NULL) ? 0 : Size);
  const auto *Header = Whole.ViewAt<EFI_HII_PACKAGE_LIST_HEADER> (0);
  if ((List == NULL) || (Header == NULL)) {
    Why = Refused (HII_WALK_REFUSAL::ListHeaderCut, 0);
    return;
  }
  UINT32 Declared = Header->PackageLength;
  // Size may exceed the declared length; the walk then stays within the declared part.
  if ((Declared < sizeof (EFI_HII_PACKAGE_LIST_HEADER)) || (Declared > Size)) {
    Why = Refused (HII_WALK_REFUSAL::ListLength, 0);
    return;
  }
  Limit = Declared;
  Rest = Whole.SubAt (sizeof (EFI_HII_PACKAGE_LIST_HEADER), Declared - sizeof (EFI_HII_PACKAGE_LIST_HEADER));
}

const UINT8 *HII_PACKAGE_WALKER::Next (UINTN *Length, UINT8 *Type) {
  if (Failed ()) {
    return NULL;
  }
  // A list must end with its end package.
  BYTE_READER Header = Rest;
  // Header is a copy, so a refusal leaves Rest at the offending package.
  UINT32 Word = Header.ReadLe32 ();
  if (Header.Failed ()) {
    Why = Refused (HII_WALK_REFUSAL::ListWithoutEnd, Consumed);
    return NULL;
  }
  // A word of 0x02000030 means length 0x30 and type 2.
  UINTN PackageLength = Word & 0xFFFFFF;
  UINT8 PackageType = (UINT8) (Word >> 24);
  if (PackageLength < sizeof (EFI_HII_PACKAGE_HEADER)) {
    Why = Refused (HII_WALK_REFUSAL::PackageTooShort, Consumed);
    return NULL;
  }
  if (!Rest.Has (PackageLength)) {
    Why = Refused (HII_WALK_REFUSAL::PackagePastList, Consumed);
    return NULL;
  }
  const UINT8 *Package = Rest.Take (PackageLength);
  Consumed += PackageLength;
  // The end package is consumed too, so callers must stop at this NULL: another call would read
  // beyond it.
  if (PackageType == EFI_HII_PACKAGE_END) {
    return NULL;
  }
  *Length = PackageLength;
  *Type = PackageType;
  return Package;
}

const UINT8 *HII_OPCODE_WALKER::Next (UINTN *Length) {
  if (Failed () || Rest.AtEnd ()) {
    return NULL;
  }
  BYTE_READER Header = Rest;
  Header.Skip (1);
  // The top bit is the scope flag: 0x8E means length 14.
  UINTN OpLength = Header.ReadU8 () & 0x7F;
  if (Header.Failed ()) {
    Why = Refused (HII_WALK_REFUSAL::OpCodeCut, Consumed);
    return NULL;
  }
  if (OpLength < 2) {
    Why = Refused (HII_WALK_REFUSAL::OpCodeTooShort, Consumed);
    return NULL;
  }
  if (!Rest.Has (OpLength)) {
    Why = Refused (HII_WALK_REFUSAL::OpCodePastPackage, Consumed);
    return NULL;
  }
  const UINT8 *OpCode = Rest.Take (OpLength);
  *Length = OpLength;
  Consumed += OpLength;
  return OpCode;
}
