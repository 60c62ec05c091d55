// The creators a whole forms package needs beyond the statements and
// questions: form set, forms, variable stores, default stores and
// defaults, the conditionals and their expressions, ordered lists, dates,
// times, passwords, and the package around the opcodes.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/internal.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// An operator of a 2-byte header alone.
UINT8 *Bare (HII_OPCODE_HANDLE OpCodeHandle, UINT8 OpCode, UINT8 Scope) {
  // The header stays zero here because the opcode, size and scope bit travel as arguments of the
  // append call. Scope 1 opens a nested block that a later END opcode must close; scope 0 leaves
  // nesting as it is.
  EFI_IFR_OPERATOR Template = {};
  return HiiOpCodeAppendExt (OpCodeHandle, &Template, OpCode, sizeof (Template), 0, Scope);
}

// Appends Size bytes of a template of up to 0x7F bytes and the NUL-
// terminated Name after them.
UINT8 *WithName (HII_OPCODE_HANDLE OpCodeHandle, VOID *Template, UINT8 OpCode, UINTN Size, const CHAR8 *Name) {
  // The terminator counts as part of the opcode, so it also counts against the size limit below.
  UINTN NameSize = AsciiStrLen (Name) + 1;
  ASSERT_AS (Size + NameSize <= 0x7F, "(OpCodeSize + ExtensionSize) <= 0x7F");
  // An IFR header keeps the opcode's length in 7 bits, so the template and name together must fit
  // in 127 bytes. With a Size of 22, a 104-character name just fits (22 + 105 = 127) and one more
  // character is refused. The test repeats the assertion so that nothing is appended even where an
  // assertion does not stop execution.
  if (Size + NameSize > 0x7F) {
    return NULL;
  }
  UINT8 *Added = HiiOpCodeAppendExt (OpCodeHandle, Template, OpCode, Size, NameSize, 0);
  // The append reserved NameSize bytes behind the template, and Added points at the start of the
  // new opcode, so the name belongs at Added + Size.
  if (Added != NULL) {
    MemCopy (Added + Size, Name, NameSize);
  }
  return Added;
}

}  // namespace

// Opens the outermost scope of a forms package: the forms appended next are nested in it until the
// caller adds the matching END opcode. Returns NULL, with nothing appended, for a missing form set
// GUID, more than three class GUIDs, or a nonzero count without an array.
UINT8 *HiiFormSetOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, const EFI_GUID *FormSetGuid, EFI_STRING_ID Title,
                            EFI_STRING_ID Help, const EFI_GUID *ClassGuids, UINTN ClassGuidCount) {
  ASSERT_AS (ClassGuidCount <= 3, "ClassGuidCount <= 3");
  if (FormSetGuid == NULL || ClassGuidCount > 3 || (ClassGuidCount != 0 && ClassGuids == NULL)) {
    return NULL;
  }
  EFI_IFR_FORM_SET Template = {};
  GuidCopy (&Template.Guid, FormSetGuid);
  Template.FormSetTitle = Title;
  Template.Help = Help;
  // The low two bits of Flags hold the number of class GUIDs that follow the fixed part, which is
  // why three is the limit. A reader of the opcode depends on this count matching the bytes copied
  // below.
  Template.Flags = (UINT8) ClassGuidCount;
  // The class GUIDs are a variable tail: two of them add 32 bytes behind the template, and none
  // adds nothing.
  UINTN Extra = ClassGuidCount * sizeof (EFI_GUID);
  UINT8 *Added = HiiOpCodeAppendExt (OpCodeHandle, &Template, EFI_IFR_FORM_SET_OP, sizeof (Template), Extra, 1);
  if (Added != NULL) {
    MemCopy (Added + sizeof (Template), ClassGuids, Extra);
  }
  return Added;
}

// The form opens a scope of its own. Statements appended afterwards belong to it until an END
// opcode closes it, and that END has to come before the next form or the end of the form set.
UINT8 *HiiFormOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Title) {
  EFI_IFR_FORM Template = {};
  Template.FormId = FormId;
  Template.FormTitle = Title;
  return HiiOpCodeAppendExt (OpCodeHandle, &Template, EFI_IFR_FORM_OP, sizeof (Template), 0, 1);
}

// VarStoreId is the number by which questions name this storage, so it has to match the VarStoreId
// passed to their creators. The name goes in as ASCII behind the fixed part, and a name too long
// for one opcode makes the result NULL.
UINT8 *HiiVarStoreOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_VARSTORE_ID VarStoreId, const EFI_GUID *Guid,
                             UINT16 Size, const CHAR8 *Name) {
  EFI_IFR_VARSTORE Template = {};
  GuidCopy (&Template.Guid, Guid);
  Template.VarStoreId = VarStoreId;
  Template.Size = Size;
  return WithName (OpCodeHandle, &Template, EFI_IFR_VARSTORE_OP, sizeof (Template), Name);
}

// Differs from the plain variable store in also carrying the EFI variable attributes. The name is
// again an ASCII tail written by WithName, with the same length limit.
UINT8 *HiiVarStoreEfiOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_VARSTORE_ID VarStoreId, const EFI_GUID *Guid,
                                UINT32 Attributes, UINT16 Size, const CHAR8 *Name) {
  EFI_IFR_VARSTORE_EFI Template = {};
  Template.VarStoreId = VarStoreId;
  GuidCopy (&Template.Guid, Guid);
  Template.Attributes = Attributes;
  Template.Size = Size;
  return WithName (OpCodeHandle, &Template, EFI_IFR_VARSTORE_EFI_OP, sizeof (Template), Name);
}

// This kind of store has neither a size nor a name in its opcode, so the fixed template is
// complete and no tail is needed.
UINT8 *HiiVarStoreNameValueOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_VARSTORE_ID VarStoreId,
                                      const EFI_GUID *Guid) {
  EFI_IFR_VARSTORE_NAME_VALUE Template = {};
  Template.VarStoreId = VarStoreId;
  GuidCopy (&Template.Guid, Guid);
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_VARSTORE_NAME_VALUE_OP, sizeof (Template));
}

// DefaultId ties the pieces together: a default added with the same id through HiiDefaultOpCodeAdd
// belongs to this store.
UINT8 *HiiDefaultStoreOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID DefaultName, UINT16 DefaultId) {
  EFI_IFR_DEFAULTSTORE Template = {};
  Template.DefaultName = DefaultName;
  Template.DefaultId = DefaultId;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_DEFAULTSTORE_OP, sizeof (Template));
}

// Applies to the question whose scope is open when it is appended, so it is added between that
// question and its END opcode.
UINT8 *HiiDefaultOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, UINT16 DefaultId, UINT8 Type, UINT64 Value) {
  EFI_IFR_DEFAULT Template = {};
  Template.DefaultId = DefaultId;
  Template.Type = Type;
  UINTN Width = HiiValueWidth (Type);
  // UEFI processors run little-endian, so the first Width bytes of the 64-bit Value are its
  // low-order bytes. Higher bytes are dropped without notice: a Value of 0x1FF stored with a width
  // of 1 becomes 0xFF.
  MemCopy (&Template.Value, &Value, Width);
  // The opcode ends right after the bytes in use instead of covering the whole value union. The
  // fields before Value take 5 bytes, so a width of 1 gives a 6-byte opcode.
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_DEFAULT_OP, OFFSET_OF (EFI_IFR_DEFAULT, Value) + Width);
}

// Text is a statement, not a question: it has a prompt and help but no question id or storage,
// hence no call to HiiQuestionHeaderFill.
UINT8 *HiiTextOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                         EFI_STRING_ID TextTwo) {
  EFI_IFR_TEXT Template = {};
  Template.Statement.Prompt = Prompt;
  Template.Statement.Help = Help;
  Template.TextTwo = TextTwo;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_TEXT_OP, sizeof (Template));
}

// DefaultId selects the default store whose values the button applies, so it should be an id
// declared with HiiDefaultStoreOpCodeAdd.
UINT8 *HiiResetButtonOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                EFI_DEFAULT_ID DefaultId) {
  EFI_IFR_RESET_BUTTON Template = {};
  Template.Statement.Prompt = Prompt;
  Template.Statement.Help = Help;
  Template.DefaultId = DefaultId;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_RESET_BUTTON_OP, sizeof (Template));
}

// MinSize and MaxSize count characters, not bytes. They are stored as given, so the caller has to
// keep them in order and within the storage behind VarOffset.
UINT8 *HiiPasswordOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId,
                             EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                             UINT8 QuestionFlags, UINT16 MinSize, UINT16 MaxSize) {
  EFI_IFR_PASSWORD Template = {};
  HiiQuestionHeaderFill (Template.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Template.MinSize = MinSize;
  Template.MaxSize = MaxSize;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_PASSWORD_OP, sizeof (Template));
}

// Works in two steps: the list opcode is appended with its scope open, then HiiScopeClose gets the
// options and defaults handles to finish that scope. The options handle is required and is tested
// before anything is appended, so a missing one leaves OpCodeHandle unchanged.
UINT8 *HiiOrderedListOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId,
                                EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                                EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OrderedListFlags, UINT8 DataType,
                                UINT8 MaxContainers, HII_OPCODE_HANDLE OptionsOpCodeHandle,
                                HII_OPCODE_HANDLE DefaultsOpCodeHandle) {
  ASSERT_AS (OptionsOpCodeHandle != NULL, "OptionsOpCodeHandle != ((void *) 0)");
  if (OptionsOpCodeHandle == NULL) {
    return NULL;
  }
  // The options carry the element type; DataType is kept for callers that
  // check it against them.
  (VOID) DataType;
  EFI_IFR_ORDERED_LIST Template = {};
  HiiQuestionHeaderFill (Template.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Template.MaxContainers = MaxContainers;
  Template.Flags = OrderedListFlags;
  UINT8 *Added = HiiOpCodeAppendExt (OpCodeHandle, &Template, EFI_IFR_ORDERED_LIST_OP, sizeof (Template), 0, 1);
  // Added is passed on without a test, so a failed append is left for HiiScopeClose to deal with.
  return HiiScopeClose (OpCodeHandle, Added, OptionsOpCodeHandle, DefaultsOpCodeHandle);
}

UINT8 *HiiDateOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                         UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                         UINT8 DateFlags) {
  EFI_IFR_DATE Template = {};
  HiiQuestionHeaderFill (Template.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Template.Flags = DateFlags;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_DATE_OP, sizeof (Template));
}

UINT8 *HiiTimeOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                         UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                         UINT8 TimeFlags) {
  EFI_IFR_TIME Template = {};
  HiiQuestionHeaderFill (Template.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  Template.Flags = TimeFlags;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_TIME_OP, sizeof (Template));
}

// Conditionals take their condition from the opcodes that follow: first the expression, then the
// statements it governs, then an END opcode. This holds for the gray-out and disable forms below
// as well.
UINT8 *HiiSuppressIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) { return Bare (OpCodeHandle, EFI_IFR_SUPPRESS_IF_OP, 1); }

UINT8 *HiiGrayOutIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) { return Bare (OpCodeHandle, EFI_IFR_GRAY_OUT_IF_OP, 1); }

UINT8 *HiiDisableIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) { return Bare (OpCodeHandle, EFI_IFR_DISABLE_IF_OP, 1); }

// Placed inside a question's scope. The scope opened here holds only the condition expression, and
// Error is the string shown when that expression is true.
UINT8 *HiiInconsistentIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Error) {
  EFI_IFR_INCONSISTENT_IF Template = {};
  Template.Error = Error;
  return HiiOpCodeAppendExt (OpCodeHandle, &Template, EFI_IFR_INCONSISTENT_IF_OP, sizeof (Template), 0, 1);
}

UINT8 *HiiNoSubmitIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Error) {
  EFI_IFR_NO_SUBMIT_IF Template = {};
  Template.Error = Error;
  return HiiOpCodeAppendExt (OpCodeHandle, &Template, EFI_IFR_NO_SUBMIT_IF_OP, sizeof (Template), 0, 1);
}

UINT8 *HiiWarningIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Warning, UINT8 TimeOut) {
  EFI_IFR_WARNING_IF Template = {};
  Template.Warning = Warning;
  Template.TimeOut = TimeOut;
  return HiiOpCodeAppendExt (OpCodeHandle, &Template, EFI_IFR_WARNING_IF_OP, sizeof (Template), 0, 1);
}

// Expressions are postfix and evaluated on a stack. Constants and comparisons push a value,
// operators take theirs from the stack, and none of them opens a scope here.
UINT8 *HiiTrueOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) { return Bare (OpCodeHandle, EFI_IFR_TRUE_OP, 0); }

UINT8 *HiiFalseOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) { return Bare (OpCodeHandle, EFI_IFR_FALSE_OP, 0); }

// Both operands must already be in the buffer. "Question 1 is 0 and question 2 is 5" is built as
// HiiEqIdValOpCodeAdd (H, 1, 0), HiiEqIdValOpCodeAdd (H, 2, 5), HiiAndOpCodeAdd (H).
UINT8 *HiiAndOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) { return Bare (OpCodeHandle, EFI_IFR_AND_OP, 0); }

UINT8 *HiiOrOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) { return Bare (OpCodeHandle, EFI_IFR_OR_OP, 0); }

UINT8 *HiiNotOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) { return Bare (OpCodeHandle, EFI_IFR_NOT_OP, 0); }

// Complete in itself: the question and the value are both in the opcode, so no operand has to be
// pushed first.
UINT8 *HiiEqIdValOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 Value) {
  EFI_IFR_EQ_ID_VAL Template = {};
  Template.QuestionId = QuestionId;
  Template.Value = Value;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_EQ_ID_VAL_OP, sizeof (Template));
}

UINT8 *HiiEqIdIdOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId1,
                           EFI_QUESTION_ID QuestionId2) {
  EFI_IFR_EQ_ID_ID Template = {};
  Template.QuestionId1 = QuestionId1;
  Template.QuestionId2 = QuestionId2;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_EQ_ID_ID_OP, sizeof (Template));
}

UINT8 *HiiEqIdValListOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, const UINT16 *Values,
                                UINTN Count) {
  UINTN Extra = Count * sizeof (UINT16);
  if ((Count != 0 && Values == NULL) || Count > 0x7F) {
    return NULL;
  }
  EFI_IFR_EQ_ID_VAL_LIST Template = {};
  Template.QuestionId = QuestionId;
  // ListLength counts values, not bytes: three values give a ListLength of 3 and a tail of 6
  // bytes. An empty list is accepted, and Values may then be NULL.
  Template.ListLength = (UINT16) Count;
  UINT8 *Added = HiiOpCodeAppendExt (OpCodeHandle, &Template, EFI_IFR_EQ_ID_VAL_LIST_OP, sizeof (Template), Extra, 0);
  if (Added != NULL) {
    MemCopy (Added + sizeof (Template), Values, Extra);
  }
  return Added;
}

UINT8 *HiiQuestionRefOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId) {
  EFI_IFR_QUESTION_REF1 Template = {};
  Template.QuestionId = QuestionId;
  return HiiOpCodeAppend (OpCodeHandle, &Template, EFI_IFR_QUESTION_REF1_OP, sizeof (Template));
}

// The 64-bit template serves for each width because the value follows the 2-byte header directly
// in all four constant opcodes. Only the opcode number and the bytes copied differ. A 16-bit type
// with Value 0x12345 stores 0x2345 in a 4-byte opcode.
UINT8 *HiiConstantOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, UINT8 Type, UINT64 Value) {
  EFI_IFR_UINT64 Template = {};
  UINT8 OpCode;
  UINTN Width;
  switch (Type) {
  case EFI_IFR_TYPE_NUM_SIZE_8:
    OpCode = EFI_IFR_UINT8_OP;
    Width = 1;
    break;
  case EFI_IFR_TYPE_NUM_SIZE_16:
    OpCode = EFI_IFR_UINT16_OP;
    Width = 2;
    break;
  case EFI_IFR_TYPE_NUM_SIZE_32:
    OpCode = EFI_IFR_UINT32_OP;
    Width = 4;
    break;
  // Types other than the three narrower ones end up here, not only the 64-bit one, so an
  // unexpected Type yields a 64-bit constant and no error.
  default:
    OpCode = EFI_IFR_UINT64_OP;
    Width = 8;
    break;
  }
  MemCopy (&Template.Value, &Value, Width);
  return HiiOpCodeAppend (OpCodeHandle, &Template, OpCode, sizeof (EFI_IFR_OP_HEADER) + Width);
}

// Returns a new pool block that the caller owns; the handle and its opcodes are left as they are.
// Scopes are not closed here, so the END opcodes for forms and form set must already be in the
// buffer.
UINT8 *HiiFormsPackageBuild (HII_OPCODE_HANDLE OpCodeHandle) {
  ASSERT_AS (OpCodeHandle != NULL, "OpCodeHandle != ((void *) 0)");
  if (OpCodeHandle == NULL) {
    return NULL;
  }
  UINTN PackageLength = sizeof (EFI_HII_PACKAGE_HEADER) + OpCodeHandle->Position;
  // The package header has 24 bits for the length; a larger value would run into the type byte
  // above it.
  if (PackageLength > 0xFFFFFF) {
    return NULL;
  }
  UINT8 *Block = (UINT8 *) PoolAlloc (sizeof (UINT32) + PackageLength);
  if (Block == NULL) {
    return NULL;
  }
  // The block starts with a 32-bit total that counts itself, followed by the package. With 10
  // bytes of opcodes the package is 14 bytes long and the total reads 18.
  WriteUnalignedU32 (Block, (UINT32) (sizeof (UINT32) + PackageLength));
  WriteUnalignedU32 (Block + 4, (UINT32) PackageLength | ((UINT32) EFI_HII_PACKAGE_FORMS << 24));
  MemCopy (Block + 8, OpCodeHandle->Buffer, OpCodeHandle->Position);
  return Block;
}
