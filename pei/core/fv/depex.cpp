// Dependency expressions of PEI files: a postfix program over PPI GUIDs,
// evaluated lazily (a PPI is looked up only when an operator needs its
// value) on a stack of 64 entries.
#include "foundation/base/guid.h"
#include "pei/core/fv/fv_core.h"

namespace {

constexpr UINTN kDepexStackEntries = 64;

struct DEPEX_ENTRY {
  BOOLEAN Result;
  const EFI_GUID *Operator;  // a PPI still to look up, or NULL
};

// The entry's value: its result, or whether its PPI is installed now.
BOOLEAN Test (PrivateData *Private, const DEPEX_ENTRY &Entry) {
  if (Entry.Operator == NULL) {
    return Entry.Result;
  }
  EFI_GUID Guid;  // the expression's bytes need not be aligned
  GuidCopy (&Guid, Entry.Operator);
  VOID *Ppi;
  return !EFI_ERROR (PeiLocatePpi ((const EFI_PEI_SERVICES **) &Private->ServicesInUse, &Guid, 0, NULL, &Ppi));
}

// Traces go to the dispatch level, which the enabled levels leave out; the
// test stays outside the call so that a trace never looks a PPI up.
constexpr BOOLEAN kTrace = (DEBUG_DISPATCH & DEBUG_ENABLED_LEVELS) != 0;

BOOLEAN Underflow () {
  if (kTrace) DEBUG ((DEBUG_DISPATCH, "  RESULT = FALSE (Underflow Error)\n"));
  return FALSE;
}

}  // namespace

BOOLEAN EvaluatePeiDepex (PrivateData *Private, const VOID *Expression, UINTN Length) {
  DEPEX_ENTRY Stack[kDepexStackEntries];
  UINTN Depth = 0;
  const UINT8 *Code = static_cast<const UINT8 *> (Expression);
  UINTN At = 0;
  // An expression that ends without END does not hold.
  while (At < Length) {
    UINT8 Opcode = Code[At++];
    switch (Opcode) {
      case EFI_DEP_PUSH:
        if (Length - At < sizeof (EFI_GUID)) {
          return FALSE;
        }
        if (Depth == kDepexStackEntries) {
          return Underflow ();
        }
        Stack[Depth++] = {FALSE, reinterpret_cast<const EFI_GUID *> (Code + At)};
        if (kTrace) {
          DEBUG ((DEBUG_DISPATCH, "  PUSH GUID(%g) = %a\n", Code + At, Test (Private, Stack[Depth - 1]) ? "TRUE" : "FALSE"));
        }
        At += sizeof (EFI_GUID);
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR: {
        if (kTrace) DEBUG ((DEBUG_DISPATCH, Opcode == EFI_DEP_AND ? "  AND\n" : "  OR\n"));
        if (Depth < 2) {
          return Underflow ();
        }
        // The top decides alone when it is FALSE for AND or TRUE for OR;
        // otherwise the one below keeps its pending look-up.
        BOOLEAN Top = Test (Private, Stack[Depth - 1]);
        Depth--;
        if ((Opcode == EFI_DEP_AND) && !Top) {
          Stack[Depth - 1] = {FALSE, NULL};
        } else if ((Opcode == EFI_DEP_OR) && Top) {
          Stack[Depth - 1] = {TRUE, NULL};
        }
        break;
      }
      case EFI_DEP_NOT:
        if (kTrace) DEBUG ((DEBUG_DISPATCH, "  NOT\n"));
        if (Depth < 1) {
          return Underflow ();
        }
        Stack[Depth - 1] = {(BOOLEAN) !Test (Private, Stack[Depth - 1]), NULL};
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (kTrace) DEBUG ((DEBUG_DISPATCH, Opcode == EFI_DEP_TRUE ? "  TRUE\n" : "  FALSE\n"));
        if (Depth == kDepexStackEntries) {
          return Underflow ();
        }
        Stack[Depth++] = {(BOOLEAN) (Opcode == EFI_DEP_TRUE), NULL};
        break;
      case EFI_DEP_END: {
        if (kTrace) DEBUG ((DEBUG_DISPATCH, "  END\n"));
        if (Depth != 1) {
          return Underflow ();
        }
        BOOLEAN Result = Test (Private, Stack[0]);
        if (kTrace) DEBUG ((DEBUG_DISPATCH, "  RESULT = %a\n", Result ? "TRUE" : "FALSE"));
        return Result;
      }
      default:
        if (kTrace) DEBUG ((DEBUG_DISPATCH, "  RESULT = FALSE (Invalid opcode)\n"));
        return FALSE;
    }
  }
  return FALSE;
}
