// Bounded walkers over outside bytes: the packages of an exported package
// list and the opcodes of a forms package.  Each step checks the length it
// reads against what is left, so a zero or short length or one past the
// end stops the walk as malformed instead of looping or reading beyond it.
#pragma once

#include "uefi/types.h"

class HiiPackageWalker {
 public:
  // Over a package list image of Size bytes: the header's own length must
  // be at least the header and at most Size.
  HiiPackageWalker (const UINT8 *List, UINTN Size);
  // The next package before the end package, or NULL at the end package or
  // on a malformed list (then Failed ()).
  const UINT8 *Next (UINTN *Length, UINT8 *Type);
  BOOLEAN Failed () const { return Broken; }
  // Bytes of the list up to and including what Next has returned.
  UINTN Offset () const { return Cursor; }
  UINTN ListLength () const { return Limit; }

 private:
  const UINT8 *Base;
  UINTN Limit;
  UINTN Cursor;
  BOOLEAN Broken;
};

class HiiOpCodeWalker {
 public:
  // Over Size bytes of opcodes.
  HiiOpCodeWalker (const UINT8 *OpCodes, UINTN Size) : Base (OpCodes), Limit (Size), Cursor (0), Broken (FALSE) {}
  // The next opcode (Length from its header, at least 2 and inside the
  // bytes), or NULL at the end or on a malformed opcode (then Failed ()).
  const UINT8 *Next (UINTN *Length);
  BOOLEAN Failed () const { return Broken; }
  UINTN Offset () const { return Cursor; }

 private:
  const UINT8 *Base;
  UINTN Limit;
  UINTN Cursor;
  BOOLEAN Broken;
};

// The length field of an IFR opcode header.
inline UINTN IfrLength (const UINT8 *OpCode) { return OpCode[1] & 0x7F; }
