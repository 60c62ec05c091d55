// The form browser: IFR parsing into forms and statements, storage through
// the configuration-routing protocol, callbacks, conditions, the form
// stack, and the display records handed to the display engine.
#include "platform/hii/browser.h"

#include <cstring>
#include <optional>

#include "base/byte_reader.h"
#include "platform/dxe/firmware.h"
#include "platform/hii/expression.h"
#include "platform/hii/hii.h"
#include "protocol/hii_config_access.h"
#include "protocol/hii_ifr.h"

namespace hii {

namespace {

// Opcodes that BrowserHandlesOpCode reports in addition to those IsIfrExpressionOp accepts. The
// parser does not consult this table, so support for a new opcode needs an entry here as well as a
// case in the parsing and value code.
constexpr uint8_t kHandled[] = {
  EFI_IFR_FORM_OP, EFI_IFR_SUBTITLE_OP, EFI_IFR_TEXT_OP, EFI_IFR_ONE_OF_OP, EFI_IFR_CHECKBOX_OP, EFI_IFR_NUMERIC_OP,
  EFI_IFR_PASSWORD_OP, EFI_IFR_ONE_OF_OPTION_OP, EFI_IFR_SUPPRESS_IF_OP, EFI_IFR_ACTION_OP, EFI_IFR_RESET_BUTTON_OP,
  EFI_IFR_FORM_SET_OP, EFI_IFR_REF_OP, EFI_IFR_NO_SUBMIT_IF_OP, EFI_IFR_INCONSISTENT_IF_OP, EFI_IFR_EQ_ID_VAL_OP,
  EFI_IFR_EQ_ID_VAL_LIST_OP, EFI_IFR_AND_OP, EFI_IFR_OR_OP, EFI_IFR_NOT_OP, EFI_IFR_GRAY_OUT_IF_OP, EFI_IFR_DATE_OP,
  EFI_IFR_TIME_OP, EFI_IFR_STRING_OP, EFI_IFR_DISABLE_IF_OP, EFI_IFR_ORDERED_LIST_OP, EFI_IFR_VARSTORE_OP,
  EFI_IFR_VARSTORE_NAME_VALUE_OP, EFI_IFR_VARSTORE_EFI_OP, EFI_IFR_END_OP, EFI_IFR_TRUE_OP, EFI_IFR_FALSE_OP,
  EFI_IFR_UINT8_OP, EFI_IFR_UINT16_OP, EFI_IFR_UINT32_OP, EFI_IFR_UINT64_OP, EFI_IFR_DEFAULTSTORE_OP,
  EFI_IFR_DEFAULT_OP, EFI_IFR_GUID_OP, EFI_IFR_WARNING_IF_OP,
};

// Decides which statements carry a value: these get defaults, retrieve and submitted callbacks,
// and edits from the engine. An opcode added here also needs a case in Shape, or its width stays 0
// and reads and writes of its value do nothing.
bool HasStorage (uint8_t Op) {
  switch (Op) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ORDERED_LIST_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return true;
    default:
      return false;
  }
}

// Selects the opcodes that ParseFormSet turns into a Statement. One that is neither here nor
// handled by its own case there is passed over, though a scope it opens is still tracked so that
// its END pairs up.
bool IsStatement (uint8_t Op) {
  switch (Op) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_GUID_OP:
      return true;
    default:
      return HasStorage (Op);
  }
}

// Size bytes little-endian from At (at most 8; bytes past the end read as 0).
uint64_t Read (const std::vector<uint8_t> &B, size_t At, size_t Size) {
  // The cap at 8 bytes keeps the shift below 64. Bytes 34 12 read with Size 2 give 0x34 | 0x12 <<
  // 8 = 0x1234.
  uint64_t V = 0;
  for (size_t I = 0; I < Size && I < 8 && At + I < B.size (); ++I) {
    V |= (uint64_t) B[At + I] << (8 * I);
  }
  return V;
}

// A condition around statements, or an error check of a question: its
// expression is the opcodes [Begin, End) of the form set's bytes.
struct Expression {
  // Offsets rather than pointers, so copies of a statement stay meaningful when vectors move. They
  // hold for the bytes they were parsed from; replacing FormSet::Bytes requires parsing again.
  // Begin equal to End means an empty expression, which Evaluate treats as FALSE.
  size_t Begin = 0, End = 0;
};

struct Condition {
  uint8_t Kind;  // SUPPRESS_IF, GRAY_OUT_IF, DISABLE_IF
  Expression Expr;
};

// OpAt travels through Session::StatusStatement to BuildDisplay, which hands the failed check's
// opcode to the engine along with the status code.
struct ErrorCheck {
  uint8_t Kind;  // INCONSISTENT_IF, NO_SUBMIT_IF, WARNING_IF
  size_t OpAt;   // the check opcode (its string at byte 2)
  Expression Expr;
};

// A DEFAULT opcode of a question: its value, or the expression in its scope.
struct DefaultValue {
  uint16_t Id = 0;
  size_t At = 0;
  bool HasExpression = false;
  Expression Expr;
};

// One displayable opcode with what its scope gathered. Everything refers back to FormSet::Bytes by
// offset, and Conditions is a copy of the conditions open around it, so a Statement can be copied
// and used after its form's vector is gone, as long as the bytes are unchanged.
struct Statement {
  size_t At = 0;  // opcode offset in the form set's bytes
  uint8_t Op = 0;
  uint16_t QuestionId = 0, VarStoreId = 0, Offset = 0;
  uint8_t Flags = 0;  // question flags
  std::vector<Condition> Conditions;
  std::vector<size_t> Options;  // option opcode offsets
  std::vector<DefaultValue> Defaults;
  std::vector<ErrorCheck> Checks;
  // Indices into the same form's Statements, not byte offsets as in Options.
  std::vector<size_t> Nested;  // statements in this statement's scope
  bool IsNested = false;
};

struct Form {
  uint16_t Id = 0;
  EFI_STRING_ID Title = 0;
  std::vector<Statement> Statements;
};

struct Store {
  uint16_t Id = 0;
  uint8_t Kind = 0;
  EFI_GUID Guid{};
  std::string Name;
  uint32_t Attributes = 0;
  uint16_t Size = 0;
  // Edit holds the working values and Saved the last loaded or submitted ones. A store needs
  // writing exactly when the two differ, and Discard copies Saved back over Edit.
  std::vector<uint8_t> Edit, Saved;
  bool Loaded = false;
};

// A question value kept by the browser for questions without storage.
struct LocalValue {
  EFI_HII_VALUE Value{};
  std::vector<uint8_t> Buffer;
};

struct FormSet {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_GUID Guid{};
  std::vector<uint8_t> Bytes;  // the forms package's opcodes, as registered
  // Parsing starts here, yet the offsets kept in statements count from the start of Bytes, not
  // from this opcode.
  size_t Begin = 0;            // the FORM_SET opcode
  std::vector<Form> Forms;
  std::vector<Store> Stores;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  std::vector<uint8_t> DevicePath;
  // Keyed by question id, so a local value survives a reparse of the form set.
  std::map<uint16_t, LocalValue> Locals;
  std::map<uint16_t, EFI_STRING_ID> StringIds;  // string questions' display strings
  // Tells the engine that settings changed and makes LeaveForm ask before the last form closes.
  // Code that writes a value for reasons other than an edit must put the earlier flag back.
  bool Changed = false;
  // Set when a question flagged as needing a reset is written; a successful Submit turns it into
  // the browser-wide ResetRequired.
  bool ResetOnSubmit = false;
};

// The display records of one FormDisplay call, kept alive around it.
struct DisplayRecords {
  FORM_DISPLAY_ENGINE_FORM Form{};
  // Held through pointers because the records link to each other by address in circular lists;
  // growing these vectors must not move a record already linked.
  std::vector<std::unique_ptr<FORM_DISPLAY_ENGINE_STATEMENT>> Statements;
  std::vector<std::unique_ptr<DISPLAY_QUESTION_OPTION>> Options;
  std::vector<std::unique_ptr<FORM_HOT_KEY>> HotKeys;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> Buffers;
  std::vector<const Statement *> Sources;  // per display statement
  std::vector<std::unique_ptr<Statement>> Extra;  // the form-set and error opcodes shown outside the form
};

std::unique_ptr<FormBrowser> gBrowser;

}  // namespace

// State of one SendForm call. It lives on that call's stack, and a reference to another form set
// opens a second session inside the first. The stack and the highlight are kept as ids because a
// reload rebuilds the forms and leaves pointers to them dangling.
struct FormBrowser::Session {
  std::vector<EFI_HII_HANDLE> Handles;
  std::unique_ptr<FormSet> Set;
  std::vector<uint16_t> Stack;  // form ids, the shown one last
  uint32_t Status = 0;
  size_t StatusStatement = SIZE_MAX;  // error opcode offset
  const Statement *Highlight = nullptr;
  uint16_t HighlightQuestion = 0;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  bool Leave = false;
};

namespace {

using Session = FormBrowser::Session;

// ---- strings -------------------------------------------------------------------

std::string FirstLanguage (EFI_HII_HANDLE Handle) {
  EFI_HII_STRING_PROTOCOL *S = &Current ().String;
  char Languages[256] = {};
  UINTN Size = sizeof (Languages);
  // GetLanguages returns a list separated by semicolons. For "en-US;fr-FR" the first entry,
  // "en-US", is used; with no semicolon, find returns npos and substr keeps the whole text. A
  // failure, such as a list too long for the buffer, falls back to en-US.
  if (S->GetLanguages (S, Handle, Languages, &Size) != EFI_SUCCESS) {
    return "en-US";
  }
  std::string All (Languages);
  return All.substr (0, All.find (';'));
}

// Id 0 asks for a new string, and NewString fills in the id that is returned; any other id has its
// text replaced and is returned unchanged. Callers must keep the result to reuse the same string
// later.
EFI_STRING_ID StoreString (EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::u16string &Text) {
  EFI_HII_STRING_PROTOCOL *S = &Current ().String;
  std::string Language = FirstLanguage (Handle);
  if (Id == 0) {
    S->NewString (S, Handle, &Id, Language.c_str (), nullptr, (EFI_STRING) Text.c_str (), nullptr);
  } else {
    S->SetString (S, Handle, Id, Language.c_str (), (EFI_STRING) Text.c_str (), nullptr);
  }
  return Id;
}

// ---- parsing ---------------------------------------------------------------------

// The forms package bytes (opcodes only) of the list that holds the form set
// Guid, or of its first form set when Guid is NULL.
bool FindFormSet (EFI_HII_HANDLE Handle, const EFI_GUID *Guid, FormSet &Set, std::string &Why) {
  PackageList *List = Current ().Lookup (Handle);
  if (List == nullptr) {
    Why = "no such package list";
    return false;
  }
  for (const Package &P : List->Packages) {
    if (P.Type != EFI_HII_PACKAGE_FORMS || P.Bytes.size () < 4) {
      continue;
    }
    // The first 4 bytes are the package header. Dropping them makes offset 0 the first opcode, and
    // all later offsets rest on that.
    std::vector<uint8_t> Ops (P.Bytes.begin () + 4, P.Bytes.end ());
    BYTE_READER In (Ops.data (), Ops.size ());
    while (In.Has (2)) {
      size_t At = In.Offset ();
      BYTE_READER Head = In;
      uint8_t Op = Head.ReadU8 ();
      // The low seven bits of the second byte are the opcode's length and the top bit says that it
      // opens a scope: 0x86 is a 6-byte opcode with a scope.
      size_t Length = Head.ReadU8 () & 0x7F;
      if (Length < 2 || !In.Has (Length)) {
        // The walk stops here; the form sets before it stay usable.
        Refuse ("browser", Refusal::OpcodeLength, std::to_string (Length) + " at " + std::to_string (At));
        // Leaves this package only; the outer loop goes on with the next one. A length below 2
        // could not cover the opcode's own header, and 0 would never advance.
        break;
      }
      BYTE_READER Opcode = In.Sub (Length);
      const UINT8 *SetGuid = Opcode.SubAt (2, sizeof (EFI_GUID)).Take (sizeof (EFI_GUID));
      // The GUID takes bytes 2 to 17, so 18 bytes are the least that can hold it. The length test
      // must come before the comparison, which reads all 16 bytes.
      if (Op == EFI_IFR_FORM_SET_OP && Length >= 18 &&
          (Guid == nullptr || std::memcmp (SetGuid, Guid, sizeof (EFI_GUID)) == 0)) {
        Set.Handle = Handle;
        std::memcpy (&Set.Guid, SetGuid, sizeof (EFI_GUID));
        // Moves the opcodes into the form set, which then works on its own copy. A package changed
        // in the database has no effect here until Reload fetches it.
        Set.Bytes = std::move (Ops);
        Set.Begin = At;
        return true;
      }
    }
  }
  Why = RefusalText (Refusal::NoFormSet);
  return false;
}

// Walks the form set's opcodes into forms, statements and stores.
bool ParseFormSet (FormSet &Set, std::string &Why) {
  Set.Forms.clear ();
  // The old stores are set aside rather than dropped so that a reparse can carry unsaved edits
  // over into the stores of the new opcodes.
  std::vector<Store> OldStores = std::move (Set.Stores);
  Set.Stores.clear ();
  const std::vector<uint8_t> &B = Set.Bytes;
  struct Scope {
    uint8_t Op;
    size_t Statement;  // index in its form, or SIZE_MAX
    size_t Forms;      // forms begun when it opened: its form is the last of them
    bool Condition;
    bool Check;
  };
  // Scopes holds every open scope, while Conditions holds just the expressions of the open
  // condition scopes, innermost last. They shrink together when the END of a condition scope
  // arrives.
  std::vector<Scope> Scopes;
  std::vector<Condition> Conditions;
  // Points at the expression now being extended. The target sits inside a vector, which is sound
  // because nothing is pushed to that vector until collecting has ended.
  Expression *Collecting = nullptr;
  int CollectDepth = 0;
  // The form being read, or null outside any form. Within this function the name hides the Current
  // () accessor of the HII database.
  Form *Current = nullptr;
  auto Refused = [&] (Refusal Reason, size_t At, const std::string &Detail = {}) {
    Why = Refuse ("browser", Reason, (Detail.empty () ? "" : Detail + " ") + "at " + std::to_string (At));
    return false;
  };
  for (BYTE_READER In = BYTE_READER (B.data (), B.size ()).From (Set.Begin); !In.AtEnd ();) {
    size_t At = Set.Begin + In.Offset ();
    BYTE_READER Head = In;
    uint8_t Op = Head.ReadU8 ();
    uint8_t LengthByte = Head.ReadU8 ();
    if (Head.Failed ()) {
      return Refused (Refusal::OpcodeHeaderCut, At);
    }
    // The same split of the length byte as in FindFormSet, but a bad length here refuses the whole
    // form set, since the pairing of scopes after it would be unknown.
    size_t Length = LengthByte & 0x7F;
    bool OpensScope = (LengthByte & 0x80) != 0;
    if (Length < 2 || !In.Has (Length)) {
      return Refused (Refusal::OpcodeLength, At, std::to_string (Length));
    }
    In.Skip (Length);
    // An expression runs while expression opcodes follow its owner.
    if (Collecting != nullptr) {
      if (IsIfrExpressionOp (Op) || CollectDepth > 0) {
        Collecting->End = At + Length;
        // Expression opcodes can open scopes of their own. One with the scope bit raises the depth
        // from 0 to 1, and its END lowers it to 0 again while still counting as part of the
        // expression. Without the depth, that inner END would be taken for the end of the owner's
        // scope.
        CollectDepth += OpensScope ? 1 : 0;
        CollectDepth -= (Op == EFI_IFR_END_OP && CollectDepth > 0) ? 1 : 0;
        continue;
      }
      Collecting = nullptr;
    }
    if (Op == EFI_IFR_END_OP) {
      // An END with nothing open means that the nesting is broken, so the form set is refused
      // instead of closing a scope that does not exist.
      if (Scopes.empty ()) {
        return Refused (Refusal::EndWithoutScope, At);
      }
      Scope Closed = Scopes.back ();
      Scopes.pop_back ();
      if (Closed.Condition && !Conditions.empty ()) {
        Conditions.pop_back ();
      }
      if (Closed.Op == EFI_IFR_FORM_OP) {
        Current = nullptr;
      }
      // The form set is complete once its own scope closes; opcodes after it, such as another form
      // set in the package, are not read.
      if (Closed.Op == EFI_IFR_FORM_SET_OP) {
        return true;
      }
      continue;
    }
    // Filled in by the cases below and pushed after the switch, and then only if the opcode
    // carries the scope bit. The form count is taken before a FORM opcode adds its own form.
    Scope Opened{Op, SIZE_MAX, Set.Forms.size (), false, false};
    // The statement whose scope we are in, if any: of the form being read
    // (a form opened inside a statement's scope owns nothing of it).
    size_t Owner = SIZE_MAX;
    // Searches outward for the nearest statement or form. The form count exposes a stale index: a
    // statement opened when 1 form had begun does not own an option read after a second form
    // started inside its scope, because the counts 1 and 2 differ.
    for (auto It = Scopes.rbegin (); It != Scopes.rend (); ++It) {
      if (It->Statement != SIZE_MAX) {
        if (Current != nullptr && It->Forms == Set.Forms.size () && It->Statement < Current->Statements.size ()) {
          Owner = It->Statement;
        }
        break;
      }
      if (It->Op == EFI_IFR_FORM_OP) {
        break;
      }
    }
    switch (Op) {
      case EFI_IFR_FORM_OP:
        // Growing Forms may move the earlier forms, so Current is taken again from the back right
        // after the push.
        Set.Forms.push_back ({});
        Current = &Set.Forms.back ();
        Current->Id = (uint16_t) Read (B, At + 2, 2);
        Current->Title = (EFI_STRING_ID) Read (B, At + 4, 2);
        break;
      case EFI_IFR_VARSTORE_OP:
      case EFI_IFR_VARSTORE_EFI_OP:
      case EFI_IFR_VARSTORE_NAME_VALUE_OP: {
        Store S;
        S.Kind = Op;
        size_t NameAt;
        // The minimum lengths are the sums of the fixed fields: header 2, GUID 16, id 2 and size 2
        // make 22 for a buffer store. The EFI variable form has id, GUID, 4 bytes of attributes
        // and size, which make 26, and the name follows at that offset.
        if (Op == EFI_IFR_VARSTORE_OP && Length >= 22) {
          std::memcpy (&S.Guid, &B[At + 2], 16);
          S.Id = (uint16_t) Read (B, At + 18, 2);
          S.Size = (uint16_t) Read (B, At + 20, 2);
          NameAt = At + 22;
        } else if (Op == EFI_IFR_VARSTORE_EFI_OP && Length >= 26) {
          S.Id = (uint16_t) Read (B, At + 2, 2);
          std::memcpy (&S.Guid, &B[At + 4], 16);
          S.Attributes = (uint32_t) Read (B, At + 20, 4);
          S.Size = (uint16_t) Read (B, At + 24, 2);
          NameAt = At + 26;
        } else if (Op == EFI_IFR_VARSTORE_NAME_VALUE_OP && Length >= 20) {
          // No size is read for this kind, so Size stays 0 and the edit buffer is empty.
          // ValueBytes then finds no room in it and keeps such questions' values in Locals.
          S.Id = (uint16_t) Read (B, At + 2, 2);
          std::memcpy (&S.Guid, &B[At + 4], 16);
          NameAt = At + Length;
        } else {
          return Refused (Refusal::VarStoreShort, At);
        }
        // The name ends at a zero byte or at the end of the opcode, whichever comes first, so an
        // unterminated name does not run into the next opcode.
        for (size_t I = NameAt; I < At + Length && B[I] != 0; ++I) {
          S.Name.push_back ((char) B[I]);
        }
        // Stores are matched by id. Keeping both buffers preserves the difference between Edit and
        // Saved, so edits pending before a reload can still be submitted or discarded. A store
        // without a match stays unloaded until the caller runs LoadStore.
        for (Store &Old : OldStores) {
          if (Old.Id == S.Id && Old.Loaded) {
            S.Edit = std::move (Old.Edit);
            S.Saved = std::move (Old.Saved);
            S.Loaded = true;
          }
        }
        Set.Stores.push_back (std::move (S));
        break;
      }
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP:
        // The expression starts as an empty range right after the opcode and grows as expression
        // opcodes follow. Statements read while the condition is open copy the list, so those
        // nested in two conditions carry both.
        Conditions.push_back ({Op, {At + Length, At + Length}});
        Collecting = &Conditions.back ().Expr;
        CollectDepth = 0;
        Opened.Condition = true;
        break;
      case EFI_IFR_INCONSISTENT_IF_OP:
      case EFI_IFR_NO_SUBMIT_IF_OP:
      case EFI_IFR_WARNING_IF_OP:
        if (Current != nullptr && Owner != SIZE_MAX) {
          Current->Statements[Owner].Checks.push_back ({Op, At, {At + Length, At + Length}});
          Collecting = &Current->Statements[Owner].Checks.back ().Expr;
          CollectDepth = 0;
        }
        break;
      case EFI_IFR_ONE_OF_OPTION_OP:
        // The option's value starts at byte 6, so 7 bytes leave at least one value byte.
        // ElementType and OptionValue rely on this when they read the type at byte 5 and subtract
        // 6 from the length.
        if (Current != nullptr && Owner != SIZE_MAX && Length >= 7) {
          Current->Statements[Owner].Options.push_back (At);
        }
        break;
      case EFI_IFR_DEFAULT_OP:
        if (Current != nullptr && Owner != SIZE_MAX && Length >= 5) {
          std::vector<DefaultValue> &List = Current->Statements[Owner].Defaults;
          // With a scope, the value comes from the expression inside it; without one, it is in the
          // opcode itself after the 5 bytes of header, default id and type.
          List.push_back ({(uint16_t) Read (B, At + 2, 2), At, OpensScope, {At + Length, At + Length}});
          if (OpensScope) {
            Collecting = &List.back ().Expr;
            CollectDepth = 0;
          }
        }
        break;
      default:
        if (IsStatement (Op) && Current != nullptr) {
          Statement S;
          S.At = At;
          S.Op = Op;
          S.Conditions = Conditions;
          // These opcodes carry a question header: prompt and help up to byte 5, question id at 6,
          // store id at 8, offset at 10 and flags at 12, hence the 13-byte minimum. Other
          // statements keep question id 0, which FindQuestion never matches and the callback loops
          // skip.
          if (HasStorage (Op) || Op == EFI_IFR_ACTION_OP || Op == EFI_IFR_REF_OP) {
            if (Length < 13) {
              return Refused (Refusal::QuestionShort, At);
            }
            S.QuestionId = (uint16_t) Read (B, At + 6, 2);
            S.VarStoreId = (uint16_t) Read (B, At + 8, 2);
            S.Offset = (uint16_t) Read (B, At + 10, 2);
            S.Flags = B[At + 12];
          }
          // Statements inside a subtitle's scope are nested in it.
          bool InSubtitle = Owner != SIZE_MAX && Current->Statements[Owner].Op == EFI_IFR_SUBTITLE_OP;
          S.IsNested = InSubtitle;
          Current->Statements.push_back (std::move (S));
          // The index is taken after the push and also goes into the scope record, so options,
          // defaults and checks that follow can find their owner even after the vector has moved.
          size_t Index = Current->Statements.size () - 1;
          if (InSubtitle) {
            Current->Statements[Owner].Nested.push_back (Index);
          }
          Opened.Statement = Index;
        }
        break;
    }
    if (OpensScope) {
      Scopes.push_back (Opened);
    }
  }
  // Running out of bytes before the form set's own END counts as a failure, even if all the forms
  // were read.
  return Refused (Refusal::FormSetUnended, B.size ());
}

// ---- values ------------------------------------------------------------------------

Form *FindForm (FormSet &Set, uint16_t Id) {
  for (Form &F : Set.Forms) {
    if (F.Id == Id) {
      return &F;
    }
  }
  return nullptr;
}

Store *FindStore (FormSet &Set, uint16_t Id) {
  for (Store &S : Set.Stores) {
    if (S.Id == Id) {
      return &S;
    }
  }
  return nullptr;
}

const Statement *FindQuestion (FormSet &Set, uint16_t QuestionId) {
  for (Form &F : Set.Forms) {
    for (Statement &S : F.Statements) {
      // Id 0 marks a statement without a question, so it must not match. If an id occurs twice,
      // the first in form order is used.
      if (S.QuestionId == QuestionId && S.QuestionId != 0) {
        return &S;
      }
    }
  }
  return nullptr;
}

uint8_t ValueSize (uint8_t Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    // Covers both the 8-bit number type and BOOLEAN, and any type not listed above.
    default:
      return 1;
  }
}

// The element type of an ordered list: that of its first option.
uint8_t ElementType (const FormSet &Set, const Statement &S) {
  return S.Options.empty () ? (uint8_t) EFI_IFR_TYPE_NUM_SIZE_8 : Set.Bytes[S.Options[0] + 5];
}

// The value's type and the bytes it takes in storage.
void Shape (const FormSet &Set, const Statement &S, uint8_t &Type, size_t &Width) {
  const std::vector<uint8_t> &B = Set.Bytes;
  switch (S.Op) {
    case EFI_IFR_CHECKBOX_OP:
      Type = EFI_IFR_TYPE_BOOLEAN;
      Width = 1;
      return;
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_ONE_OF_OP:
      // The low flag bits hold the integer size and serve directly as the value type, so a 16-bit
      // numeric gets the 16-bit type and a width of 2.
      Type = B[S.At + 13] & EFI_IFR_NUMERIC_SIZE;
      Width = ValueSize (Type);
      return;
    case EFI_IFR_STRING_OP:
      Type = EFI_IFR_TYPE_STRING;
      // The maximum length is counted in characters of two bytes each: a maximum of 20 takes 40
      // bytes. The password's maximum below is a 2-byte field read the same way.
      Width = (size_t) B[S.At + 14] * 2;
      return;
    case EFI_IFR_PASSWORD_OP:
      Type = EFI_IFR_TYPE_STRING;
      Width = Read (B, S.At + 15, 2) * 2;
      return;
    case EFI_IFR_ORDERED_LIST_OP:
      Type = EFI_IFR_TYPE_BUFFER;
      // Maximum number of entries times entry size: 4 entries of a 16-bit type take 8 bytes.
      Width = (size_t) B[S.At + 13] * ValueSize (ElementType (Set, S));
      return;
    case EFI_IFR_DATE_OP:
      Type = EFI_IFR_TYPE_DATE;
      Width = 4;
      return;
    case EFI_IFR_TIME_OP:
      Type = EFI_IFR_TYPE_TIME;
      Width = 3;
      return;
    default:
      Type = EFI_IFR_TYPE_UNDEFINED;
      Width = 0;
      return;
  }
}

// The bytes of a question's value: in its store's edit buffer, or local.
uint8_t *ValueBytes (FormSet &Set, const Statement &S, size_t Width) {
  Store *St = S.VarStoreId != 0 ? FindStore (Set, S.VarStoreId) : nullptr;
  // The whole value must fit in the store. With an 8-byte Edit, offset 4 and width 4 end at 8 and
  // are accepted, while offset 6 and width 4 end at 10 and fall through to the local value, which
  // SubmitStores does not write.
  if (St != nullptr && St->Loaded && (size_t) S.Offset + Width <= St->Edit.size ()) {
    return St->Edit.data () + S.Offset;
  }
  LocalValue &L = Set.Locals[S.QuestionId];
  if (L.Buffer.size () < Width) {
    // The buffer grows but never shrinks here, and new bytes are zero. A pointer returned earlier
    // for the same question is no longer valid after it grows.
    L.Buffer.resize (Width, 0);
  }
  return L.Buffer.data ();
}

// The question's value as the display engine reads it.  Buffer points into
// Keep, which the caller holds while the value is in use.  Publish puts a
// string question's text into its display string (a password's as empty).
EFI_HII_VALUE QuestionValue (FormSet &Set, const Statement &S, std::vector<uint8_t> &Keep, bool Publish = false) {
  EFI_HII_VALUE V{};
  uint8_t Type;
  size_t Width;
  Shape (Set, S, Type, Width);
  V.Type = Type;
  if (Width == 0) {
    return V;
  }
  uint8_t *Bytes = ValueBytes (Set, S, Width);
  if (Type == EFI_IFR_TYPE_STRING) {
    std::u16string Text;
    // Text stops at the first zero character or at the full width, since a value that fills its
    // storage has no terminator.
    for (size_t I = 0; I + 1 < Width; I += 2) {
      char16_t C = (char16_t) (Bytes[I] | (Bytes[I + 1] << 8));
      if (C == 0) {
        break;
      }
      Text.push_back (C);
    }
    EFI_STRING_ID &Id = Set.StringIds[S.QuestionId];
    // An existing display string is left alone unless Publish is set. Expression evaluation
    // therefore does not rewrite strings each time it reads a value; AddDisplay passes true to
    // refresh them before they are shown.
    if (Publish || Id == 0) {
      // A password's text never goes to the form's strings.
      Id = StoreString (Set.Handle, Id, S.Op == EFI_IFR_PASSWORD_OP ? std::u16string () : Text);
    }
    V.Value.string = Id;
    // Callers get a copy, so the returned value keeps the old bytes even when the store is written
    // afterwards. ChangeValue depends on this to put a value back.
    Keep.assign (Bytes, Bytes + Width);
    V.Buffer = Keep.data ();
    V.BufferLen = (UINT16) Width;
  } else if (Type == EFI_IFR_TYPE_BUFFER) {
    Keep.assign (Bytes, Bytes + Width);
    V.Buffer = Keep.data ();
    V.BufferLen = (UINT16) Width;
  } else {
    std::memcpy (&V.Value, Bytes, Width < sizeof (V.Value) ? Width : sizeof (V.Value));
  }
  return V;
}

// Writes a value the engine returned into the question's bytes.
void SetQuestionValue (FormSet &Set, const Statement &S, const EFI_HII_VALUE &V) {
  uint8_t Type;
  size_t Width;
  Shape (Set, S, Type, Width);
  if (Width == 0) {
    return;
  }
  uint8_t *Bytes = ValueBytes (Set, S, Width);
  if (Type == EFI_IFR_TYPE_STRING || Type == EFI_IFR_TYPE_BUFFER) {
    // Clearing first removes the tail of a longer earlier value: writing "ab" over "abcd" leaves
    // no "cd" behind. A null Buffer therefore clears the whole value.
    std::memset (Bytes, 0, Width);
    // A string of the question's full size fills its width without a
    // terminator, as the store's layout allows; a shorter one ends in the
    // zeros above.
    if (V.Buffer != nullptr) {
      std::memcpy (Bytes, V.Buffer, V.BufferLen < Width ? V.BufferLen : Width);
    }
  } else {
    std::memcpy (Bytes, &V.Value, Width);
  }
  Set.Changed = true;
  if ((S.Flags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) {
    Set.ResetOnSubmit = true;
  }
}

// A question's value as expressions read it.
bool ExpressionValue (FormSet &Set, uint16_t QuestionId, IfrValue &Out) {
  const Statement *Q = FindQuestion (Set, QuestionId);
  if (Q == nullptr) {
    return false;
  }
  std::vector<uint8_t> Keep;
  // Read without publishing. A string's characters are taken from Keep and not from the display
  // string, because a password's display string is empty while its expressions must see the stored
  // text.
  EFI_HII_VALUE V = QuestionValue (Set, *Q, Keep);
  Out = IfrValue ();
  if (V.Type <= EFI_IFR_TYPE_BOOLEAN) {
    Out.Type = V.Type;
    Out.Number = V.Value.u64;
  } else if (V.Type == EFI_IFR_TYPE_STRING) {
    Out.Type = EFI_IFR_TYPE_STRING;
    for (size_t I = 0; I + 1 < Keep.size (); I += 2) {
      char16_t C = (char16_t) (Keep[I] | (Keep[I + 1] << 8));
      if (C == 0) {
        break;
      }
      Out.Text.push_back (C);
    }
  } else if (V.Type == EFI_IFR_TYPE_BUFFER) {
    Out.Type = EFI_IFR_TYPE_BUFFER;
    Out.Bytes = Keep;
  } else {
    Out.Type = EFI_IFR_TYPE_OTHER;
  }
  return true;
}

bool FetchString (EFI_HII_HANDLE Handle, EFI_STRING_ID Id, std::u16string &Text) {
  EFI_HII_STRING_PROTOCOL *S = &Current ().String;
  std::string Language = FirstLanguage (Handle);
  UINTN Size = 0;
  // The first call passes no buffer and is expected to report EFI_BUFFER_TOO_SMALL along with the
  // needed size; any other answer means that there is no string to fetch.
  if (Id == 0 || S->GetString (S, Language.c_str (), Handle, Id, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return false;
  }
  // The extra zero character guarantees a terminator for the assignment to Text below.
  std::vector<char16_t> Buffer (Size / sizeof (char16_t) + 1, 0);
  if (S->GetString (S, Language.c_str (), Handle, Id, (EFI_STRING) Buffer.data (), &Size, nullptr) != EFI_SUCCESS) {
    return false;
  }
  Text = Buffer.data ();
  return true;
}

IfrContext ContextOf (FormSet &Set) {
  IfrContext C;
  // The callbacks capture the form set by reference, so the context must not outlive it.
  // Expressions see the current edited values, not the saved ones.
  C.Question = [&Set] (uint16_t Id, IfrValue &V) { return ExpressionValue (Set, Id, V); };
  C.String = [&Set] (EFI_STRING_ID Id, std::u16string &Text) { return FetchString (Set.Handle, Id, Text); };
  return C;
}

// Evaluates an expression; a malformed or undefined one is FALSE.
bool Evaluate (FormSet &Set, const Expression &E) {
  // The end is checked against the present bytes because the range is only a pair of offsets. An
  // empty range gives FALSE, so a condition without an expression has no effect.
  if (E.End <= E.Begin || E.End > Set.Bytes.size ()) {
    return false;
  }
  return IfrHolds (Set.Bytes.data () + E.Begin, E.End - E.Begin, ContextOf (Set));
}

// One true condition of the given kind is enough: a statement inside two suppress scopes is hidden
// when either holds.
bool Holds (FormSet &Set, const Statement &S, uint8_t Kind) {
  for (const Condition &C : S.Conditions) {
    if (C.Kind == Kind && Evaluate (Set, C.Expr)) {
      return true;
    }
  }
  return false;
}

// ---- storage --------------------------------------------------------------------------

std::u16string Hex (const uint8_t *Data, size_t Size, bool Reverse) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string Out;
  for (size_t I = 0; I < Size; ++I) {
    uint8_t Byte = Data[Reverse ? Size - 1 - I : I];
    Out.push_back (kDigits[Byte >> 4]);
    Out.push_back (kDigits[Byte & 15]);
  }
  return Out;
}

std::u16string ConfigHeader (const FormSet &Set, const Store &S) {
  std::u16string Name;
  for (char C : S.Name) {
    // Each character of the name becomes a 16-bit unit with its high byte first, so "A" is written
    // as 0041. The GUID and the device path go out in plain memory order.
    uint8_t Two[2] = {(uint8_t) ((char16_t) C >> 8), (uint8_t) C};
    Name += Hex (Two, 2, false);
  }
  return u"GUID=" + Hex ((const uint8_t *) &S.Guid, 16, false) + u"&NAME=" + Name + u"&PATH=" +
         Hex (Set.DevicePath.data (), Set.DevicePath.size (), false);
}

std::u16string WholeStore (const FormSet &Set, const Store &S) {
  char Number[32];
  // Asks for the store as one block. The width is in hexadecimal, so a store of 32 bytes yields
  // &OFFSET=0&WIDTH=20.
  std::snprintf (Number, sizeof (Number), "&OFFSET=0&WIDTH=%x", (unsigned) S.Size);
  std::u16string Out = ConfigHeader (Set, S);
  for (const char *C = Number; *C != 0; ++C) {
    Out.push_back ((char16_t) *C);
  }
  return Out;
}

void FreeResult (EFI_STRING Text) {
  if (Text != nullptr) {
    dxe::Current ().SystemTable.BootServices->FreePool (Text);
  }
}

// Reads a buffer store through the driver; an EFI variable store from the
// variable services.
void LoadStore (FormSet &Set, Store &S) {
  // Zeroed and marked as loaded before reading, so a variable that does not exist or a driver that
  // refuses leaves a usable store of zeros. Saved is set to the same bytes at the end, so loading
  // does not count as an edit.
  S.Edit.assign (S.Size, 0);
  S.Loaded = true;
  if (S.Kind == EFI_IFR_VARSTORE_EFI_OP) {
    std::u16string Name (S.Name.begin (), S.Name.end ());
    UINTN Size = S.Edit.size ();
    UINT32 Attributes = 0;
    dxe::Current ().SystemTable.RuntimeServices->GetVariable ((CHAR16 *) Name.c_str (), &S.Guid, &Attributes, &Size,
                                                               S.Edit.data ());
  } else if (S.Kind == EFI_IFR_VARSTORE_OP) {
    EFI_HII_CONFIG_ROUTING_PROTOCOL *R = &Current ().Routing;
    std::u16string Request = WholeStore (Set, S);
    EFI_STRING Progress = nullptr, Results = nullptr;
    if (R->ExtractConfig (R, (EFI_STRING) Request.c_str (), &Progress, &Results) == EFI_SUCCESS && Results != nullptr) {
      UINTN Size = S.Edit.size ();
      // Results must stay allocated through this call, which parses it; it is freed afterwards on
      // success and failure alike.
      R->ConfigToBlock (R, Results, S.Edit.data (), &Size, &Progress);
    }
    FreeResult (Results);
  }
  S.Saved = S.Edit;
}

// Writes the changed stores back; FALSE when a driver refuses.
bool SubmitStores (FormSet &Set) {
  bool Fine = true;
  for (Store &S : Set.Stores) {
    // Stores without edits are skipped, so submitting one changed question does not write the
    // others' variables.
    if (!S.Loaded || S.Edit == S.Saved) {
      continue;
    }
    if (S.Kind == EFI_IFR_VARSTORE_EFI_OP) {
      std::u16string Name (S.Name.begin (), S.Name.end ());
      if (dxe::Current ().SystemTable.RuntimeServices->SetVariable ((CHAR16 *) Name.c_str (), &S.Guid, S.Attributes,
                                                                    S.Edit.size (), S.Edit.data ()) != EFI_SUCCESS) {
        Fine = false;
        // Skips the update of Saved, so the refused store still differs and is tried again on the
        // next submit. The remaining stores are written anyway; one failure does not undo the
        // others.
        continue;
      }
    } else if (S.Kind == EFI_IFR_VARSTORE_OP) {
      EFI_HII_CONFIG_ROUTING_PROTOCOL *R = &Current ().Routing;
      std::u16string Request = WholeStore (Set, S);
      EFI_STRING Config = nullptr, Progress = nullptr;
      if (R->BlockToConfig (R, (EFI_STRING) Request.c_str (), S.Edit.data (), S.Edit.size (), &Config, &Progress) !=
          EFI_SUCCESS) {
        Fine = false;
        continue;
      }
      EFI_STATUS Status = R->RouteConfig (R, Config, &Progress);
      // Freed before the status is examined so that both outcomes release it.
      FreeResult (Config);
      if (Status != EFI_SUCCESS) {
        Fine = false;
        continue;
      }
    }
    S.Saved = S.Edit;
  }
  return Fine;
}

// ---- callbacks ------------------------------------------------------------------------

const char *ActionName (EFI_BROWSER_ACTION Action) {
  switch (Action) {
    case EFI_BROWSER_ACTION_CHANGING:
      return "changing";
    case EFI_BROWSER_ACTION_CHANGED:
      return "changed";
    case EFI_BROWSER_ACTION_RETRIEVE:
      return "retrieve";
    case EFI_BROWSER_ACTION_FORM_OPEN:
      return "open";
    case EFI_BROWSER_ACTION_FORM_CLOSE:
      return "close";
    case EFI_BROWSER_ACTION_SUBMITTED:
      return "submitted";
    default:
      return "default";
  }
}

EFI_STATUS Call (Session &Se, const Statement &S, EFI_BROWSER_ACTION Action, EFI_HII_VALUE *Value) {
  FormSet &Set = *Se.Set;
  // Returning EFI_UNSUPPORTED separates a question with no callback from a driver that refused.
  // ChangeValue accepts the new value in the first case and reverts it in the second.
  if (Set.Access == nullptr || (S.Flags & EFI_IFR_FLAG_CALLBACK) == 0) {
    return EFI_UNSUPPORTED;
  }
  std::vector<uint8_t> Keep;
  EFI_HII_VALUE Current = Value != nullptr ? *Value : QuestionValue (Set, S, Keep);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  char Line[64];
  std::snprintf (Line, sizeof (Line), "%s 0x%x", ActionName (Action), (unsigned) S.QuestionId);
  CurrentBrowser ().CallbackLog.push_back (Line);
  // A buffer value travels as its bytes.
  EFI_IFR_TYPE_VALUE Passed = Current.Value;
  uint8_t Type = Current.Type;
  if (S.Op == EFI_IFR_ACTION_OP) {
    Type = EFI_IFR_TYPE_ACTION;
  }
  EFI_STATUS Status = Set.Access->Callback (Set.Access, Action, S.QuestionId, Type,
                                            Type == EFI_IFR_TYPE_BUFFER ? (EFI_IFR_TYPE_VALUE *) Current.Buffer : &Passed,
                                            &Request);
  // The request is only noted here; ActOnRequest carries it out later, when no callback is
  // running. A later request replaces an earlier one, while a callback that asks for nothing
  // leaves it standing.
  if (Status == EFI_SUCCESS && Request != EFI_BROWSER_ACTION_REQUEST_NONE) {
    Se.Request = Request;
  }
  // In the type numbering, the values up to DATE are the integers, BOOLEAN, TIME and DATE, which
  // fit in the union. Strings and buffers are not taken back this way.
  if (Status == EFI_SUCCESS && Action == EFI_BROWSER_ACTION_RETRIEVE && Type <= EFI_IFR_TYPE_DATE) {
    EFI_HII_VALUE Retrieved = Current;
    Retrieved.Value = Passed;
    bool Was = Set.Changed;
    SetQuestionValue (Set, S, Retrieved);
    // A value supplied by the driver is not an edit by the user, so the flag that SetQuestionValue
    // raised is put back.
    Set.Changed = Was;
  }
  return Status;
}

// Re-reads the form set when a callback changed the package.
void Reload (Session &Se) {
  FormSet Fresh;
  std::string Why;
  // Identical bytes mean that the package was not touched, and the parsed forms with all pointers
  // into them stay valid. Otherwise every Statement pointer taken before this call is dead.
  if (!FindFormSet (Se.Set->Handle, &Se.Set->Guid, Fresh, Why) || Fresh.Bytes == Se.Set->Bytes) {
    return;
  }
  // The form set object is updated in place, so references to it held by callers remain good while
  // its forms are rebuilt.
  Se.Set->Bytes = std::move (Fresh.Bytes);
  Se.Set->Begin = Fresh.Begin;
  if (!ParseFormSet (*Se.Set, Why)) {
    CurrentBrowser ().Rejections.push_back (Why);
  }
  for (Store &S : Se.Set->Stores) {
    // Stores carried over keep their edits; only those new to the form set are read.
    if (!S.Loaded) {
      LoadStore (*Se.Set, S);
    }
  }
}

void FormEvent (Session &Se, uint16_t FormId, EFI_BROWSER_ACTION Action) {
  Form *F = FindForm (*Se.Set, FormId);
  if (F == nullptr) {
    return;
  }
  std::vector<Statement> Copy = F->Statements;  // a callback may rebuild the form
  for (const Statement &S : Copy) {
    if (S.QuestionId != 0) {
      Call (Se, S, Action, nullptr);
    }
  }
  // Done after the loop, because the copied statements hold offsets into the old bytes. Callers
  // must look forms up again after FormEvent.
  Reload (Se);
}

// The value of a DEFAULT opcode: its expression's, or the value it holds.
bool DefaultOpValue (FormSet &Set, const DefaultValue &D, IfrValue &Out) {
  const std::vector<uint8_t> &B = Set.Bytes;
  if (D.HasExpression) {
    return D.Expr.End > D.Expr.Begin &&
           EvaluateIfr (B.data () + D.Expr.Begin, D.Expr.End - D.Expr.Begin, ContextOf (Set), Out) &&
           Out.Type != EFI_IFR_TYPE_UNDEFINED;
  }
  size_t Length = B[D.At + 1] & 0x7F;
  uint8_t Type = B[D.At + 4];
  size_t Begin = D.At + 5, End = D.At + Length;
  if (Type <= EFI_IFR_TYPE_BOOLEAN) {
    size_t Width = Type == EFI_IFR_TYPE_BOOLEAN ? 1 : ValueSize (Type);
    // The value must lie inside its own opcode. A DEFAULT of length 6 has one value byte, which
    // serves an 8-bit type but makes a 32-bit one fail, and the search for a default moves on.
    if (End - Begin < Width) {
      return false;
    }
    Out = IfrValue::Uint (Read (B, Begin, Width), Type);
    return true;
  }
  if (Type == EFI_IFR_TYPE_STRING) {
    std::u16string Text;
    if (End - Begin < 2 || !FetchString (Set.Handle, (EFI_STRING_ID) Read (B, Begin, 2), Text)) {
      return false;
    }
    Out = IfrValue::String (std::move (Text));
    return true;
  }
  if (Type == EFI_IFR_TYPE_BUFFER) {
    Out = IfrValue ();
    Out.Type = EFI_IFR_TYPE_BUFFER;
    Out.Bytes.assign (B.begin () + Begin, B.begin () + End);
    return true;
  }
  return false;
}

// An option's value, read within its opcode.
IfrValue OptionValue (const std::vector<uint8_t> &B, size_t At) {
  // The read is limited to what the opcode holds. A 7-byte option leaves Room 1, so even a 32-bit
  // type reads one byte and the rest counts as zero.
  size_t Room = (B[At + 1] & 0x7F) - 6;
  size_t Width = ValueSize (B[At + 5]);
  return IfrValue::Uint (Read (B, At + 6, Width < Room ? Width : Room), B[At + 5]);
}

// A question's default for DefaultId: its DEFAULT opcodes first, then its
// own default flags or its options' (the standard and manufacturing
// classes), and for the standard class a one-of's first option or an
// ordered list's options in their listed order.
bool QuestionDefault (FormSet &Set, const Statement &S, uint16_t DefaultId, IfrValue &Out) {
  const std::vector<uint8_t> &B = Set.Bytes;
  for (const DefaultValue &D : S.Defaults) {
    // A matching opcode whose value cannot be obtained does not end the search; later opcodes and
    // then the flags still get their turn.
    if (D.Id == DefaultId && DefaultOpValue (Set, D, Out)) {
      return true;
    }
  }
  bool Standard = DefaultId == EFI_HII_DEFAULT_CLASS_STANDARD;
  bool Manufacturing = DefaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING;
  if (!Standard && !Manufacturing) {
    return false;
  }
  switch (S.Op) {
    case EFI_IFR_CHECKBOX_OP: {
      uint8_t Flags = (B[S.At + 1] & 0x7F) > 13 ? B[S.At + 13] : 0;
      // A checkbox has a default for both classes even when neither flag is set: the clear flag
      // means FALSE. A one-of without a flagged option has no manufacturing default.
      Out = IfrValue::Boolean ((Flags & (Standard ? EFI_IFR_CHECKBOX_DEFAULT : EFI_IFR_CHECKBOX_DEFAULT_MFG)) != 0);
      return true;
    }
    case EFI_IFR_ONE_OF_OP: {
      uint8_t Wanted = Standard ? EFI_IFR_OPTION_DEFAULT : EFI_IFR_OPTION_DEFAULT_MFG;
      for (size_t At : S.Options) {
        if ((B[At + 4] & Wanted) != 0) {
          Out = OptionValue (B, At);
          return true;
        }
      }
      if (Standard && !S.Options.empty ()) {
        Out = OptionValue (B, S.Options[0]);
        return true;
      }
      return false;
    }
    case EFI_IFR_ORDERED_LIST_OP: {
      if (!Standard || S.Options.empty ()) {
        return false;
      }
      Out = IfrValue ();
      Out.Type = EFI_IFR_TYPE_BUFFER;
      size_t Width = ValueSize (ElementType (Set, S));
      // Joins the option values at a fixed width: 8-bit options 3, 1 and 2 give the bytes 03 01
      // 02. A value cut short by its opcode is filled with zeros so that later entries stay
      // aligned.
      for (size_t At : S.Options) {
        size_t Length = B[At + 1] & 0x7F;
        for (size_t I = 0; I < Width; ++I) {
          Out.Bytes.push_back (6 + I < Length ? B[At + 6 + I] : 0);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Covers every form of the set, not just the shown one, and writes values directly without
// consistency checks or callbacks. Forms are handled in order, so a default given by an expression
// sees the defaults already applied to earlier questions.
void ApplyDefaults (FormSet &Set, uint16_t DefaultId) {
  for (Form &F : Set.Forms) {
    for (Statement &S : F.Statements) {
      IfrValue Default;
      if (!HasStorage (S.Op) || !QuestionDefault (Set, S, DefaultId, Default)) {
        continue;
      }
      std::vector<uint8_t> Keep;
      EFI_HII_VALUE V = QuestionValue (Set, S, Keep);
      std::vector<uint8_t> Bytes;
      if (V.Type <= EFI_IFR_TYPE_BOOLEAN && (Default.IsNumber () || Default.Type == EFI_IFR_TYPE_BOOLEAN)) {
        // SetQuestionValue copies only the question's width from the low end, so a default of
        // 0x1234 for an 8-bit question is stored as 0x34.
        V.Value.u64 = Default.Number;
      } else if (V.Type == EFI_IFR_TYPE_STRING && Default.Type == EFI_IFR_TYPE_STRING) {
        for (char16_t C : Default.Text) {
          Bytes.push_back ((uint8_t) C);
          Bytes.push_back ((uint8_t) (C >> 8));
        }
      } else if (V.Type == EFI_IFR_TYPE_BUFFER && Default.Type == EFI_IFR_TYPE_BUFFER) {
        Bytes = Default.Bytes;
      } else {
        // A default of a kind that does not fit the question is ignored, and the current value
        // stays.
        continue;
      }
      if (V.Type == EFI_IFR_TYPE_STRING || V.Type == EFI_IFR_TYPE_BUFFER) {
        // Shorter defaults leave the rest zero; longer ones are cut to the
        // question's width.
        V.Buffer = Bytes.data ();
        V.BufferLen = (UINT16) (Bytes.size () < 0xFFFF ? Bytes.size () : 0xFFFF);
      }
      SetQuestionValue (Set, S, V);
    }
  }
}

// ---- display records ---------------------------------------------------------------------

Session *gActive;  // the session whose form the engine is showing

EFI_STATUS EFIAPI PasswordCheck (FORM_DISPLAY_ENGINE_FORM *FormData, FORM_DISPLAY_ENGINE_STATEMENT *Statement,
                                 EFI_STRING Password);

FORM_DISPLAY_ENGINE_STATEMENT *AddDisplay (DisplayRecords &R, FormSet &Set, const Statement &S,
                                           LIST_ENTRY *List) {
  auto D = std::make_unique<FORM_DISPLAY_ENGINE_STATEMENT> ();
  D->Signature = FORM_DISPLAY_ENGINE_STATEMENT_SIGNATURE;
  // Points into the form set's own bytes, which must not be replaced while the engine uses the
  // record. PasswordCheck also compares this address to find the question again.
  D->OpCode = (EFI_IFR_OP_HEADER *) &Set.Bytes[S.At];
  // An empty list is a head linked to itself, so the insertions below need no special case for the
  // first entry.
  D->NestStatementList.ForwardLink = D->NestStatementList.BackLink = &D->NestStatementList;
  D->OptionListHead.ForwardLink = D->OptionListHead.BackLink = &D->OptionListHead;
  auto Keep = std::make_unique<std::vector<uint8_t>> ();
  D->CurrentValue = QuestionValue (Set, S, *Keep, true);
  R.Buffers.push_back (std::move (Keep));
  if (Holds (Set, S, EFI_IFR_GRAY_OUT_IF_OP)) {
    D->Attribute |= HII_DISPLAY_GRAYOUT;
  }
  if ((S.Flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
    D->Attribute |= HII_DISPLAY_READONLY;
  }
  if (S.Op == EFI_IFR_PASSWORD_OP) {
    D->PasswordCheck = PasswordCheck;
  }
  for (size_t At : S.Options) {
    auto O = std::make_unique<DISPLAY_QUESTION_OPTION> ();
    O->Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
    O->OptionOpCode = (EFI_IFR_ONE_OF_OPTION *) &Set.Bytes[At];
    // Appends at the tail: the new node points to the head and the former last node, then both of
    // those are turned to it. The former last node must be updated before the head's BackLink is
    // overwritten.
    O->Link.ForwardLink = &D->OptionListHead;
    O->Link.BackLink = D->OptionListHead.BackLink;
    D->OptionListHead.BackLink->ForwardLink = &O->Link;
    D->OptionListHead.BackLink = &O->Link;
    R.Options.push_back (std::move (O));
  }
  D->DisplayLink.ForwardLink = List;
  D->DisplayLink.BackLink = List->BackLink;
  List->BackLink->ForwardLink = &D->DisplayLink;
  List->BackLink = &D->DisplayLink;
  R.Sources.push_back (&S);
  R.Statements.push_back (std::move (D));
  return R.Statements.back ().get ();
}

bool Shown (FormSet &Set, const Statement &S) {
  // Both kinds hide a statement; a gray-out condition does not and becomes a display attribute in
  // AddDisplay.
  return !Holds (Set, S, EFI_IFR_SUPPRESS_IF_OP) && !Holds (Set, S, EFI_IFR_DISABLE_IF_OP);
}

void BuildDisplay (Session &Se, Form &F, DisplayRecords &R, const EFI_SCREEN_DESCRIPTOR *Screen) {
  FormSet &Set = *Se.Set;
  FORM_DISPLAY_ENGINE_FORM &D = R.Form;
  for (LIST_ENTRY *L : {&D.StatementListHead, &D.StatementListOSF, &D.HotKeyListHead}) {
    L->ForwardLink = L->BackLink = L;
  }
  D.ScreenDimensions = (EFI_SCREEN_DESCRIPTOR *) Screen;
  D.FormSetGuid = Set.Guid;
  D.HiiHandle = Set.Handle;
  D.FormId = F.Id;
  D.FormTitle = F.Title;
  D.SettingChangedFlag = Set.Changed;
  D.BrowserStatus = Se.Status;
  // The form set opcode goes outside the form, for the engine's style scan.
  // Kept with the records: a nested SendForm builds records of its own.
  R.Extra.push_back (std::make_unique<Statement> ());
  R.Extra.back ()->At = Set.Begin;
  R.Extra.back ()->Op = EFI_IFR_FORM_SET_OP;
  AddDisplay (R, Set, *R.Extra.back (), &D.StatementListOSF);
  for (const Statement &S : F.Statements) {
    // Nested statements are added below under their subtitle, so listing them here would show them
    // twice. A hidden subtitle takes its nested statements with it.
    if (S.IsNested || !Shown (Set, S)) {
      continue;
    }
    FORM_DISPLAY_ENGINE_STATEMENT *Display = AddDisplay (R, Set, S, &D.StatementListHead);
    for (size_t Index : S.Nested) {
      if (Shown (Set, F.Statements[Index])) {
        AddDisplay (R, Set, F.Statements[Index], &Display->NestStatementList);
      }
    }
    // Matching by question id lets the selection survive from one round to the next although the
    // statements may have been rebuilt. Id 0 is excluded because all statements without a question
    // share it.
    if (&S == Se.Highlight || (Se.HighlightQuestion != 0 && S.QuestionId == Se.HighlightQuestion)) {
      D.HighLightedStatement = Display;
    }
  }
  // Runs after the statements so that a failed check takes over the highlight. The check is not a
  // Statement of the form, so one is made from its opcode; having no question id or conditions, it
  // yields a record without a value.
  if (Se.Status != 0 && Se.StatusStatement != SIZE_MAX) {
    R.Extra.push_back (std::make_unique<Statement> ());
    R.Extra.back ()->At = Se.StatusStatement;
    R.Extra.back ()->Op = Set.Bytes[Se.StatusStatement];
    D.HighLightedStatement = AddDisplay (R, Set, *R.Extra.back (), &D.StatementListOSF);
  }
  for (BrowserHotKey &K : CurrentBrowser ().HotKeys) {
    auto H = std::make_unique<FORM_HOT_KEY> ();
    H->Signature = FORM_HOT_KEY_SIGNATURE;
    // Key and help text are the browser's own entries, not copies.
    H->KeyData = &K.Key;
    H->Action = K.Action;
    H->DefaultId = K.DefaultId;
    H->HelpString = (EFI_STRING) K.Help.c_str ();
    H->Link.ForwardLink = &D.HotKeyListHead;
    H->Link.BackLink = D.HotKeyListHead.BackLink;
    D.HotKeyListHead.BackLink->ForwardLink = &H->Link;
    D.HotKeyListHead.BackLink = &H->Link;
    R.HotKeys.push_back (std::move (H));
  }
}

EFI_STATUS EFIAPI PasswordCheck (FORM_DISPLAY_ENGINE_FORM *FormData, FORM_DISPLAY_ENGINE_STATEMENT *Record,
                                 EFI_STRING Password) {
  if (gActive == nullptr || gActive->Set->Access == nullptr) {
    return EFI_UNSUPPORTED;
  }
  FormSet &Set = *gActive->Set;
  const Statement *S = nullptr;
  for (Form &F : Set.Forms) {
    for (Statement &Q : F.Statements) {
      // Compares addresses rather than question ids, since the record carries nothing but the
      // opcode pointer to lead back to the parsed statement.
      if ((const uint8_t *) Record->OpCode == &Set.Bytes[Q.At]) {
        S = &Q;
      }
    }
  }
  if (S == nullptr || (S->Flags & EFI_IFR_FLAG_CALLBACK) == 0) {
    return EFI_UNSUPPORTED;
  }
  EFI_HII_VALUE V{};
  V.Type = EFI_IFR_TYPE_STRING;
  EFI_STRING_ID Id = 0;
  if (Password != nullptr) {
    // The callback takes strings by id, so the typed text is put into a temporary string for the
    // length of the call. With no password given the id stays 0, and nothing is created or
    // cleared.
    Id = StoreString (Set.Handle, 0, std::u16string ((const char16_t *) Password));
  }
  V.Value.string = Id;
  EFI_STATUS Status = Call (*gActive, *S, EFI_BROWSER_ACTION_CHANGING, &V);
  if (Id != 0) {
    StoreString (Set.Handle, Id, u"");  // the password does not stay in the database
  }
  return Status;
}

// ---- applying the user's input ------------------------------------------------------------

const Statement *SourceOf (DisplayRecords &R, FORM_DISPLAY_ENGINE_STATEMENT *D) {
  for (size_t I = 0; I < R.Statements.size (); ++I) {
    if (R.Statements[I].get () == D) {
      return R.Sources[I];
    }
  }
  return nullptr;
}

// A value change: the inconsistent checks, then the callbacks.
void ChangeValue (Session &Se, const Statement &S, const EFI_HII_VALUE &New) {
  FormSet &Set = *Se.Set;
  std::vector<uint8_t> Keep;
  EFI_HII_VALUE Old = QuestionValue (Set, S, Keep);
  std::vector<uint8_t> OldBytes = Keep;
  bool WasChanged = Set.Changed;
  // The new value is stored before the checks because their expressions read the question through
  // the form set; testing first would judge the old value.
  SetQuestionValue (Set, S, New);
  for (const ErrorCheck &C : S.Checks) {
    if (C.Kind == EFI_IFR_INCONSISTENT_IF_OP && Evaluate (Set, C.Expr)) {
      if (Old.Buffer != nullptr) {
        Old.Buffer = OldBytes.data ();
      }
      SetQuestionValue (Set, S, Old);
      // SetQuestionValue marks the set as changed even while restoring, so the flag is put back to
      // what it was before the attempt.
      Set.Changed = WasChanged;
      Se.Status = BROWSER_INCONSISTENT_IF;
      Se.StatusStatement = C.OpAt;
      return;
    }
  }
  EFI_HII_VALUE Now = New;
  EFI_STATUS Status = Call (Se, S, EFI_BROWSER_ACTION_CHANGING, &Now);
  // The changing callback may veto: an error restores the old value, and the changed callback is
  // not made.
  if (Status != EFI_SUCCESS && Status != EFI_UNSUPPORTED) {
    if (Old.Buffer != nullptr) {
      Old.Buffer = OldBytes.data ();
    }
    SetQuestionValue (Set, S, Old);
    Set.Changed = WasChanged;
    return;
  }
  Call (Se, S, EFI_BROWSER_ACTION_CHANGED, &Now);
}

bool Submit (Session &Se) {
  FormSet &Set = *Se.Set;
  for (Form &F : Set.Forms) {
    for (Statement &S : F.Statements) {
      for (const ErrorCheck &C : S.Checks) {
        // All checks run before anything is written, so a failing one leaves every store as it
        // was. Checks on hidden questions are ignored, since the user could not correct those
        // values.
        if (C.Kind == EFI_IFR_NO_SUBMIT_IF_OP && Shown (Set, S) && Evaluate (Set, C.Expr)) {
          Se.Status = BROWSER_NO_SUBMIT_IF;
          Se.StatusStatement = C.OpAt;
          return false;
        }
      }
    }
  }
  if (!SubmitStores (Set)) {
    Se.Status = BROWSER_SUBMIT_FAIL;
    return false;
  }
  Set.Changed = false;
  // Raised only after the stores were accepted; until then the need for a reset stays pending in
  // the form set.
  if (Set.ResetOnSubmit) {
    CurrentBrowser ().ResetRequired = true;
    Set.ResetOnSubmit = false;
  }
  for (Form &F : Set.Forms) {
    // Callbacks run over a copy of the statements. They are told after the saved state is updated,
    // and each value passed is the one just submitted.
    std::vector<Statement> Copy = F.Statements;
    for (const Statement &S : Copy) {
      if (S.QuestionId != 0 && HasStorage (S.Op)) {
        Call (Se, S, EFI_BROWSER_ACTION_SUBMITTED, nullptr);
      }
    }
  }
  return true;
}

void Discard (FormSet &Set) {
  for (Store &S : Set.Stores) {
    S.Edit = S.Saved;
  }
  Set.Changed = false;
  Set.ResetOnSubmit = false;
}

void LeaveForm (Session &Se, FORM_DISPLAY_ENGINE_PROTOCOL *Engine) {
  // The close event is sent while the form is still on the stack, and the parent's open event
  // after the pop. Both may reload the form set.
  FormEvent (Se, Se.Stack.back (), EFI_BROWSER_ACTION_FORM_CLOSE);
  Se.Stack.pop_back ();
  if (!Se.Stack.empty ()) {
    FormEvent (Se, Se.Stack.back (), EFI_BROWSER_ACTION_FORM_OPEN);
    return;
  }
  if (Se.Set->Changed) {
    UINTN Choice = Engine->ConfirmDataChange ();
    if (Choice == BROWSER_ACTION_NONE) {
      // A placeholder that keeps the stack from being empty. ApplyInput replaces it with the id of
      // the form that was shown.
      Se.Stack.push_back (0);  // stays: the caller restores the form
      return;
    }
    if (Choice == BROWSER_ACTION_SUBMIT) {
      Submit (Se);
    } else {
      Discard (*Se.Set);
    }
  }
  Se.Leave = true;
}

// Acts on a callback's action request.
void ActOnRequest (Session &Se, FORM_DISPLAY_ENGINE_PROTOCOL *Engine) {
  EFI_BROWSER_ACTION_REQUEST Request = Se.Request;
  // Cleared before acting, because Submit makes callbacks that can raise a new request; clearing
  // afterwards would lose it.
  Se.Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      CurrentBrowser ().ResetRequired = true;
      Se.Leave = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      Submit (Se);
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      Se.Leave = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      if (Submit (Se)) {
        // With one form on the stack, exit means leaving the session; with two, the top is removed
        // and its parent is shown next. A failed submit stays on the form so that its status can
        // be displayed.
        Se.Leave = Se.Stack.size () <= 1;
        if (!Se.Leave) {
          Se.Stack.pop_back ();
        }
      }
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Discard (*Se.Set);
      Se.Leave = Se.Stack.size () <= 1;
      if (!Se.Leave) {
        Se.Stack.pop_back ();
      }
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      Submit (Se);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      Discard (*Se.Set);
      break;
    default:
      break;
  }
  (void) Engine;
}

void ApplyInput (Session &Se, DisplayRecords &R, const USER_INPUT &In, FORM_DISPLAY_ENGINE_PROTOCOL *Engine) {
  FormSet &Set = *Se.Set;
  const Statement *S = In.SelectedStatement != nullptr ? SourceOf (R, In.SelectedStatement) : nullptr;
  Se.Highlight = nullptr;
  Se.HighlightQuestion = S != nullptr ? S->QuestionId : 0;
  if (In.Action != 0) {
    // Actions are bits and may be combined, so their order matters: default together with submit
    // first loads the defaults and then writes them. A nonzero action returns without looking at
    // the selected statement's value.
    if ((In.Action & BROWSER_ACTION_DISCARD) != 0) {
      Discard (Set);
    }
    if ((In.Action & BROWSER_ACTION_DEFAULT) != 0) {
      ApplyDefaults (Set, In.DefaultId);
    }
    if ((In.Action & BROWSER_ACTION_SUBMIT) != 0) {
      Submit (Se);
    }
    if ((In.Action & BROWSER_ACTION_RESET) != 0) {
      CurrentBrowser ().ResetRequired = true;
    }
    if ((In.Action & BROWSER_ACTION_EXIT) != 0) {
      Se.Leave = true;
    }
    if ((In.Action & BROWSER_ACTION_FORM_EXIT) != 0) {
      LeaveForm (Se, Engine);
      if (!Se.Leave && Se.Stack.back () == 0) {
        Se.Stack.back () = R.Form.FormId;
      }
    }
    return;
  }
  if (S == nullptr) {
    return;
  }
  switch (S->Op) {
    case EFI_IFR_REF_OP: {
      Call (Se, *S, EFI_BROWSER_ACTION_CHANGING, nullptr);
      Call (Se, *S, EFI_BROWSER_ACTION_CHANGED, nullptr);
      // The form id occupies bytes 13 and 14, so 15 bytes are needed to read it. A form set GUID
      // starts at byte 17 after a 2-byte question id, and 17 + 16 = 33 bytes mark a reference to
      // another form set.
      size_t Length = Set.Bytes[S->At + 1] & 0x7F;
      uint16_t Target = Length >= 15 ? (uint16_t) Read (Set.Bytes, S->At + 13, 2) : 0;
      if (Length >= 33) {
        // Another form set: shown in a nested session of its own.
        EFI_GUID Guid;
        std::memcpy (&Guid, &Set.Bytes[S->At + 17], sizeof (Guid));
        for (EFI_HII_HANDLE H : Se.Handles) {
          FormSet Probe;
          std::string Why;
          if (FindFormSet (H, &Guid, Probe, Why)) {
            EFI_HII_HANDLE One = H;
            EFI_BROWSER_ACTION_REQUEST Ignored;
            // Runs the other form set to completion before returning. It has its own session and
            // records, so those of this session are still in place afterwards.
            CurrentBrowser ().Protocol.SendForm (&CurrentBrowser ().Protocol, &One, 1, &Guid, Target, nullptr,
                                                 &Ignored);
            break;
          }
        }
      } else if (Target != 0 && FindForm (Set, Target) != nullptr) {
        Se.Stack.push_back (Target);
        // This may reload the form set, after which S must not be read; the steps that follow work
        // with ids and the session alone.
        FormEvent (Se, Target, EFI_BROWSER_ACTION_FORM_OPEN);
        Se.HighlightQuestion = 0;
      } else if (Target != 0) {
        Se.Status = BROWSER_FORM_NOT_FOUND;
      }
      break;
    }
    case EFI_IFR_ACTION_OP:
      Call (Se, *S, EFI_BROWSER_ACTION_CHANGING, nullptr);
      Call (Se, *S, EFI_BROWSER_ACTION_CHANGED, nullptr);
      break;
    case EFI_IFR_RESET_BUTTON_OP:
      // The button's opcode names the default class to load, at byte 6 after prompt and help.
      ApplyDefaults (Set, (uint16_t) Read (Set.Bytes, S->At + 6, 2));
      break;
    default:
      if (HasStorage (S->Op)) {
        ChangeValue (Se, *S, In.InputValue);
      }
      break;
  }
  // The request goes first because a submit it asks for uses the values as parsed now. Reload
  // comes last since it ends the life of S and of the opcode pointers in the records.
  ActOnRequest (Se, Engine);
  Reload (Se);
}

// ---- protocol members -----------------------------------------------------------------------

FORM_DISPLAY_ENGINE_PROTOCOL *FindEngine () {
  void *Engine = nullptr;
  dxe::Current ().SystemTable.BootServices->LocateProtocol ((EFI_GUID *) &gFormDisplayEngineProtocolGuid, nullptr,
                                                            &Engine);
  return (FORM_DISPLAY_ENGINE_PROTOCOL *) Engine;
}

std::vector<uint8_t> DevicePathOf (EFI_HII_HANDLE Handle) {
  PackageList *List = Current ().Lookup (Handle);
  std::vector<uint8_t> Path;
  if (List == nullptr || List->Driver == nullptr) {
    return Path;
  }
  void *Interface = nullptr;
  if (dxe::Current ().SystemTable.BootServices->HandleProtocol (List->Driver, (EFI_GUID *) &gEfiDevicePathProtocolGuid,
                                                                &Interface) != EFI_SUCCESS) {
    return Path;
  }
  // Up to and including the end node, at most 4 KiB.
  const uint8_t *P = (const uint8_t *) Interface;
  for (size_t At = 0; At + 4 <= 4096;) {
    // Each node begins with type, subtype and a 2-byte length that includes these 4 bytes. A
    // smaller length is malformed, and 0 would keep the loop in place for good.
    size_t Length = P[At + 2] | (P[At + 3] << 8);
    if (Length < 4) {
      break;
    }
    Path.insert (Path.end (), P + At, P + At + Length);
    if (P[At] == 0x7F && P[At + 1] == 0xFF) {
      break;
    }
    At += Length;
  }
  return Path;
}

EFI_STATUS EFIAPI SendForm (const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handles, UINTN HandleCount,
                            EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *Screen,
                            EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  FormBrowser &Browser = CurrentBrowser ();
  if (Handles == nullptr || HandleCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  FORM_DISPLAY_ENGINE_PROTOCOL *Engine = FindEngine ();
  if (Engine == nullptr) {
    Browser.Rejections.push_back ("no display engine");
    return EFI_NOT_FOUND;
  }
  Session Se;
  Se.Handles.assign (Handles, Handles + HandleCount);
  Se.Set = std::make_unique<FormSet> ();
  std::string Why;
  bool Found = false;
  for (UINTN I = 0; I < HandleCount && !Found; ++I) {
    // Every attempt starts from an empty form set. The first handle that holds the wanted GUID
    // wins, or the first with any form set when no GUID is given.
    Se.Set = std::make_unique<FormSet> ();
    Found = FindFormSet (Handles[I], FormSetGuid, *Se.Set, Why);
  }
  if (!Found || !ParseFormSet (*Se.Set, Why) || Se.Set->Forms.empty ()) {
    Browser.Rejections.push_back (Why.empty () ? "form set without forms" : Why);
    return EFI_NOT_FOUND;
  }
  FormSet &Set = *Se.Set;
  PackageList *List = Current ().Lookup (Set.Handle);
  void *Access = nullptr;
  if (List != nullptr && List->Driver != nullptr) {
    dxe::Current ().SystemTable.BootServices->HandleProtocol (
        List->Driver, (EFI_GUID *) &gEfiHiiConfigAccessProtocolGuid, &Access);
  }
  // Stays null when the driver offers no config access, and Call then answers EFI_UNSUPPORTED for
  // every question.
  Set.Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *) Access;
  Set.DevicePath = DevicePathOf (Set.Handle);
  // Access and DevicePath are set by now; the path has to be known first because it is part of the
  // request each buffer store is read with.
  for (Store &S : Set.Stores) {
    LoadStore (Set, S);
  }
  // A form id that is 0 or unknown opens the first form of the set rather than failing.
  uint16_t First = FormId != 0 && FindForm (Set, FormId) != nullptr ? FormId : Set.Forms.front ().Id;
  Se.Stack.push_back (First);
  Browser.Sessions.push_back (&Se);
  Session *Outer = gActive;
  gActive = &Se;
  FormEvent (Se, First, EFI_BROWSER_ACTION_FORM_OPEN);
  ActOnRequest (Se, Engine);
  // The round limit ends the session even if the engine keeps returning without an exit.
  for (size_t Round = 0; !Se.Leave && !Se.Stack.empty () && Round < Browser.MaxRounds; ++Round) {
    Form *F = FindForm (Set, Se.Stack.back ());
    if (F == nullptr) {
      break;
    }
    // Questions flagged for callbacks ask the driver for their values.
    std::vector<Statement> Copy = F->Statements;
    for (const Statement &S : Copy) {
      // Only questions without a store are asked, since the others were filled by LoadStore. Call
      // itself drops those that lack the callback flag.
      if (S.QuestionId != 0 && HasStorage (S.Op) && S.VarStoreId == 0) {
        Call (Se, S, EFI_BROWSER_ACTION_RETRIEVE, nullptr);
      }
    }
    F = FindForm (Set, Se.Stack.back ());
    if (F == nullptr) {
      break;
    }
    DisplayRecords R;
    BuildDisplay (Se, *F, R, Screen);
    // The records already carry the status, so clearing it here shows each error for one round.
    // What ApplyInput sets next appears in the following round.
    Se.Status = 0;
    Se.StatusStatement = SIZE_MAX;
    USER_INPUT In{};
    ++Browser.Rounds;
    gActive = &Se;
    EFI_STATUS Status = Engine->FormDisplay (&R.Form, &In);
    if (Status != EFI_SUCCESS) {
      break;
    }
    if (R.Form.BrowserStatus != 0) {
      // The engine reported the status; the user's answer decides.
      if (In.Action == BROWSER_ACTION_DISCARD) {
        Discard (Set);
      }
      // This round only reported an error, so its input is not applied to any question; the loop
      // builds the form anew.
      continue;
    }
    ApplyInput (Se, R, In, Engine);
    // The browser owns the buffer the engine returned and frees it once ApplyInput has copied the
    // value.
    if (In.InputValue.Buffer != nullptr) {
      dxe::Current ().SystemTable.BootServices->FreePool (In.InputValue.Buffer);
    }
  }
  Engine->ExitDisplay ();
  gActive = Outer;
  Browser.Sessions.pop_back ();
  // Reports the browser-wide reset flag, not the last request made by a callback.
  if (ActionRequest != nullptr) {
    *ActionRequest = Browser.ResetRequired ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BrowserCallback (const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                   EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                   const CHAR16 *VariableName) {
  if (ResultsDataSize == nullptr || (!RetrieveData && ResultsData == nullptr) || gActive == nullptr) {
    return gActive == nullptr ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  FormSet &Set = *gActive->Set;
  Store *Found = nullptr;
  for (Store &S : Set.Stores) {
    bool GuidMatches = VariableGuid == nullptr || std::memcmp (&S.Guid, VariableGuid, sizeof (EFI_GUID)) == 0;
    std::u16string Name (S.Name.begin (), S.Name.end ());
    bool NameMatches = VariableName == nullptr || Name == (const char16_t *) VariableName;
    // Either search key may be null and then matches everything; with both null, the first loaded
    // store is used.
    if (GuidMatches && NameMatches && S.Loaded) {
      Found = &S;
      break;
    }
  }
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *R = &Current ().Routing;
  std::u16string Request = WholeStore (Set, *Found);
  if (RetrieveData) {
    EFI_STRING Config = nullptr, Progress = nullptr;
    EFI_STATUS Status = R->BlockToConfig (R, (EFI_STRING) Request.c_str (), Found->Edit.data (), Found->Edit.size (),
                                          &Config, &Progress);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    // The results without their header.
    std::u16string Whole ((const char16_t *) Config);
    FreeResult (Config);
    size_t Body = Whole.find (u"&OFFSET=");
    // Skipping one character drops the leading "&", so the text starts at "OFFSET=".
    std::u16string Text = Body == std::u16string::npos ? std::u16string () : Whole.substr (Body + 1);
    // Counts the terminator: 10 characters need 22 bytes. The needed size is reported both when
    // the buffer is too small and when none was given.
    UINTN Need = (Text.size () + 1) * sizeof (CHAR16);
    if (*ResultsDataSize < Need || ResultsData == nullptr) {
      *ResultsDataSize = Need;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy (ResultsData, Text.c_str (), Need);
    *ResultsDataSize = Need;
    return EFI_SUCCESS;
  }
  // The caller passes the body without a header, as the retrieve branch returns it, so the header
  // is put back before conversion.
  std::u16string Config = ConfigHeader (Set, *Found) + u"&" + std::u16string ((const char16_t *) ResultsData);
  UINTN Size = Found->Edit.size ();
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status = R->ConfigToBlock (R, (EFI_STRING) Config.c_str (), Found->Edit.data (), &Size, &Progress);
  // Rewriting the same values does not mark the form set as changed.
  if (Status == EFI_SUCCESS && Found->Edit != Found->Saved) {
    Set.Changed = true;
  }
  return Status;
}

EFI_STATUS EFIAPI RegisterHotKey (EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId, EFI_STRING HelpString) {
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<BrowserHotKey> &Keys = CurrentBrowser ().HotKeys;
  for (auto It = Keys.begin (); It != Keys.end (); ++It) {
    // A key is identified by scan code and character together. Registering it again updates the
    // entry in place, so a key occurs at most once in the list.
    if (It->Key.ScanCode == KeyData->ScanCode && It->Key.UnicodeChar == KeyData->UnicodeChar) {
      if (Action == BROWSER_ACTION_UNREGISTER) {
        // Erasing invalidates the iterator, hence the return right after it.
        Keys.erase (It);
        return EFI_SUCCESS;
      }
      It->Action = Action;
      It->DefaultId = DefaultId;
      It->Help = HelpString != nullptr ? std::u16string ((const char16_t *) HelpString) : u"";
      return EFI_SUCCESS;
    }
  }
  if (Action == BROWSER_ACTION_UNREGISTER) {
    return EFI_NOT_FOUND;
  }
  Keys.push_back ({*KeyData, Action, DefaultId, HelpString != nullptr ? (const char16_t *) HelpString : u""});
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsResetRequired () { return CurrentBrowser ().ResetRequired ? TRUE : FALSE; }

}  // namespace

bool BrowserHandlesOpCode (uint8_t OpCode) {
  if (IsIfrExpressionOp (OpCode)) {
    return true;
  }
  for (uint8_t Op : kHandled) {
    if (Op == OpCode) {
      return true;
    }
  }
  return false;
}

FormBrowser::FormBrowser () {
  // Filled by position, so the order must follow the member order of the protocol structures.
  Protocol = {SendForm, BrowserCallback};
  Extension = {RegisterHotKey, IsResetRequired};
}

FormBrowser &CurrentBrowser () {
  // Creates and installs the browser on first use. ResetBrowser must therefore not need an
  // existing one, and it assigns gBrowser before anything else.
  if (!gBrowser) {
    ResetBrowser ();
  }
  return *gBrowser;
}

void ResetBrowser () {
  gBrowser = std::make_unique<FormBrowser> ();
  // The active session belonged to the browser just replaced, so calls that depend on it are
  // refused until the next SendForm.
  gActive = nullptr;
  EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
  // The interfaces are members of the browser object, so it must stay alive while they are in use.
  // The arguments are pairs of GUID and interface, closed by a null.
  Bs->InstallMultipleProtocolInterfaces (&gBrowser->Handle, (EFI_GUID *) &gEfiFormBrowser2ProtocolGuid,
                                         &gBrowser->Protocol, (EFI_GUID *) &gFormBrowserExtension2ProtocolGuid,
                                         &gBrowser->Extension, nullptr);
}

}  // namespace hii
