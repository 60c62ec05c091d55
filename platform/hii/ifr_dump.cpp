// The IFR reader: one decoder per opcode, each checking its opcode's
// length before reading a field, and a walk that keeps scopes balanced.
#include "platform/hii/ifr_dump.h"

#include <cstdio>
#include <functional>
#include <map>

#include "base/byte_reader.h"

namespace hii {

namespace {

// The bytes of one opcode, read through a bounded reader over just them.
// Fields are read by their offset; a decoder checks the length first, and
// a read it got wrong past the opcode marks the view instead of reading on.
class Op {
 public:
  // The record is borrowed, not copied: decoders append their fields straight into the caller's
  // IfrOp, which must outlive this view.
  Op (BYTE_READER Opcode, IfrOp &Out) : Bytes (Opcode), Record (Out) {}
  size_t Length () const { return Bytes.Size (); }
  bool Overran () const { return Outside; }
  // Assembles a little-endian value a byte at a time, so 34 12 read with Width 2 gives 0x1234. At
  // counts from the opcode byte itself, which puts the first operand at 2. Width must be at most
  // 8, or the shift would go past the 64-bit result.
  uint64_t Read (size_t At, size_t Width) {
    BYTE_READER Field = Bytes.SubAt (At, Width);
    uint64_t Value = 0;
    for (size_t I = 0; I < Width; ++I) {
      Value |= uint64_t (Field.ReadU8 ()) << (8 * I);
    }
    // Sticky, so a later good read cannot hide an earlier one that fell outside; Disassemble asks
    // once, after the decoder has returned.
    Outside = Outside || Field.Failed ();
    return Value;
  }
  // The empty text marks a numeric field: Line prints Number in hex when Text is empty.
  void U8 (const char *Name, size_t At) { Record.Fields.push_back ({Name, Read (At, 1), ""}); }
  void U16 (const char *Name, size_t At) { Record.Fields.push_back ({Name, Read (At, 2), ""}); }
  void U32 (const char *Name, size_t At) { Record.Fields.push_back ({Name, Read (At, 4), ""}); }
  void U64 (const char *Name, size_t At) { Record.Fields.push_back ({Name, Read (At, 8), ""}); }
  // For values whose width is known only once the opcode's flags or type byte has been read.
  void Sized (const char *Name, size_t At, size_t Width) { Record.Fields.push_back ({Name, Read (At, Width), ""}); }
  // The first three groups are little-endian numbers and the last eight bytes keep their stored
  // order: 01 02 03 ... 10 (hex) prints as 04030201-0605-0807-090A-0B0C0D0E0F10. The casts to
  // unsigned match what %X expects from a variadic call.
  void Guid (const char *Name, size_t At) {
    unsigned Tail[8];
    unsigned Data1 = unsigned (Read (At, 4)), Data2 = unsigned (Read (At + 4, 2)), Data3 = unsigned (Read (At + 6, 2));
    for (size_t I = 0; I < 8; ++I) {
      Tail[I] = unsigned (Read (At + 8 + I, 1));
    }
    // The text takes 36 characters and a NUL.
    char Text[40];
    std::snprintf (Text, sizeof (Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Data1, Data2, Data3,
                   Tail[0], Tail[1], Tail[2], Tail[3], Tail[4], Tail[5], Tail[6], Tail[7]);
    Record.Fields.push_back ({Name, 0, Text});
  }
  // A NUL-terminated ASCII name that must end with the opcode.
  bool Name (const char *Field, size_t At) {
    BYTE_READER Text = Bytes.From (At);
    UINTN End = 0;
    // End is the distance to the first NUL, which must also be the last byte left. "AB" and its
    // NUL leave 3 bytes with End 2 and pass; a NUL in the middle, or bytes after it, fail. A lone
    // NUL is accepted as an empty name.
    if (Text.AtEnd () || !Text.Find (0, &End) || End + 1 != Text.Remaining ()) {
      return false;
    }
    Record.Fields.push_back ({Field, 0, std::string (reinterpret_cast<const char *> (Text.Take (End)), End)});
    return true;
  }
  // Joins the elements in decimal, as in "1,2,300", and keeps their count as the field's number.
  // An empty list has no text, so Line shows its count, 0x0. The caller must already have checked
  // that Count elements fit in the opcode.
  void List (const char *Field, size_t At, size_t Count, size_t Width) {
    std::string Text;
    for (size_t I = 0; I < Count; ++I) {
      Text += (I ? "," : "") + std::to_string (Read (At + I * Width, Width));
    }
    Record.Fields.push_back ({Field, Count, Text});
  }
  // Replaces the table's name in the record; error messages that Disassemble builds afterwards use
  // the new one too.
  void Rename (const char *Name) { Record.Name = Name; }

 private:
  BYTE_READER Bytes;
  IfrOp &Record;
  bool Outside = false;
};

// A decoder returns an empty string when the opcode is well formed.
using Decoder = std::function<std::string (Op &)>;

// Gives an empty string on a match, otherwise text such as "length 5, not 6", to which callers may
// add why that size was expected.
std::string Exactly (const Op &O, size_t Size) {
  return O.Length () == Size ? "" : "length " + std::to_string (O.Length ()) + ", not " + std::to_string (Size);
}

// Covers bytes 2 to 5, directly after the opcode header. It checks no length itself, so callers do
// that first.
void Statement (Op &O) {
  O.U16 ("Prompt", 2);
  O.U16 ("Help", 4);
}

// Covers bytes 2 to 12, so the opcode must hold at least 13 bytes. Whatever a particular question
// adds, such as its own flags, starts at 13.
void Question (Op &O) {
  Statement (O);
  O.U16 ("QuestionId", 6);
  O.U16 ("VarStoreId", 8);
  O.U16 ("VarOffset", 10);
  O.U8 ("QuestionFlags", 12);
}

// Value widths of the value types with a fixed width.
size_t TypeWidth (uint8_t Type, bool &Known) {
  // Indexed by the type byte. A width of 0 is a known type with no fixed-size value here, and the
  // 22-byte entry is wider than Read can return, so callers check its length but list no Value for
  // it.
  static const size_t kWidths[] = {1, 2, 4, 8, 1, 3, 4, 2, 0, 0, 2, 0, 22};
  // Known separates a type beyond the table from a listed type of width 0; both return 0.
  Known = Type < sizeof (kWidths) / sizeof (kWidths[0]);
  return Known ? kWidths[Type] : 0;
}

// Numeric and one-of: minimum, maximum and step in the width the flags'
// size bits give.
std::string Ranged (Op &O) {
  // The flags byte at 13 decides the expected length, so it has to be present before it is read.
  if (O.Length () < 14) {
    return "shorter than a question with flags";
  }
  // The low two bits select 1, 2, 4 or 8 bytes, for total lengths of 17, 20, 26 or 38. Flags 0x12
  // give 2, so each value takes 4 bytes: minimum at 14, maximum at 18, step at 22, length 26.
  size_t Width = size_t (1) << (O.Read (13, 1) & 3);
  if (std::string Bad = Exactly (O, 14 + 3 * Width); !Bad.empty ()) {
    return Bad + " for its value size";
  }
  Question (O);
  O.U8 ("Flags", 13);
  O.Sized ("Minimum", 14, Width);
  O.Sized ("Maximum", 14 + Width, Width);
  O.Sized ("Step", 14 + 2 * Width, Width);
  return "";
}

// For opcodes that are a header and nothing more. The scope bit is part of the header and is
// handled by Disassemble, so it does not matter here.
std::string Bare (Op &O) { return Exactly (O, 2); }

// Built on the first call and shared afterwards, so iterators from separate calls belong to the
// same map and can be compared. A code with no entry, such as 0x1F, makes Disassemble stop with
// UnknownOpcode. To add an opcode, give it a decoder that checks the length before it reads.
const std::map<uint8_t, std::pair<const char *, Decoder>> &Decoders () {
  static const std::map<uint8_t, std::pair<const char *, Decoder>> kTable = {
    {0x01, {"FORM", [] (Op &O) {
       if (auto Bad = Exactly (O, 6); !Bad.empty ()) return Bad;
       O.U16 ("FormId", 2);
       O.U16 ("Title", 4);
       // Spelled std::string () and not "" because every return in a lambda without a declared
       // return type must have the same type, and Bad is a std::string.
       return std::string ();
     }}},
    {0x02, {"SUBTITLE", [] (Op &O) {
       if (auto Bad = Exactly (O, 7); !Bad.empty ()) return Bad;
       Statement (O);
       O.U8 ("Flags", 6);
       return std::string ();
     }}},
    {0x03, {"TEXT", [] (Op &O) {
       if (auto Bad = Exactly (O, 8); !Bad.empty ()) return Bad;
       Statement (O);
       O.U16 ("TextTwo", 6);
       return std::string ();
     }}},
    {0x04, {"IMAGE", [] (Op &O) {
       if (auto Bad = Exactly (O, 4); !Bad.empty ()) return Bad;
       O.U16 ("ImageId", 2);
       return std::string ();
     }}},
    {0x05, {"ONE_OF", Ranged}},
    {0x06, {"CHECKBOX", [] (Op &O) {
       if (auto Bad = Exactly (O, 14); !Bad.empty ()) return Bad;
       Question (O);
       O.U8 ("Flags", 13);
       return std::string ();
     }}},
    {0x07, {"NUMERIC", Ranged}},
    {0x08, {"PASSWORD", [] (Op &O) {
       if (auto Bad = Exactly (O, 17); !Bad.empty ()) return Bad;
       Question (O);
       // Password sizes are 16 bits each, unlike the one-byte sizes of STRING.
       O.U16 ("MinSize", 13);
       O.U16 ("MaxSize", 15);
       return std::string ();
     }}},
    {0x09, {"ONE_OF_OPTION", [] (Op &O) {
       // Six bytes reach just past the type at offset 5, which has to be read before the full
       // length can be known.
       if (O.Length () < 6) return std::string ("shorter than an option without a value");
       bool Known;
       uint8_t Type = uint8_t (O.Read (5, 1));
       size_t Width = TypeWidth (Type, Known);
       if (!Known) return "unknown value type " + std::to_string (Type);
       // Buffers take what the opcode holds; the others their own width.
       if (Type != 0x0B) {
         // Type 1 has width 2 and so needs length 8; a known type of width 0 needs exactly 6.
         if (auto Bad = Exactly (O, 6 + Width); !Bad.empty ()) return Bad + " for value type " + std::to_string (Type);
       }
       O.U16 ("Option", 2);
       O.U8 ("Flags", 4);
       O.U8 ("Type", 5);
       // Buffers and the 22-byte type get no Value field, so Has ("Value") is false for them
       // although the opcode may carry data. A 3-byte value is shown as one 24-bit number.
       if (Width > 0 && Width <= 8) O.Sized ("Value", 6, Width);
       return std::string ();
     }}},
    {0x0A, {"SUPPRESS_IF", Bare}},
    {0x0B, {"LOCKED", Bare}},
    {0x0C, {"ACTION", [] (Op &O) {
       // The two trailing bytes are optional as a pair. In the short form QuestionConfig is left
       // out, not listed as zero.
       if (O.Length () != 13 && O.Length () != 15) return "length " + std::to_string (O.Length ()) + ", not 13 or 15";
       Question (O);
       if (O.Length () == 15) O.U16 ("QuestionConfig", 13);
       return std::string ();
     }}},
    {0x0D, {"RESET_BUTTON", [] (Op &O) {
       if (auto Bad = Exactly (O, 8); !Bad.empty ()) return Bad;
       Statement (O);
       O.U16 ("DefaultId", 6);
       return std::string ();
     }}},
    {0x0E, {"FORM_SET", [] (Op &O) {
       if (O.Length () < 23) return std::string ("shorter than a form set");
       // The low two bits count the class GUIDs, 0 to 3. With a count of 2 the opcode must be 23 +
       // 32 = 55 bytes long.
       size_t Count = O.Read (22, 1) & 3;
       if (auto Bad = Exactly (O, 23 + 16 * Count); !Bad.empty ()) return Bad + " for its class GUID count";
       O.Guid ("Guid", 2);
       O.U16 ("Title", 18);
       O.U16 ("Help", 20);
       O.U8 ("Flags", 22);
       for (size_t I = 0; I < Count; ++I) {
         // Three names are enough because the mask above keeps Count at 3 or less.
         static const char *kNames[] = {"ClassGuid0", "ClassGuid1", "ClassGuid2"};
         O.Guid (kNames[I], 23 + 16 * I);
       }
       return std::string ();
     }}},
    {0x0F, {"REF", [] (Op &O) {
       size_t L = O.Length ();
       // Each longer form keeps the shorter one's layout and appends to it, which is why the tests
       // below are cumulative. A length of 33 has the form id, question id and form set GUID but
       // no device path; 35 has all four.
       if (L != 13 && L != 15 && L != 17 && L != 33 && L != 35) return "length " + std::to_string (L) + " is no REF form";
       Question (O);
       if (L >= 15) O.U16 ("FormId", 13);
       if (L >= 17) O.U16 ("RefQuestionId", 15);
       if (L >= 33) O.Guid ("FormSetId", 17);
       if (L >= 35) O.U16 ("DevicePath", 33);
       return std::string ();
     }}},
    {0x10, {"NO_SUBMIT_IF", [] (Op &O) {
       if (auto Bad = Exactly (O, 4); !Bad.empty ()) return Bad;
       O.U16 ("Error", 2);
       return std::string ();
     }}},
    {0x11, {"INCONSISTENT_IF", [] (Op &O) {
       if (auto Bad = Exactly (O, 4); !Bad.empty ()) return Bad;
       O.U16 ("Error", 2);
       return std::string ();
     }}},
    {0x12, {"EQ_ID_VAL", [] (Op &O) {
       if (auto Bad = Exactly (O, 6); !Bad.empty ()) return Bad;
       O.U16 ("QuestionId", 2);
       O.U16 ("Value", 4);
       return std::string ();
     }}},
    {0x13, {"EQ_ID_ID", [] (Op &O) {
       if (auto Bad = Exactly (O, 6); !Bad.empty ()) return Bad;
       O.U16 ("QuestionId1", 2);
       O.U16 ("QuestionId2", 4);
       return std::string ();
     }}},
    {0x14, {"EQ_ID_VAL_LIST", [] (Op &O) {
       if (O.Length () < 6) return std::string ("shorter than a value list");
       // The count is 16 bits wide but an opcode length has only 7, so the check below refuses any
       // count above 60 (6 + 2 * 60 = 126). A count of 3 needs length 12.
       size_t Count = O.Read (4, 2);
       if (auto Bad = Exactly (O, 6 + 2 * Count); !Bad.empty ()) return Bad + " for its list length";
       O.U16 ("QuestionId", 2);
       O.List ("Values", 6, Count, 2);
       return std::string ();
     }}},
    {0x15, {"AND", Bare}},
    {0x16, {"OR", Bare}},
    {0x17, {"NOT", Bare}},
    {0x18, {"RULE", [] (Op &O) {
       if (auto Bad = Exactly (O, 3); !Bad.empty ()) return Bad;
       O.U8 ("RuleId", 2);
       return std::string ();
     }}},
    {0x19, {"GRAY_OUT_IF", Bare}},
    {0x1A, {"DATE", [] (Op &O) {
       if (auto Bad = Exactly (O, 14); !Bad.empty ()) return Bad;
       Question (O);
       O.U8 ("Flags", 13);
       return std::string ();
     }}},
    {0x1B, {"TIME", [] (Op &O) {
       if (auto Bad = Exactly (O, 14); !Bad.empty ()) return Bad;
       Question (O);
       O.U8 ("Flags", 13);
       return std::string ();
     }}},
    {0x1C, {"STRING", [] (Op &O) {
       if (auto Bad = Exactly (O, 16); !Bad.empty ()) return Bad;
       Question (O);
       // One byte each, so Flags follows at 15 and the opcode is 16 bytes long.
       O.U8 ("MinSize", 13);
       O.U8 ("MaxSize", 14);
       O.U8 ("Flags", 15);
       return std::string ();
     }}},
    {0x1D, {"REFRESH", [] (Op &O) {
       if (auto Bad = Exactly (O, 3); !Bad.empty ()) return Bad;
       O.U8 ("RefreshInterval", 2);
       return std::string ();
     }}},
    {0x1E, {"DISABLE_IF", Bare}},
    {0x20, {"TO_LOWER", Bare}},
    {0x21, {"TO_UPPER", Bare}},
    {0x22, {"MAP", Bare}},
    {0x23, {"ORDERED_LIST", [] (Op &O) {
       if (auto Bad = Exactly (O, 15); !Bad.empty ()) return Bad;
       Question (O);
       O.U8 ("MaxContainers", 13);
       O.U8 ("Flags", 14);
       return std::string ();
     }}},
    {0x24, {"VARSTORE", [] (Op &O) {
       // The fixed part is 22 bytes and even an empty name needs its NUL.
       if (O.Length () < 23) return std::string ("shorter than a store with a name");
       O.Guid ("Guid", 2);
       // The store id follows the GUID here, whereas VARSTORE_NAME_VALUE and VARSTORE_EFI put it
       // before theirs.
       O.U16 ("VarStoreId", 18);
       O.U16 ("Size", 20);
       // The fields above are already in the record if the name is refused; that does no harm,
       // since Disassemble drops a record whose decoder reports an error.
       return O.Name ("Name", 22) ? std::string () : std::string ("name does not end with the opcode");
     }}},
    {0x25, {"VARSTORE_NAME_VALUE", [] (Op &O) {
       if (auto Bad = Exactly (O, 20); !Bad.empty ()) return Bad;
       O.U16 ("VarStoreId", 2);
       O.Guid ("Guid", 4);
       return std::string ();
     }}},
    {0x26, {"VARSTORE_EFI", [] (Op &O) {
       // The fixed part is 26 bytes, then the name with at least its NUL.
       if (O.Length () < 27) return std::string ("shorter than an EFI store with a name");
       O.U16 ("VarStoreId", 2);
       O.Guid ("Guid", 4);
       O.U32 ("Attributes", 20);
       O.U16 ("Size", 24);
       return O.Name ("Name", 26) ? std::string () : std::string ("name does not end with the opcode");
     }}},
    {0x27, {"VARSTORE_DEVICE", [] (Op &O) {
       if (auto Bad = Exactly (O, 4); !Bad.empty ()) return Bad;
       O.U16 ("DevicePath", 2);
       return std::string ();
     }}},
    {0x28, {"VERSION", Bare}},
    {0x29, {"END", Bare}},
    {0x2A, {"MATCH", Bare}},
    {0x2B, {"GET", [] (Op &O) {
       if (auto Bad = Exactly (O, 7); !Bad.empty ()) return Bad;
       O.U16 ("VarStoreId", 2);
       O.U16 ("VarStoreInfo", 4);
       O.U8 ("VarStoreType", 6);
       return std::string ();
     }}},
    {0x2C, {"SET", [] (Op &O) {
       if (auto Bad = Exactly (O, 7); !Bad.empty ()) return Bad;
       O.U16 ("VarStoreId", 2);
       O.U16 ("VarStoreInfo", 4);
       O.U8 ("VarStoreType", 6);
       return std::string ();
     }}},
    {0x2D, {"READ", Bare}},
    {0x2E, {"WRITE", Bare}},
    {0x2F, {"EQUAL", Bare}},
    {0x30, {"NOT_EQUAL", Bare}},
    {0x31, {"GREATER_THAN", Bare}},
    {0x32, {"GREATER_EQUAL", Bare}},
    {0x33, {"LESS_THAN", Bare}},
    {0x34, {"LESS_EQUAL", Bare}},
    {0x35, {"BITWISE_AND", Bare}},
    {0x36, {"BITWISE_OR", Bare}},
    {0x37, {"BITWISE_NOT", Bare}},
    {0x38, {"SHIFT_LEFT", Bare}},
    {0x39, {"SHIFT_RIGHT", Bare}},
    {0x3A, {"ADD", Bare}},
    {0x3B, {"SUBTRACT", Bare}},
    {0x3C, {"MULTIPLY", Bare}},
    {0x3D, {"DIVIDE", Bare}},
    {0x3E, {"MODULO", Bare}},
    {0x3F, {"RULE_REF", [] (Op &O) {
       if (auto Bad = Exactly (O, 3); !Bad.empty ()) return Bad;
       O.U8 ("RuleId", 2);
       return std::string ();
     }}},
    {0x40, {"QUESTION_REF1", [] (Op &O) {
       if (auto Bad = Exactly (O, 4); !Bad.empty ()) return Bad;
       O.U16 ("QuestionId", 2);
       return std::string ();
     }}},
    {0x41, {"QUESTION_REF2", Bare}},
    {0x42, {"UINT8", [] (Op &O) {
       if (auto Bad = Exactly (O, 3); !Bad.empty ()) return Bad;
       O.U8 ("Value", 2);
       return std::string ();
     }}},
    {0x43, {"UINT16", [] (Op &O) {
       if (auto Bad = Exactly (O, 4); !Bad.empty ()) return Bad;
       O.U16 ("Value", 2);
       return std::string ();
     }}},
    {0x44, {"UINT32", [] (Op &O) {
       if (auto Bad = Exactly (O, 6); !Bad.empty ()) return Bad;
       O.U32 ("Value", 2);
       return std::string ();
     }}},
    {0x45, {"UINT64", [] (Op &O) {
       if (auto Bad = Exactly (O, 10); !Bad.empty ()) return Bad;
       O.U64 ("Value", 2);
       return std::string ();
     }}},
    {0x46, {"TRUE", Bare}},
    {0x47, {"FALSE", Bare}},
    {0x48, {"TO_UINT", Bare}},
    {0x49, {"TO_STRING", [] (Op &O) {
       if (auto Bad = Exactly (O, 3); !Bad.empty ()) return Bad;
       O.U8 ("Format", 2);
       return std::string ();
     }}},
    {0x4A, {"TO_BOOLEAN", Bare}},
    {0x4B, {"MID", Bare}},
    {0x4C, {"FIND", [] (Op &O) {
       if (auto Bad = Exactly (O, 3); !Bad.empty ()) return Bad;
       O.U8 ("Format", 2);
       return std::string ();
     }}},
    {0x4D, {"TOKEN", Bare}},
    {0x4E, {"STRING_REF1", [] (Op &O) {
       if (auto Bad = Exactly (O, 4); !Bad.empty ()) return Bad;
       O.U16 ("StringId", 2);
       return std::string ();
     }}},
    {0x4F, {"STRING_REF2", Bare}},
    {0x50, {"CONDITIONAL", Bare}},
    {0x51, {"QUESTION_REF3", [] (Op &O) {
       size_t L = O.Length ();
       // The bare form, the form with a device path, and the form with a device path and a GUID; a
       // GUID cannot come without the path before it.
       if (L != 2 && L != 4 && L != 20) return "length " + std::to_string (L) + " is no QUESTION_REF3 form";
       if (L >= 4) O.U16 ("DevicePath", 2);
       if (L == 20) O.Guid ("Guid", 4);
       return std::string ();
     }}},
    {0x52, {"ZERO", Bare}},
    {0x53, {"ONE", Bare}},
    {0x54, {"ONES", Bare}},
    {0x55, {"UNDEFINED", Bare}},
    {0x56, {"LENGTH", Bare}},
    {0x57, {"DUP", Bare}},
    {0x58, {"THIS", Bare}},
    {0x59, {"SPAN", [] (Op &O) {
       if (auto Bad = Exactly (O, 3); !Bad.empty ()) return Bad;
       O.U8 ("Flags", 2);
       return std::string ();
     }}},
    {0x5A, {"VALUE", Bare}},
    {0x5B, {"DEFAULT", [] (Op &O) {
       // Five bytes reach just past the type at offset 4.
       if (O.Length () < 5) return std::string ("shorter than a default without a value");
       bool Known;
       uint8_t Type = uint8_t (O.Read (4, 1));
       size_t Width = TypeWidth (Type, Known);
       if (!Known) return "unknown value type " + std::to_string (Type);
       // Without a value the default's scope holds a VALUE expression.
       if (O.Length () != 5 && Type != 0x0B) {
         // Type 0 with a value needs length 6. A known type of width 0 other than a buffer is
         // accepted only in the 5-byte form, as any extra byte fails here.
         if (auto Bad = Exactly (O, 5 + Width); !Bad.empty ()) return Bad + " for value type " + std::to_string (Type);
       }
       O.U16 ("DefaultId", 2);
       O.U8 ("Type", 4);
       // The length test keeps the 5-byte form from reading a value that is not there, which would
       // fail the listing as FieldOutside.
       if (O.Length () > 5 && Width > 0 && Width <= 8) O.Sized ("Value", 5, Width);
       return std::string ();
     }}},
    {0x5C, {"DEFAULTSTORE", [] (Op &O) {
       if (auto Bad = Exactly (O, 6); !Bad.empty ()) return Bad;
       O.U16 ("DefaultName", 2);
       O.U16 ("DefaultId", 4);
       return std::string ();
     }}},
    {0x5D, {"FORM_MAP", [] (Op &O) {
       // The first test also keeps the unsigned subtraction from wrapping. Each method takes 18
       // bytes, so lengths 4, 22 and 40 pass. The methods are checked for wholeness but not
       // listed.
       if (O.Length () < 4 || (O.Length () - 4) % 18 != 0) return std::string ("not a form id and whole methods");
       O.U16 ("FormId", 2);
       return std::string ();
     }}},
    {0x5E, {"CATENATE", Bare}},
    {0x5F, {"GUID", [] (Op &O) {
       if (O.Length () < 18) return std::string ("shorter than its GUID");
       O.Guid ("Guid", 2);
       static const uint8_t kLabel[16] = {0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41,
                                         0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE};
       bool IsExtension = true;
       for (size_t I = 0; I < 16; ++I) {
         // These reads stay inside the opcode because at least 18 bytes were required above.
         IsExtension = IsExtension && O.Read (2 + I, 1) == kLabel[I];
       }
       // The order of the tests matters: an 18-byte opcode has no byte 18, and reading it would
       // mark the view as overrun. Under this GUID a zero there selects the label layout; other
       // GUID opcodes list their GUID and nothing of their data.
       if (IsExtension && O.Length () >= 19 && O.Read (18, 1) == 0) {
         // Byte 18 plus a 16-bit number makes 21. The rename comes after this check, so a label of
         // the wrong length is reported under the name GUID.
         if (auto Bad = Exactly (O, 21); !Bad.empty ()) return Bad + " for a label";
         O.Rename ("GUID_LABEL");
         O.U16 ("Number", 19);
       }
       return std::string ();
     }}},
    {0x60, {"SECURITY", [] (Op &O) {
       if (auto Bad = Exactly (O, 18); !Bad.empty ()) return Bad;
       O.Guid ("Permissions", 2);
       return std::string ();
     }}},
    {0x61, {"MODAL_TAG", Bare}},
    {0x62, {"REFRESH_ID", [] (Op &O) {
       if (auto Bad = Exactly (O, 18); !Bad.empty ()) return Bad;
       O.Guid ("RefreshEventGroupId", 2);
       return std::string ();
     }}},
    {0x63, {"WARNING_IF", [] (Op &O) {
       if (auto Bad = Exactly (O, 5); !Bad.empty ()) return Bad;
       O.U16 ("Warning", 2);
       O.U8 ("TimeOut", 4);
       return std::string ();
     }}},
    {0x64, {"MATCH2", [] (Op &O) {
       if (auto Bad = Exactly (O, 18); !Bad.empty ()) return Bad;
       O.Guid ("SyntaxType", 2);
       return std::string ();
     }}},
  };
  return kTable;
}

std::string Hex (size_t Value) {
  char Text[24];
  std::snprintf (Text, sizeof (Text), "0x%zX", Value);
  return Text;
}

// Takes the listing by value and returns it with its operations intact, so a caller still sees
// what was decoded before the error. Offset is relative to whatever the caller was reading.
IfrListing Fail (IfrListing Listing, IfrRefusal Why, size_t Offset, const std::string &Detail) {
  Listing.Ok = false;
  Listing.Reason = Why;
  Listing.Error = "at offset " + Hex (Offset) + ": " + Detail;
  return Listing;
}

}  // namespace

// Tells an absent field from one that holds zero, which Get cannot do.
bool IfrOp::Has (const std::string &Field) const {
  for (const IfrField &F : Fields) {
    if (F.Name == Field) return true;
  }
  return false;
}

// Gives the first field of that name, or 0 if there is none. GUID and name fields also give 0, and
// a list gives its element count.
uint64_t IfrOp::Get (const std::string &Field) const {
  for (const IfrField &F : Fields) {
    if (F.Name == Field) return F.Number;
  }
  return 0;
}

// Empty for numeric fields as well as for missing ones.
std::string IfrOp::GetText (const std::string &Field) const {
  for (const IfrField &F : Fields) {
    if (F.Name == Field) return F.Text;
  }
  return "";
}

// Two spaces per depth, then name, length, scope mark and fields. A FORM at depth 1 reads "  FORM
// len=6 scope FormId=0x1 Title=0x2". A field with empty text, such as an empty store name, falls
// back to its number and shows 0x0.
std::string IfrOp::Line () const {
  std::string Out (size_t (2 * Depth), ' ');
  Out += Name + " len=" + std::to_string (Length) + (Scope ? " scope" : "");
  for (const IfrField &F : Fields) {
    Out += " " + F.Name + "=" + (F.Text.empty () ? Hex (F.Number) : F.Text);
  }
  return Out;
}

std::string IfrListing::Text () const {
  std::string Out;
  for (const IfrOp &Op : Ops) {
    Out += Op.Line () + "\n";
  }
  // The operations before the failure stay in the output, so the error line comes directly after
  // the last good opcode.
  if (!Ok) {
    Out += "error " + Error + "\n";
  }
  return Out;
}

const char *IfrRefusalText (IfrRefusal Why) {
  // There is no default label, which lets compiler switch warnings point out a new refusal without
  // text; the return after the switch catches values outside the enumeration.
  switch (Why) {
    case IfrRefusal::None: return "none";
    case IfrRefusal::HeaderCut: return "opcode header cut";
    case IfrRefusal::OpcodeLength: return "opcode length";
    case IfrRefusal::UnknownOpcode: return "unknown opcode";
    case IfrRefusal::EndWithoutScope: return "END without a scope";
    case IfrRefusal::BadLayout: return "opcode layout";
    case IfrRefusal::FieldOutside: return "field outside its opcode";
    case IfrRefusal::ScopeOpen: return "scope left open";
    case IfrRefusal::PackageHeader: return "package header";
    case IfrRefusal::NotForms: return "not a forms package";
    case IfrRefusal::PackageLength: return "package length";
    case IfrRefusal::ListLength: return "package list length";
    case IfrRefusal::ListUnended: return "no end package";
  }
  return "unknown";
}

namespace {

// Walks the opcodes in order and stops at the first one it cannot accept, returning those before
// it. Offsets are relative to the start of Opcodes. An empty stream is a valid listing with no
// operations.
IfrListing Disassemble (BYTE_READER Opcodes) {
  IfrListing Listing;
  int Depth = 0;
  while (!Opcodes.AtEnd ()) {
    size_t At = Opcodes.Offset ();
    // Looks at the two header bytes without consuming them; the Sub call below then takes the
    // whole opcode, header included, so that decoder offsets count from its first byte.
    BYTE_READER Header = Opcodes.SubAt (At, 2);
    if (Header.Failed ()) {
      return Fail (Listing, IfrRefusal::HeaderCut, At, "one byte left, no room for an opcode header");
    }
    uint8_t Code = Header.ReadU8 ();
    uint8_t LengthByte = Header.ReadU8 ();
    // The length byte holds the length in its low seven bits and the scope flag in the top one:
    // 0x8E is length 14 with a scope.
    size_t Length = LengthByte & 0x7F;
    bool Scope = (LengthByte & 0x80) != 0;
    // This check also guarantees progress, since a length of 0 would decode the same spot forever.
    if (Length < 2) {
      return Fail (Listing, IfrRefusal::OpcodeLength, At,
                   "opcode length " + std::to_string (Length) + " is shorter than its header");
    }
    BYTE_READER Bytes = Opcodes.Sub (Length);
    if (Bytes.Failed ()) {
      return Fail (Listing, IfrRefusal::OpcodeLength, At,
                   "opcode of length " + std::to_string (Length) + " runs past the end");
    }
    auto Found = Decoders ().find (Code);
    // The length would allow skipping an unknown opcode, but the walk refuses it instead, so a
    // complete listing has every opcode decoded.
    if (Found == Decoders ().end ()) {
      return Fail (Listing, IfrRefusal::UnknownOpcode, At, "unknown opcode " + Hex (Code));
    }
    IfrOp Record;
    Record.Code = Code;
    Record.Name = Found->second.first;
    Record.Offset = At;
    Record.Length = Length;
    Record.Scope = Scope;
    // END closes its scope before its depth is recorded, so it lines up with the opener: opener at
    // depth 0, contents at 1, END at 0. Refusing it at depth 0 keeps Depth from going negative.
    if (Code == 0x29) {
      if (Depth == 0) {
        return Fail (Listing, IfrRefusal::EndWithoutScope, At, "END without an open scope");
      }
      --Depth;
    }
    Record.Depth = Depth;
    // View writes into Record by reference, so Record may be moved into the listing only after the
    // decoder and the overrun check are done.
    Op View (Bytes, Record);
    if (std::string Bad = Found->second.second (View); !Bad.empty ()) {
      return Fail (Listing, IfrRefusal::BadLayout, At, Record.Name + " " + Bad);
    }
    // A decoder that read past the length it checked is this reader's own
    // fault; it fails the listing rather than show a field that is not there.
    if (View.Overran ()) {
      return Fail (Listing, IfrRefusal::FieldOutside, At, Record.Name + " read a field past its opcode");
    }
    // Raised after this record took its depth, so the opener itself stays at the outer level and
    // the change applies from the next opcode on.
    if (Scope) {
      ++Depth;
    }
    Listing.Ops.push_back (std::move (Record));
  }
  // Every opcode was well formed at this point, but the stream ended with fewer ENDs than opened
  // scopes.
  if (Depth != 0) {
    return Fail (Listing, IfrRefusal::ScopeOpen, Opcodes.Offset (), std::to_string (Depth) + " scope(s) left open");
  }
  Listing.Ok = true;
  return Listing;
}

// A package header: a 24-bit length and a type.
struct PackageHeader {
  size_t Length = 0;
  uint8_t Type = 0;
};

// The low length byte comes first, then the upper 16 bits: 2A 01 00 02 gives length 0x12A (298)
// and type 2. Callers make sure that four bytes are there.
PackageHeader ReadPackageHeader (BYTE_READER Header) {
  PackageHeader Out;
  Out.Length = Header.ReadU8 ();
  Out.Length |= size_t (Header.ReadLe16 ()) << 8;
  Out.Type = Header.ReadU8 ();
  return Out;
}

IfrListing FormsPackage (BYTE_READER Package) {
  if (!Package.Has (4)) {
    return Fail (IfrListing (), IfrRefusal::PackageHeader, 0, "no room for a package header");
  }
  PackageHeader Header = ReadPackageHeader (Package.Sub (4));
  // The type is checked before the length, so a package of another type is reported as NotForms
  // even if its length is wrong too.
  if (Header.Type != 0x02) {
    return Fail (IfrListing (), IfrRefusal::NotForms, 0, "package type " + Hex (Header.Type) + " is not forms");
  }
  // The length must match exactly: spare bytes after the package are refused just like a package
  // that is cut short.
  if (Header.Length != Package.Size ()) {
    return Fail (IfrListing (), IfrRefusal::PackageLength, 0,
                 "package length " + std::to_string (Header.Length) + " for " + std::to_string (Package.Size ()) +
                   " bytes");
  }
  // The opcode reader starts after the header, so operation offsets count from the first opcode
  // and not from the package.
  return Disassemble (Package.Rest ());
}

}  // namespace

// Takes bare opcodes with no package header around them.
IfrListing DisassembleIfr (const uint8_t *Data, size_t Size) { return Disassemble (BYTE_READER (Data, Size)); }

IfrListing DisassembleFormsPackage (const uint8_t *Data, size_t Size) {
  return FormsPackage (BYTE_READER (Data, Size));
}

// Walks the list package by package, decodes each forms package and gathers the operations in one
// listing, with offsets from the start of the list. Other packages are stepped over by their
// length. A list without forms packages succeeds with no operations.
IfrListing DisassemblePackageList (const uint8_t *Data, size_t Size) {
  IfrListing All;
  BYTE_READER Whole (Data, Size);
  // A 16-byte GUID, a 4-byte length and a 4-byte end package make 24.
  if (Size < 24) {
    return Fail (All, IfrRefusal::ListLength, 0, "shorter than a list header and an end package");
  }
  size_t Declared = Whole.SubAt (16, 4).ReadLe32 ();
  // The declared length may be smaller than Size, and the bytes after it are then ignored. The
  // lower bound also keeps Declared - 20 from wrapping.
  if (Declared > Size || Declared < 24) {
    return Fail (All, IfrRefusal::ListLength, 16,
                 "list length " + std::to_string (Declared) + " for " + std::to_string (Size) + " bytes");
  }
  // Bounded by the declared length and not by Size, so a package cannot reach into bytes that
  // follow the list.
  BYTE_READER List = Whole.SubAt (20, Declared - 20);
  for (;;) {
    // List starts after the 20-byte header, so 20 is added back to get an offset within the whole
    // list.
    size_t At = 20 + List.Offset ();
    if (!List.Has (4)) {
      return Fail (All, IfrRefusal::ListUnended, At, "no end package");
    }
    PackageHeader Header = ReadPackageHeader (List.SubAt (List.Offset (), 4));
    // A length below 4 could not cover its own header, and 0 would keep the loop on the same
    // package.
    if (Header.Length < 4 || !List.Has (Header.Length)) {
      return Fail (All, IfrRefusal::PackageLength, At, "package length " + std::to_string (Header.Length));
    }
    BYTE_READER Package = List.Sub (Header.Length);
    // The end package is the one way to succeed. Anything between it and the declared end of the
    // list is not looked at.
    if (Header.Type == 0xDF) {
      All.Ok = true;
      return All;
    }
    if (Header.Type == 0x02) {
      // Type and length already agree with the header here, so a failure comes from the opcodes
      // themselves.
      IfrListing One = FormsPackage (Package);
      for (IfrOp &Op : One.Ops) {
        // Opcode offsets start after the package's 4-byte header: an opcode at 6 in a package at
        // 20 ends up at 30.
        Op.Offset += At + 4;
        All.Ops.push_back (std::move (Op));
      }
      // Tested after the move above, so the operations decoded before the failure are kept. The
      // nested message still counts from the package's first opcode, which is why the package's
      // own offset is put in front of it.
      if (!One.Ok) {
        All.Reason = One.Reason;
        All.Error = "package at " + Hex (At) + ": " + One.Error;
        return All;
      }
    }
  }
}

}  // namespace hii
