// The opcode creators: each fills a zeroed template of the published
// layout from its arguments and appends it.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/internal.h"

// Fills the part that the question opcodes share, inside the caller's template. The opcode byte,
// length and scope are not set here; they are handed to the append call as arguments.
VOID HiiQuestionHeaderFill (EFI_IFR_QUESTION_HEADER &Question, EFI_QUESTION_ID QuestionId,
                            EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                            UINT8 QuestionFlags) {
  Question.Header.Prompt = Prompt;
  Question.Header.Help = Help;
  Question.QuestionId = QuestionId;
  Question.VarStoreId = VarStoreId;
  // The store information is a union in the IFR layout; the offset form is the one written here.
  Question.VarStoreInfo.VarOffset = VarOffset;
  Question.Flags = QuestionFlags;
}

namespace {

// Bytes of MINMAXSTEP_DATA the size bits of a numeric or one-of question
// use: minimum, maximum and step in that width.
UINTN DataWidth (UINT8 Flags) { return (UINTN) 1 << (Flags & EFI_IFR_NUMERIC_SIZE); }

// Writes the three limits packed in the width the flags select, so that they fill exactly 3 *
// DataWidth bytes from the start of the union. Wider values are cut to their low bytes: 0x1234 in
// a one-byte question becomes 0x34.
void MinMaxStep (MINMAXSTEP_DATA &Data, UINT8 Flags, UINT64 Minimum, UINT64 Maximum, UINT64 Step) {
  switch (Flags & EFI_IFR_NUMERIC_SIZE) {
  case EFI_IFR_NUMERIC_SIZE_1:
    Data.u8 = {(UINT8) Minimum, (UINT8) Maximum, (UINT8) Step};
    break;
  case EFI_IFR_NUMERIC_SIZE_2:
    Data.u16 = {(UINT16) Minimum, (UINT16) Maximum, (UINT16) Step};
    break;
  case EFI_IFR_NUMERIC_SIZE_4:
    Data.u32 = {(UINT32) Minimum, (UINT32) Maximum, (UINT32) Step};
    break;
  // The mask leaves four possible values, so what remains here is the eight-byte size.
  default:
    Data.u64 = {Minimum, Maximum, Step};
    break;
  }
}

}  // namespace

// Finishes an opcode that was appended with its scope open: first the inner opcodes, then the
// defaults, then the END. Returns the opening opcode's current address, or NULL as soon as one
// append fails. A NULL OpCode is a failed append passed straight on, so callers need not test it
// themselves.
UINT8 *HiiScopeClose (HII_OPCODE_HANDLE OpCodeHandle, UINT8 *OpCode, HII_OPCODE_HANDLE Inner,
                      HII_OPCODE_HANDLE Defaults) {
  if (OpCode == NULL) {
    return NULL;
  }
  // Later appends may move the buffer: keep the offset, not the address.
  UINTN Offset = (UINTN) (OpCode - OpCodeHandle->Buffer);
  // Either handle may be NULL, meaning nothing to add. Their opcodes are appended to OpCodeHandle,
  // and the handles stay the caller's to free.
  if (Inner != NULL && HiiRawOpCodesAppend (OpCodeHandle, Inner) == NULL) {
    return NULL;
  }
  if (Defaults != NULL && HiiRawOpCodesAppend (OpCodeHandle, Defaults) == NULL) {
    return NULL;
  }
  if (HiiEndOpCodeAdd (OpCodeHandle) == NULL) {
    return NULL;
  }
  // Buffer is read again here because the appends above may have replaced it.
  return OpCodeHandle->Buffer + Offset;
}


// Closes the innermost open scope. Each opcode added with a scope needs one of these, whether from
// HiiScopeClose or from the caller.
UINT8 *HiiEndOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) {
  EFI_IFR_END OpCode = {};
  return HiiOpCodeAppend (OpCodeHandle, &OpCode, EFI_IFR_END_OP, sizeof (OpCode));
}

// The short form has no help text and no flags.
UINT8 *HiiSubtitleOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, UINT8 Scope) {
  return HiiSubtitleOpCodeAdd (OpCodeHandle, Prompt, 0, 0, Scope);
}

// A nonzero Scope leaves the subtitle open: the caller adds the enclosed statements and then the
// END.
UINT8 *HiiSubtitleOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                             UINT8 Scope) {
  EFI_IFR_SUBTITLE OpCode = {};
  OpCode.Statement.Prompt = Prompt;
  OpCode.Statement.Help = Help;
  OpCode.Flags = Flags;
  return HiiOpCodeAppendExt (OpCodeHandle, &OpCode, EFI_IFR_SUBTITLE_OP, sizeof (OpCode), 0, Scope);
}

// The short form sets the callback flag and passes no configuration string.
UINT8 *HiiActionOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help) {
  return HiiActionOpCodeAdd (OpCodeHandle, QuestionId, Prompt, Help, EFI_IFR_FLAG_CALLBACK, 0);
}

// An action has no storage of its own, so store and offset are both 0.
UINT8 *HiiActionOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig) {
  EFI_IFR_ACTION OpCode = {};
  HiiQuestionHeaderFill (OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.QuestionConfig = QuestionConfig;
  return HiiOpCodeAppend (OpCodeHandle, &OpCode, EFI_IFR_ACTION_OP, sizeof (OpCode));
}

// The short form uses the fixed checkbox store and adds no defaults, so no scope is opened.
UINT8 *HiiCheckBoxOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                             EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags) {
  return HiiCheckBoxOpCodeAdd (OpCodeHandle, QuestionId, HII_CHECKBOX_VARSTORE_ID, VarOffset, Prompt, Help,
                               QuestionFlags, CheckBoxFlags, NULL);
}

// Without defaults this is a single opcode. With them the checkbox opens a scope that holds the
// defaults and an END, and the address returned is still the checkbox's.
UINT8 *HiiCheckBoxOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                             UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                             UINT8 CheckBoxFlags, HII_OPCODE_HANDLE DefaultsOpCodeHandle) {
  EFI_IFR_CHECKBOX OpCode = {};
  HiiQuestionHeaderFill (OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = CheckBoxFlags;
  if (DefaultsOpCodeHandle == NULL) {
    return HiiOpCodeAppend (OpCodeHandle, &OpCode, EFI_IFR_CHECKBOX_OP, sizeof (OpCode));
  }
  // The last argument opens the scope that HiiScopeClose ends; the two calls belong together.
  UINT8 *Added = HiiOpCodeAppendExt (OpCodeHandle, &OpCode, EFI_IFR_CHECKBOX_OP, sizeof (OpCode), 0, 1);
  return HiiScopeClose (OpCodeHandle, Added, NULL, DefaultsOpCodeHandle);
}

// Links to a form in the same form set. QuestionId names the link itself, not its target.
UINT8 *HiiGotoOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt,
                         EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId) {
  EFI_IFR_REF OpCode = {};
  HiiQuestionHeaderFill (OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.FormId = FormId;
  return HiiOpCodeAppend (OpCodeHandle, &OpCode, EFI_IFR_REF_OP, sizeof (OpCode));
}

// Links to a form in another form set, optionally on another device path. It fills the longest
// reference layout and then appends only as much of it as the arguments need.
UINT8 *HiiGotoExOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                           const EFI_GUID *RefFormSetId, EFI_STRING_ID RefDevicePath) {
  EFI_IFR_REF4 OpCode = {};
  HiiQuestionHeaderFill (OpCode.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.FormId = RefFormId;
  // This is the target question and stays 0. The link's own identifier was set in OpCode.Question
  // above.
  OpCode.QuestionId = 0;
  // Without a GUID the field keeps the zeros of the template.
  if (RefFormSetId != NULL) {
    GuidCopy (&OpCode.FormSetId, RefFormSetId);
  }
  OpCode.DevicePath = RefDevicePath;
  // The shorter layout is the longer one without its trailing device path field: 33 bytes instead
  // of 35. The opcode is the same, so the length alone tells a reader which one it has.
  UINTN Size = RefDevicePath != 0 ? sizeof (EFI_IFR_REF4) : sizeof (EFI_IFR_REF3);
  return HiiOpCodeAppend (OpCodeHandle, &OpCode, EFI_IFR_REF_OP, Size);
}

// The short form targets form 0 and sets no question flags.
UINT8 *HiiGotoExOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                           EFI_QUESTION_ID QuestionId, const EFI_GUID *RefFormSetId, EFI_STRING_ID RefDevicePath) {
  return HiiGotoExOpCodeAdd (OpCodeHandle, 0, Prompt, Help, 0, QuestionId, RefFormSetId, RefDevicePath);
}

// Gives the number of value bytes an opcode carries for a type. String and action values are
// 16-bit identifiers, hence 2.
UINTN HiiValueWidth (UINT8 Type) {
  switch (Type) {
  case EFI_IFR_TYPE_NUM_SIZE_8:
  case EFI_IFR_TYPE_BOOLEAN:
    return 1;
  case EFI_IFR_TYPE_NUM_SIZE_16:
  case EFI_IFR_TYPE_STRING:
  case EFI_IFR_TYPE_ACTION:
    return 2;
  case EFI_IFR_TYPE_TIME:
    return sizeof (EFI_HII_TIME);
  case EFI_IFR_TYPE_NUM_SIZE_32:
  case EFI_IFR_TYPE_DATE:
    return 4;
  case EFI_IFR_TYPE_NUM_SIZE_64:
    return 8;
  // Types without a listed width give 0, and an option of such a type is appended with no value
  // bytes.
  default:
    return 0;
  }
}

// Appends one choice for a one-of or ordered list. Options are usually collected in a handle of
// their own, which is then passed to the question's creator.
UINT8 *HiiOneOfOptionOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID StringId, UINT8 Flags, UINT8 Type,
                                UINT64 Value) {
  EFI_IFR_ONE_OF_OPTION OpCode = {};
  OpCode.Option = StringId;
  OpCode.Flags = Flags;
  OpCode.Type = Type;
  // The width decides both how much is copied and how long the opcode is. A 16-bit 0xABCD is
  // stored as CD AB, and the opcode is 6 + 2 = 8 bytes.
  UINTN Width = HiiValueWidth (Type);
  // The value's low bytes, in memory order, are the value of that width.
  MemCopy (&OpCode.Value, &Value, Width);
  return HiiOpCodeAppend (OpCodeHandle, &OpCode, EFI_IFR_ONE_OF_OPTION_OP,
                          OFFSET_OF (EFI_IFR_ONE_OF_OPTION, Value) + Width);
}

// The form without defaults; the options are still required.
UINT8 *HiiOneOfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                          UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                          UINT8 OneOfFlags, HII_OPCODE_HANDLE OptionsOpCodeHandle) {
  return HiiOneOfOpCodeAdd (OpCodeHandle, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags, OneOfFlags,
                            OptionsOpCodeHandle, NULL);
}

// Appends the question, its options, any defaults and the closing END as one scope. The options
// handle must exist, but the number of options in it is not checked.
UINT8 *HiiOneOfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                          UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                          UINT8 OneOfFlags, HII_OPCODE_HANDLE OptionsOpCodeHandle,
                          HII_OPCODE_HANDLE DefaultsOpCodeHandle) {
  ASSERT_AS (OptionsOpCodeHandle != NULL, "OptionsOpCodeHandle != ((void *) 0)");
  // Repeats the assertion's condition because execution can continue after a failed assertion.
  if (OptionsOpCodeHandle == NULL) {
    return NULL;
  }
  EFI_IFR_ONE_OF OpCode = {};
  HiiQuestionHeaderFill (OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = OneOfFlags;
  // Minimum, maximum and step stay zero, yet their space counts: 14 + 3 * 1 = 17 bytes for a
  // one-byte question, 14 + 3 * 4 = 26 for a four-byte one.
  UINTN Size = OFFSET_OF (EFI_IFR_ONE_OF, data) + 3 * DataWidth (OneOfFlags);
  UINT8 *Added = HiiOpCodeAppendExt (OpCodeHandle, &OpCode, EFI_IFR_ONE_OF_OP, Size, 0, 1);
  return HiiScopeClose (OpCodeHandle, Added, OptionsOpCodeHandle, DefaultsOpCodeHandle);
}

// The short form uses the fixed numeric store, no question flags and, through the next overload, a
// step of 0.
UINT8 *HiiNumericOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                            EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 NumericFlags, UINT64 Minimum,
                            UINT64 Maximum) {
  return HiiNumericOpCodeAdd (OpCodeHandle, QuestionId, HII_NUMERIC_VARSTORE_ID, VarOffset, Prompt, Help, 0,
                              NumericFlags, Minimum, Maximum);
}

// Adds a step of 0 and no defaults.
UINT8 *HiiNumericOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                            UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                            UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum) {
  return HiiNumericOpCodeAdd (OpCodeHandle, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags,
                              NumericFlags, Minimum, Maximum, 0, NULL);
}

// The size bits of NumericFlags choose the width of the limits and with it the opcode's length. As
// with the checkbox, a scope is opened only when there are defaults to put in it.
UINT8 *HiiNumericOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                            UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                            UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                            HII_OPCODE_HANDLE DefaultsOpCodeHandle) {
  EFI_IFR_NUMERIC OpCode = {};
  HiiQuestionHeaderFill (OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = NumericFlags;
  MinMaxStep (OpCode.data, NumericFlags, Minimum, Maximum, Step);
  // An eight-byte question takes 14 + 3 * 8 = 38 bytes. The append must leave out the unused tail
  // of the union, since readers step from opcode to opcode by length.
  UINTN Size = OFFSET_OF (EFI_IFR_NUMERIC, data) + 3 * DataWidth (NumericFlags);
  if (DefaultsOpCodeHandle == NULL) {
    return HiiOpCodeAppend (OpCodeHandle, &OpCode, EFI_IFR_NUMERIC_OP, Size);
  }
  UINT8 *Added = HiiOpCodeAppendExt (OpCodeHandle, &OpCode, EFI_IFR_NUMERIC_OP, Size, 0, 1);
  return HiiScopeClose (OpCodeHandle, Added, NULL, DefaultsOpCodeHandle);
}

// The short form shares the fixed store of the numeric short form. It appends a lone opcode
// without a scope, so no END follows it, unlike the overloads below.
UINT8 *HiiStringOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                           EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 MinSize,
                           UINT8 MaxSize) {
  EFI_IFR_STRING OpCode = {};
  HiiQuestionHeaderFill (OpCode.Question, QuestionId, HII_NUMERIC_VARSTORE_ID, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.MinSize = MinSize;
  OpCode.MaxSize = MaxSize;
  return HiiOpCodeAppend (OpCodeHandle, &OpCode, EFI_IFR_STRING_OP, sizeof (OpCode));
}

// Adds no defaults, but the overload it calls still opens and closes a scope.
UINT8 *HiiStringOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                           UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                           UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize) {
  return HiiStringOpCodeAdd (OpCodeHandle, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags,
                             StringFlags, MinSize, MaxSize, NULL);
}

// Opens a scope even when DefaultsOpCodeHandle is NULL, so the result is then STRING followed
// directly by END. The checkbox and numeric creators leave the scope out in that case.
UINT8 *HiiStringOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                           UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                           UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize, HII_OPCODE_HANDLE DefaultsOpCodeHandle) {
  EFI_IFR_STRING OpCode = {};
  HiiQuestionHeaderFill (OpCode.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.MinSize = MinSize;
  OpCode.MaxSize = MaxSize;
  OpCode.Flags = StringFlags;
  UINT8 *Added = HiiOpCodeAppendExt (OpCodeHandle, &OpCode, EFI_IFR_STRING_OP, sizeof (OpCode), 0, 1);
  return HiiScopeClose (OpCodeHandle, Added, NULL, DefaultsOpCodeHandle);
}

// Reserves a whole label but fills only its GUID part: 18 bytes of template and 3 bytes of
// extension, 21 in all. The caller writes the extension opcode and the number through the returned
// pointer.
UINT8 *HiiLabelOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle) {
  EFI_IFR_GUID OpCode = {};
  GuidCopy (&OpCode.Guid, &gEfiIfrTianoGuid);
  return HiiOpCodeAppendExt (OpCodeHandle, &OpCode, EFI_IFR_GUID_OP, sizeof (OpCode),
                             sizeof (EFI_IFR_GUID_LABEL) - sizeof (EFI_IFR_GUID), 0);
}

// Completes the reserved label in place. The pointer is good only until the next append, which may
// move the buffer.
UINT8 *HiiLabelOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, UINT16 LabelNumber) {
  UINT8 *Added = HiiLabelOpCodeAdd (OpCodeHandle);
  if (Added != NULL) {
    EFI_IFR_GUID_LABEL *Label = (EFI_IFR_GUID_LABEL *) Added;
    Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    // The number starts at byte 19, an odd offset, so it is written with the unaligned helper.
    WriteUnalignedU16 (Added + OFFSET_OF (EFI_IFR_GUID_LABEL, Number), LabelNumber);
  }
  return Added;
}

// Appends a vendor-defined opcode of OpCodeSize bytes, header and GUID included. GuidOpCode may be
// NULL for a zero body; otherwise it must be readable for the whole size, because it is laid out
// as a complete opcode and not as the data after the GUID.
UINT8 *HiiGuidOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, const EFI_GUID *Guid, const VOID *GuidOpCode,
                         UINTN OpCodeSize) {
  ASSERT_AS (Guid != NULL, "Guid != ((void *) 0)");
  ASSERT_AS (OpCodeSize >= sizeof (EFI_IFR_GUID), "OpCodeSize >= sizeof (EFI_IFR_GUID)");
  // The upper limit comes from the opcode header, whose length field has seven bits; it also keeps
  // the copy inside Template.
  if (Guid == NULL || OpCodeSize < sizeof (EFI_IFR_GUID) || OpCodeSize > 0x7F) {
    return NULL;
  }
  UINT8 Template[0x7F] = {};
  if (GuidOpCode != NULL) {
    MemCopy (Template, GuidOpCode, OpCodeSize);
  }
  // Written after the copy, so the Guid argument replaces whatever GUID the caller's data carried.
  GuidCopy ((EFI_GUID *) (Template + OFFSET_OF (EFI_IFR_GUID, Guid)), Guid);
  return HiiOpCodeAppend (OpCodeHandle, Template, EFI_IFR_GUID_OP, OpCodeSize);
}
