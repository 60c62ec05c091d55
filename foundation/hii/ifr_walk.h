// Bounded walkers over outside bytes: the packages of an exported package
// list and the opcodes of a forms package, both through the bounded reader.
// Each step checks the length it reads against what is left, so a zero or
// short length or one past the end stops the walk as malformed instead of
// looping or reading beyond it; the reason is named in one debug line.
#pragma once

#include "base/byte_reader.h"
#include "uefi/types.h"

// Why a walk stopped as malformed.
enum class HII_WALK_REFUSAL : UINT8 {
  None,
  ListHeaderCut,       // fewer bytes than the package list header
  ListLength,          // the list's length below its header or past the bytes
  ListWithoutEnd,      // the packages end without the end package
  PackageTooShort,     // a package length below the package header
  PackagePastList,     // a package running past its list
  OpCodeCut,           // one byte left where an opcode header must be
  OpCodeTooShort,      // an opcode length below its header
  OpCodePastPackage,   // an opcode running past its bytes
};

// The text of a refusal, for debug lines and tests.
const CHAR8 *HiiWalkRefusalText (HII_WALK_REFUSAL Reason);

class HII_PACKAGE_WALKER {
 public:
  // Over a package list image of Size bytes: the header's own length must
  // be at least the header and at most Size.
  HII_PACKAGE_WALKER (const UINT8 *List, UINTN Size);
  // The next package before the end package, or NULL at the end package or
  // on a malformed list (then Failed ()).
  const UINT8 *Next (UINTN *Length, UINT8 *Type);
  BOOLEAN Failed () const { return Why != HII_WALK_REFUSAL::None; }
  HII_WALK_REFUSAL Reason () const { return Why; }
  // Bytes of the list up to and including what Next has returned.
  UINTN Offset () const { return Consumed; }
  UINTN ListLength () const { return Limit; }

 private:
  BYTE_READER Rest;  // the packages not yet returned
  UINTN Limit;
  UINTN Consumed;
  HII_WALK_REFUSAL Why;
};

class HII_OPCODE_WALKER {
 public:
  // Over Size bytes of opcodes.
  HII_OPCODE_WALKER (const UINT8 *OpCodes, UINTN Size)
    : Rest (OpCodes, Size), Consumed (0), Why (HII_WALK_REFUSAL::None) {}
  // The next opcode (Length from its header, at least 2 and inside the
  // bytes), or NULL at the end or on a malformed opcode (then Failed ()).
  const UINT8 *Next (UINTN *Length);
  BOOLEAN Failed () const { return Why != HII_WALK_REFUSAL::None; }
  HII_WALK_REFUSAL Reason () const { return Why; }
  UINTN Offset () const { return Consumed; }

 private:
  BYTE_READER Rest;  // the opcodes not yet returned
  UINTN Consumed;
  HII_WALK_REFUSAL Why;
};

// The length field of an IFR opcode header.
inline UINTN IfrLength (const UINT8 *OpCode) { return OpCode[1] & 0x7F; }
