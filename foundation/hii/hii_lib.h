// The HII helpers every image with strings or forms links: package-list
// registration and removal, languages, string fetch and store, handle
// lists and form-set scans, growable IFR opcode buffers with a creator per
// opcode, replacing the opcodes between two labels of a registered form,
// configuration headers, and the form browser's current answers.
//
// The HII protocols are located on first use and kept per image (the
// pointers below); a missing database, string or routing protocol is an
// assertion, a missing form browser is a failure of the browser routines.
//
// Everything that walks packages or IFR checks each length against what
// is left: an opcode shorter than its header, a package shorter than its
// header or one running past its list ends the walk as malformed.
#pragma once

#include "protocol/form_browser2.h"
#include "protocol/hii_config_routing.h"
#include "protocol/hii_database.h"
#include "protocol/hii_ifr.h"
#include "protocol/hii_string.h"

// ---- protocols ----------------------------------------------------------------

extern EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
extern EFI_HII_STRING_PROTOCOL *gHiiString;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting;
extern EFI_FORM_BROWSER2_PROTOCOL *mUefiFormBrowser2;

// The font and image protocols, optional: NULL where the platform has none.
struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;
extern EFI_HII_FONT_PROTOCOL *gHiiFont;
extern EFI_HII_IMAGE_PROTOCOL *gHiiImage;

// Start-up of an image that uses HII, after LibraryStart: locates the
// database and string protocols (a missing one is an assertion) and the
// font and image protocols (absent is fine).  Configuration routing, which
// some UEFI platforms lack, is left to its first use.
VOID HiiLibraryStart (VOID);

// The cached protocol, located first when it is not yet known.
EFI_HII_DATABASE_PROTOCOL *HiiDatabaseGet (VOID);
EFI_HII_STRING_PROTOCOL *HiiStringProtocolGet (VOID);
EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRoutingGet (VOID);

// ---- packages and strings -----------------------------------------------------

// One package list from package arrays, each a block whose first 32 bits
// are its total length (those 4 bytes included) followed by packages; the
// argument list ends with NULL.  Registered for DeviceHandle; returns the
// new HII handle, NULL when there is nothing to register or the database
// refuses it.
EFI_HII_HANDLE EFIAPI HiiPackagesRegister (const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
VOID HiiPackagesRemove (EFI_HII_HANDLE HiiHandle);

// The handle's languages as a ";"-separated pool text, or NULL.
CHAR8 *HiiLanguagesGet (EFI_HII_HANDLE HiiHandle);

// A pool copy of the string in Language, else the platform language, else
// the handle's first language; NULL when there is no such string.
EFI_STRING HiiStringFetch (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);

// Stores String under StringId (0: a new id) in every language of the
// handle except the "x-UEFI" ones, or in each of the ";"-separated
// Languages when given.  Returns the id, 0 on failure.
EFI_STRING_ID HiiStringStore (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const EFI_STRING String);
EFI_STRING_ID HiiStringStore (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const EFI_STRING String,
                              const CHAR8 *Languages);

// Every HII handle of the database in a pool array ended by NULL; NULL when
// there is none or memory runs out.
EFI_HII_HANDLE *HiiHandlesList (VOID);

// The first FORM_SET opcode of every forms package of the handle, copied one
// after another into a new pool buffer.  EFI_NOT_FOUND when there is none.
EFI_STATUS HiiFormSetOpCodesGet (EFI_HII_HANDLE Handle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize);

// TRUE when a form set of the handle lists ClassGuid among its class GUIDs;
// gives that form set's title, help and GUID (each output optional).
BOOLEAN HiiFormOpCodeScan (EFI_HII_HANDLE Handle, const EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                           EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid);

// The same two under the names some callers know them by.
inline EFI_STATUS HiiFormSetOpcodes (EFI_HII_HANDLE Handle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize) {
  return HiiFormSetOpCodesGet (Handle, Buffer, BufferSize);
}
inline BOOLEAN HiiFormSetOfClass (EFI_HII_HANDLE Handle, const EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                                  EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid) {
  return HiiFormOpCodeScan (Handle, ClassGuid, FormSetTitle, FormSetHelp, FormSetGuid);
}

// ---- opcode buffers -----------------------------------------------------------

#define HII_OPCODE_BUFFER_INITIAL 0x200

// Bytes in use are Buffer[0 .. Position).
struct HII_OPCODE_BUFFER {
  UINT8 *Buffer;
  UINTN BufferSize;
  UINTN Position;
};
typedef HII_OPCODE_BUFFER *HII_OPCODE_HANDLE;

HII_OPCODE_HANDLE HiiOpCodeHandleNew (VOID);
VOID HiiOpCodeHandleFree (HII_OPCODE_HANDLE OpCodeHandle);

// Reserves Size bytes at the position and returns their address; grows the
// buffer by Size + 512 bytes when they do not fit.  NULL when it cannot.
UINT8 *HiiOpCodeBufferGrow (HII_OPCODE_HANDLE OpCodeHandle, UINTN Size);

// Writes the header into OpCodeTemplate (OpCode, length OpCodeSize +
// ExtensionSize, Scope), appends OpCodeSize bytes of it and reserves
// ExtensionSize more for the caller.  Returns the opcode's address in the
// buffer, NULL when the buffer cannot grow.
UINT8 *HiiOpCodeAppendExt (HII_OPCODE_HANDLE OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                           UINTN ExtensionSize, UINT8 Scope);
UINT8 *HiiOpCodeAppend (HII_OPCODE_HANDLE OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize);

// Appends the bytes in use of another handle.
UINT8 *HiiRawOpCodesAppend (HII_OPCODE_HANDLE OpCodeHandle, HII_OPCODE_HANDLE RawOpCodeHandle);

// ---- opcode creators ------------------------------------------------------------
//
// Each appends one opcode (with its options and END where it has a scope of
// its own) and returns its address in the buffer, NULL when the buffer
// cannot grow.

UINT8 *HiiEndOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);

// Help 0 and flags 0, or as given.
UINT8 *HiiSubtitleOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, UINT8 Scope);
UINT8 *HiiSubtitleOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                             UINT8 Scope);

// Question flags EFI_IFR_FLAG_CALLBACK and no configuration string, or as
// given.
UINT8 *HiiActionOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help);
UINT8 *HiiActionOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);

// On variable store HII_CHECKBOX_VARSTORE_ID, or on the store given (then
// with the default opcodes of DefaultsOpCodeHandle, when not NULL, in a
// scope of its own).
#define HII_CHECKBOX_VARSTORE_ID 0x1000
UINT8 *HiiCheckBoxOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                             EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags);
UINT8 *HiiCheckBoxOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                             UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                             UINT8 CheckBoxFlags, HII_OPCODE_HANDLE DefaultsOpCodeHandle);

// REF to a form of the same form set (15 bytes).
UINT8 *HiiGotoOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt,
                         EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);

// REF to a form of another form set: 35 bytes with a device-path string id,
// else 33; the referenced question id is 0.  The short form goes to form 0
// with question flags 0.
UINT8 *HiiGotoExOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_FORM_ID RefFormId, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                           const EFI_GUID *RefFormSetId, EFI_STRING_ID RefDevicePath);
UINT8 *HiiGotoExOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                           EFI_QUESTION_ID QuestionId, const EFI_GUID *RefFormSetId, EFI_STRING_ID RefDevicePath);

// Bytes a value of the type takes in an option or default (0 for the types
// without a fixed width).
UINTN HiiValueWidth (UINT8 Type);

UINT8 *HiiOneOfOptionOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID StringId, UINT8 Flags, UINT8 Type,
                                UINT64 Value);

// ONE_OF in a scope holding the options (and the defaults, when given),
// closed by an END.
UINT8 *HiiOneOfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                          UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                          UINT8 OneOfFlags, HII_OPCODE_HANDLE OptionsOpCodeHandle);
UINT8 *HiiOneOfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                          UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                          UINT8 OneOfFlags, HII_OPCODE_HANDLE OptionsOpCodeHandle,
                          HII_OPCODE_HANDLE DefaultsOpCodeHandle);

// NUMERIC with minimum, maximum and step in the width the size bits of
// NumericFlags give.  The short forms use HII_NUMERIC_VARSTORE_ID, question
// flags 0 and step 0, and have no scope; the long form adds the default
// opcodes, when given, in a scope closed by an END.
#define HII_NUMERIC_VARSTORE_ID 0x6666
UINT8 *HiiNumericOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                            EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 NumericFlags, UINT64 Minimum,
                            UINT64 Maximum);
UINT8 *HiiNumericOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                            UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                            UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum);
UINT8 *HiiNumericOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                            UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                            UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                            HII_OPCODE_HANDLE DefaultsOpCodeHandle);

// STRING (16 bytes): the short form on HII_NUMERIC_VARSTORE_ID with string
// flags 0 and no scope; the long form in a scope (with the defaults, when
// given) closed by an END.
UINT8 *HiiStringOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                           EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 MinSize,
                           UINT8 MaxSize);
UINT8 *HiiStringOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                           UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                           UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize);
UINT8 *HiiStringOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                           UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                           UINT8 StringFlags, UINT8 MinSize, UINT8 MaxSize, HII_OPCODE_HANDLE DefaultsOpCodeHandle);

// A GUID opcode of the label extension: the short form leaves the 3
// extension bytes (extended opcode, 16-bit number) to the caller.
UINT8 *HiiLabelOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
UINT8 *HiiLabelOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, UINT16 LabelNumber);

// A GUID opcode of OpCodeSize bytes (at least 18) carrying Guid; the rest
// comes from GuidOpCode (whose header and GUID are overwritten) or is zero.
UINT8 *HiiGuidOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, const EFI_GUID *Guid, const VOID *GuidOpCode,
                         UINTN OpCodeSize);

// ---- form building ------------------------------------------------------------------
//
// The rest of what a whole forms package needs.  The scope openers (form
// set, form, the conditionals, default with a value expression) leave the
// scope open for the caller to close with HiiEndOpCodeAdd.

// FORM_SET with ClassGuidCount (0 to 3) class GUIDs: 23 + 16 n bytes.
UINT8 *HiiFormSetOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, const EFI_GUID *FormSetGuid, EFI_STRING_ID Title,
                            EFI_STRING_ID Help, const EFI_GUID *ClassGuids, UINTN ClassGuidCount);
UINT8 *HiiFormOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Title);
// A buffer store named by an ASCII name.
UINT8 *HiiVarStoreOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_VARSTORE_ID VarStoreId, const EFI_GUID *Guid,
                             UINT16 Size, const CHAR8 *Name);
UINT8 *HiiVarStoreEfiOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_VARSTORE_ID VarStoreId, const EFI_GUID *Guid,
                                UINT32 Attributes, UINT16 Size, const CHAR8 *Name);
UINT8 *HiiVarStoreNameValueOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_VARSTORE_ID VarStoreId,
                                      const EFI_GUID *Guid);
UINT8 *HiiDefaultStoreOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID DefaultName, UINT16 DefaultId);
// DEFAULT with the value in the width of its type.
UINT8 *HiiDefaultOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, UINT16 DefaultId, UINT8 Type, UINT64 Value);
UINT8 *HiiTextOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                         EFI_STRING_ID TextTwo);
UINT8 *HiiResetButtonOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                EFI_DEFAULT_ID DefaultId);
UINT8 *HiiPasswordOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId,
                             EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                             UINT8 QuestionFlags, UINT16 MinSize, UINT16 MaxSize);
// ORDERED_LIST in a scope holding the options (and defaults), closed by an
// END.
UINT8 *HiiOrderedListOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId,
                                EFI_VARSTORE_ID VarStoreId, UINT16 VarOffset, EFI_STRING_ID Prompt,
                                EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 OrderedListFlags, UINT8 DataType,
                                UINT8 MaxContainers, HII_OPCODE_HANDLE OptionsOpCodeHandle,
                                HII_OPCODE_HANDLE DefaultsOpCodeHandle);
UINT8 *HiiDateOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                         UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                         UINT8 DateFlags);
UINT8 *HiiTimeOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                         UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                         UINT8 TimeFlags);

// Conditionals: their scope holds one expression, then the statements they
// govern, then an END.
UINT8 *HiiSuppressIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
UINT8 *HiiGrayOutIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
UINT8 *HiiDisableIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
// Their scope holds one expression and an END.
UINT8 *HiiInconsistentIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Error);
UINT8 *HiiNoSubmitIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Error);
UINT8 *HiiWarningIfOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_STRING_ID Warning, UINT8 TimeOut);

// Expressions.
UINT8 *HiiTrueOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
UINT8 *HiiFalseOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
UINT8 *HiiAndOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
UINT8 *HiiOrOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
UINT8 *HiiNotOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle);
UINT8 *HiiEqIdValOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, UINT16 Value);
UINT8 *HiiEqIdIdOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId1,
                           EFI_QUESTION_ID QuestionId2);
UINT8 *HiiEqIdValListOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId, const UINT16 *Values,
                                UINTN Count);
UINT8 *HiiQuestionRefOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, EFI_QUESTION_ID QuestionId);
// UINT8, UINT16, UINT32 or UINT64 constant by the width of Type.
UINT8 *HiiConstantOpCodeAdd (HII_OPCODE_HANDLE OpCodeHandle, UINT8 Type, UINT64 Value);

// A package array for HiiPackagesRegister holding one forms package of the
// handle's opcodes: a pool block that the caller frees; NULL when memory
// runs out or the opcodes pass the 24-bit package length.
UINT8 *HiiFormsPackageBuild (HII_OPCODE_HANDLE OpCodeHandle);

// ---- configuration headers and the form browser ---------------------------------------

// "GUID=...&NAME=...&PATH=..." in lower-case hexadecimal for the store and
// the driver handle's device path (none without a handle); NULL when the
// handle has no device path or memory runs out.
EFI_STRING HiiConfigHdrBuild (const EFI_GUID *Guid, const CHAR16 *Name, EFI_HANDLE DriverHandle);

// TRUE when the GUID= and NAME= sections of ConfigHdr are the store's.
BOOLEAN HiiConfigHdrMatch (const EFI_STRING ConfigHdr, const EFI_GUID *Guid, const CHAR16 *Name);

// TRUE when the sections from StartSearchString to StopSearchString of the
// two strings are equal.
BOOLEAN HiiConfigStrCompare (const EFI_STRING FirstString, const EFI_STRING SecondString,
                             const CHAR16 *StartSearchString, const CHAR16 *StopSearchString);

// Without SetResultsData: a pool copy of the browser's current answers for
// the store (NULL on failure).  With it: hands them to the browser and
// returns SetResultsData, NULL on failure.
EFI_STRING HiiBrowserDataExchange (const EFI_GUID *VariableGuid, const CHAR16 *VariableName,
                                   const EFI_STRING SetResultsData);

// The browser's current answers of a buffer store, converted into Block.
BOOLEAN HiiBrowserBlockRead (const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                             UINT8 *Block);

// Replaces the opcodes between the start label (StartOpCodeHandle's first
// opcode) and the end label (EndOpCodeHandle's first opcode) of the form
// with StartOpCodeHandle's other opcodes, or inserts them after the start
// label when EndOpCodeHandle is NULL.  FormSetGuid NULL matches any form
// set.  EFI_NOT_FOUND when the form or a label is missing.
EFI_STATUS HiiFormUpdate (EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                          HII_OPCODE_HANDLE StartOpCodeHandle, HII_OPCODE_HANDLE EndOpCodeHandle);
