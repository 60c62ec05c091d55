// dmpstore: shows, deletes, saves or loads the UEFI variables that match a
// name pattern and a vendor GUID.
//
// The save file is a headerless run of records {NameSize, DataSize, Name,
// VendorGuid, Attributes, Data, Crc32}, little-endian, the CRC-32 covering
// everything before it in the record.  A file given to "-l" is outside
// input: every size is checked against the bytes the file holds before
// anything is allocated from it, and a file with any bad record sets no
// variable at all.
#include "base/byte_reader.h"
#include "shell/debug/debug1/debug1.h"
#include "shell/debug/debug1/readers.h"
#include "shell/debug/debug1/variables.h"

namespace {

constexpr EFI_STRING_ID STR_DMPSTORE_SAVE = 766;
constexpr EFI_STRING_ID STR_DMPSTORE_LOAD = 767;
constexpr EFI_STRING_ID STR_DMPSTORE_LOAD_GEN_FAIL = 768;
constexpr EFI_STRING_ID STR_DMPSTORE_LOAD_BAD_FILE = 769;
constexpr EFI_STRING_ID STR_DMPSTORE_HEADER_LINE = 770;
constexpr EFI_STRING_ID STR_DMPSTORE_HEADER_LINE2 = 771;
constexpr EFI_STRING_ID STR_DMPSTORE_DELETE_LINE = 772;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_NOT_FOUND = 773;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_SFO = 774;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_NOT_FOUND_GN = 775;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_SFO_GN = 776;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_NOT_FOUND_N = 777;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_SFO_N = 778;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_NOT_FOUND_G = 779;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_SFO_G = 780;
constexpr EFI_STRING_ID STR_DMPSTORE_VAR_SFO_ALL = 781;

// The options -l, -s and -guid take a value; the other three stand alone. The NULL row ends the
// table, so a new option goes above it. DmpStoreRun looks the options up by these same spellings.
const ParamItem kDmpStoreParams[] = {
  {u"-d", ParamFlag}, {u"-l", ParamValue},   {u"-s", ParamValue}, {u"-all", ParamFlag},
  {u"-guid", ParamValue}, {u"-sfo", ParamFlag}, {NULL, ParamKindEnd},
};

// DmpStoreRun picks one of these. Display, Delete and Save go through ProcessVariableChain, which
// asks the firmware for the variables; Load goes through LoadVariablesFromFile, which takes them
// from the file.
enum class DMP_ACTION : UINT8 { Display, Delete, Save, Load };

// Why a save file was refused.
enum class LOAD_REFUSAL : UINT8 {
  None,
  ShortHeader,    // fewer than 8 bytes left for the two sizes
  SizesPastEnd,   // NameSize + DataSize + 32 runs past the file
  BadNameSize,    // odd, or too small for one character and its NUL
  NameNotEnded,   // no NUL as the last character, or one before it
  BadCrc,
};

// Returns char text, not CHAR16, because the parser's DEBUG line prints it with %a. None has no
// case of its own and falls to the default.
const char *RefusalText (LOAD_REFUSAL Why) {
  switch (Why) {
    case LOAD_REFUSAL::ShortHeader: return "record header cut short";
    case LOAD_REFUSAL::SizesPastEnd: return "record sizes run past the end of the file";
    case LOAD_REFUSAL::BadNameSize: return "name size odd or below 4 bytes";
    case LOAD_REFUSAL::NameNotEnded: return "name not ended by its only NUL";
    case LOAD_REFUSAL::BadCrc: return "CRC-32 mismatch";
    default: return "none";
  }
}

#pragma pack(push, 1)
// Packed because SaveRecordAppend copies it as raw bytes to the front of a record, where the
// parser expects two 32-bit sizes in exactly 8 bytes.
struct VARIABLE_DUMP_HEAD {
  UINT32 NameSize;
  UINT32 DataSize;
};
#pragma pack(pop)
static_assert (sizeof (VARIABLE_DUMP_HEAD) == 8);

// Stored by the parser and asserted in DmpStoreLoadedFree, so that a list node which is not the
// Link of a LOADED_VARIABLE shows up before its memory is freed.
constexpr UINT32 kLoadedSignature = SIGNATURE_32 ('_', 'd', 's', 's');

// One record read from a save file: a 64-byte head, then the name and data.
struct LOADED_VARIABLE {
  UINT32 Signature;
  // Points just behind the 64-byte head, inside the entry's own allocation; Data points behind the
  // name in the same block. One PoolFree of the entry therefore releases name and data too.
  CHAR16 *Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT32 DataSize;
  UINT8 *Data;
  LIST_NODE Link;
};
// The parser puts the name at offset 64, so a larger struct would have its last fields
// overwritten. With 8-byte pointers and a two-pointer Link the fields already fill the 64 bytes; a
// new field needs a larger figure here and in the parser's allocation and offsets.
static_assert (sizeof (LOADED_VARIABLE) <= 64);

// One variable as the enumeration named it. Name is a separate pool copy, released by
// VariableNamesFree.
struct VARIABLE_NAME {
  CHAR16 *Name;
  EFI_GUID Guid;
};

// The request and the progress of one run, shared by the walk and the load. DmpStoreRun fills in
// filter and action; the handlers set Found and grow Saved. Pattern and Guid are borrowed
// pointers, while Saved is pool memory that DmpStoreRun frees at the end.
struct WALK {
  // NULL matches every name.
  const CHAR16 *Pattern;
  const EFI_GUID *Guid;  // NULL: every GUID
  DMP_ACTION Action;
  BOOLEAN Sfo;
  // Set at the first match, before the variable is read or set, so a match whose handling fails
  // still counts as found.
  BOOLEAN Found;
  // The records of a save, written once the walk has succeeded.
  UINT8 *Saved;
  // Bytes of finished records in Saved, which is also the offset where the next record goes.
  UINTN SavedSize;
};

EFI_UNICODE_COLLATION_PROTOCOL *Collation () {
  if (CommandLibCollation () == NULL) {
    (VOID) CommandLibInit ();  // without a collation every pattern then fails to match
  }
  return CommandLibCollation ();
}

// Both filters must agree. The cheaper GUID comparison comes first, and a missing pattern matches
// without needing a collation at all.
BOOLEAN Matches (const WALK &W, const CHAR16 *Name, const EFI_GUID *Guid) {
  if (W.Guid != NULL && !CompareGuid (W.Guid, Guid)) {
    return FALSE;
  }
  if (W.Pattern == NULL) {
    return TRUE;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *C = Collation ();
  // MetaiMatch ignores case and understands wildcards. The casts drop const only because the
  // protocol's prototype takes plain CHAR16 pointers.
  return C != NULL && C->MetaiMatch (C, (CHAR16 *) Name, (CHAR16 *) W.Pattern);
}

// Call it with a failure status: it has no success case, and whatever is not one of the two named
// errors becomes SHELL_NOT_READY.
SHELL_STATUS MapStatus (EFI_STATUS Status) {
  return Status == EFI_DEVICE_ERROR ? SHELL_DEVICE_ERROR
         : Status == EFI_SECURITY_VIOLATION ? SHELL_SECURITY_VIOLATION
                                            : SHELL_NOT_READY;
}

// Every variable's name and GUID in enumeration order.  EFI_SUCCESS at the
// end of the list; another status (the list so far kept) when the
// enumeration failed.
EFI_STATUS VariableNamesList (VARIABLE_NAME **List, UINTN *Count) {
  *List = NULL;
  *Count = 0;
  UINTN Capacity = 0;
  // Room for 128 characters to start with; the loop enlarges it when the firmware asks for more.
  UINTN NameBytes = 256;
  // The zero fill matters: GetNextVariableName starts from the beginning when it is handed an
  // empty name.
  CHAR16 *Name = (CHAR16 *) PoolAllocZeroed (NameBytes);
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GUID Guid{};
  EFI_STATUS Status;
  for (;;) {
    // Size is both input and output. The firmware overwrites it with the length of the name it
    // found, so it is set back to the full capacity before the next call.
    UINTN Size = NameBytes;
    Status = gRT->GetNextVariableName (&Size, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The buffer's content has to survive the growth, since the name in it tells the firmware
      // where to continue. The call is then repeated with the same name, and its status goes
      // through the tests below.
      CHAR16 *Bigger = (CHAR16 *) PoolRealloc (NameBytes, Size, Name);
      if (Bigger == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Name = Bigger;
      NameBytes = Size;
      Status = gRT->GetNextVariableName (&Size, Name, &Guid);
    }
    // This is how the firmware says that the previous name was the last one, so it counts as
    // success.
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
      break;
    }
    if (EFI_ERROR (Status)) {
      break;
    }
    if (*Count == Capacity) {
      // Capacity runs 32, 64, 128 and so on. On the first round the old size is 0 and *List is
      // NULL, so the reallocation is a plain allocation.
      UINTN NewCapacity = Capacity == 0 ? 32 : Capacity * 2;
      auto *Grown = (VARIABLE_NAME *) PoolRealloc (Capacity * sizeof (VARIABLE_NAME),
                                                  NewCapacity * sizeof (VARIABLE_NAME), *List);
      if (Grown == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      *List = Grown;
      Capacity = NewCapacity;
    }
    // The next call overwrites Name, so the list needs its own copy. Count is raised only after
    // the copy exists, which keeps the entries below Count valid when memory runs out.
    CHAR16 *Copy = (CHAR16 *) PoolAllocCopy (StrSize (Name), Name);
    if (Copy == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    (*List)[*Count].Name = Copy;
    (*List)[*Count].Guid = Guid;
    (*Count)++;
  }
  PoolFree (Name);
  return Status;
}

// Accepts the result of an enumeration that failed early: with Count 0 and a NULL List it does
// nothing.
VOID VariableNamesFree (VARIABLE_NAME *List, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    PoolFree (List[Index].Name);
  }
  if (List != NULL) {
    PoolFree (List);
  }
}

// Appends one save record to the walk's buffer.
EFI_STATUS SaveRecordAppend (WALK &W, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                             const VOID *Data, UINTN DataSize) {
  UINTN NameSize = StrSize (Name);
  // StrSize counts the NUL, and 32 is the fixed part: 8 for the head, 16 for the GUID, 4 for the
  // attributes and 4 for the CRC. "Boot" with 3 data bytes gives 10 + 3 + 32 = 45.
  UINTN RecordSize = NameSize + DataSize + 32;
  // W.Saved is replaced only after the reallocation succeeded, so after a failure DmpStoreRun
  // still holds the earlier buffer and frees it.
  UINT8 *Grown = (UINT8 *) PoolRealloc (W.SavedSize, W.SavedSize + RecordSize, W.Saved);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  W.Saved = Grown;
  // Computed from the new address, because the reallocation may have moved the buffer.
  UINT8 *Record = Grown + W.SavedSize;
  VARIABLE_DUMP_HEAD Head = {(UINT32) NameSize, (UINT32) DataSize};
  UINT8 *Cursor = Record;
  // The fields go in by MemCopy because records are not padded: after a 45-byte record the next
  // one starts at an odd offset.
  MemCopy (Cursor, &Head, sizeof Head);
  Cursor += sizeof Head;
  MemCopy (Cursor, Name, NameSize);
  Cursor += NameSize;
  MemCopy (Cursor, Guid, sizeof (EFI_GUID));
  Cursor += sizeof (EFI_GUID);
  MemCopy (Cursor, &Attributes, sizeof Attributes);
  Cursor += sizeof Attributes;
  // A variable without data may come with a NULL Data pointer.
  if (DataSize != 0) {
    MemCopy (Cursor, Data, DataSize);
  }
  Cursor += DataSize;
  UINT32 Crc = 0;
  // The checksum takes in the record up to its own last 4 bytes, where Cursor now stands; for the
  // 45-byte record that is the first 41 bytes.
  gBS->CalculateCrc32 (Record, RecordSize - 4, &Crc);
  MemCopy (Cursor, &Crc, sizeof Crc);
  W.SavedSize += RecordSize;
  return EFI_SUCCESS;
}

VOID DisplayVariable (const WALK &W, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, const UINT8 *Data,
                      UINTN Size) {
  // The text may be NULL, in which case an empty string is printed; what was allocated is freed at
  // the end of the function.
  CHAR16 *AttributeText = VariableAttributeText (Attributes);
  const CHAR16 *Attr = AttributeText != NULL ? AttributeText : u"";
  if (W.Sfo) {
    // Two digits for each byte plus the NUL, which the zero fill supplies. The bytes 1F A0 become
    // "1fa0" in a buffer of 5 characters.
    CHAR16 *Hex = (CHAR16 *) PoolAllocZeroed ((Size * 2 + 1) * sizeof (CHAR16));
    if (Hex != NULL) {
      const CHAR16 *Digits = u"0123456789abcdef";
      for (UINTN Index = 0; Index < Size; Index++) {
        Hex[2 * Index] = Digits[Data[Index] >> 4];
        Hex[2 * Index + 1] = Digits[Data[Index] & 0xF];
      }
      DEBUG1_PRINT (STR_DMPSTORE_VAR_SFO_ALL, Name, Guid, Attributes, Size, Hex);
      PoolFree (Hex);
    }
  } else {
    const CHAR16 *GuidName = NULL;
    if (gEfiShellProtocol->GetGuidName != NULL && !EFI_ERROR (gEfiShellProtocol->GetGuidName (Guid, &GuidName)) &&
        GuidName != NULL) {
      DEBUG1_PRINT (STR_DMPSTORE_HEADER_LINE2, Attr, GuidName, Name, Size);
    } else {
      DEBUG1_PRINT (STR_DMPSTORE_HEADER_LINE, Attr, Guid, Name, Size);
    }
    PrintHexDump (2, 0, Size, Data);
  }
  if (AttributeText != NULL) {
    PoolFree (AttributeText);
  }
}

// One variable of the walk.  EFI_SUCCESS, or the status of what failed.
EFI_STATUS ProcessOne (WALK &W, const VARIABLE_NAME &V) {
  // A variable outside the filter is no failure, so the walk's status stays as it was.
  if (!Matches (W, V.Name, &V.Guid)) {
    return EFI_SUCCESS;
  }
  W.Found = TRUE;
  UINT32 Attributes = 0;
  UINT8 *Data = NULL;
  UINTN Size = 0;
  // Read before the action is chosen, because Delete needs the attributes too. Data is freed
  // behind the switch on every action.
  EFI_STATUS Status = VariableRead (V.Name, &V.Guid, &Attributes, (VOID **) &Data, &Size);
  switch (W.Action) {
    case DMP_ACTION::Display:
      if (!EFI_ERROR (Status)) {
        DisplayVariable (W, V.Name, &V.Guid, Attributes, Data, Size);
      }
      break;
    case DMP_ACTION::Save:
      if (!EFI_ERROR (Status)) {
        CHAR16 *AttributeText = VariableAttributeText (Attributes);
        DEBUG1_PRINT (STR_DMPSTORE_HEADER_LINE, AttributeText != NULL ? AttributeText : u"", &V.Guid, V.Name, Size);
        if (AttributeText != NULL) {
          PoolFree (AttributeText);
        }
        Status = SaveRecordAppend (W, V.Name, &V.Guid, Attributes, Data, Size);
      }
      break;
    case DMP_ACTION::Delete:
      // A size of zero is how SetVariable is told to delete. Its result replaces the status of the
      // read, so it is the deletion that decides what the walk reports.
      Status = gRT->SetVariable (V.Name, &V.Guid, Attributes, 0, NULL);
      // The plain form prints a line with the status, success or not; the -sfo form prints a row
      // just for a variable that is really gone.
      if (!W.Sfo) {
        DEBUG1_PRINT (STR_DMPSTORE_DELETE_LINE, &V.Guid, V.Name, Status);
      } else if (!EFI_ERROR (Status)) {
        DEBUG1_PRINT (STR_DMPSTORE_VAR_SFO_GN, V.Name, &V.Guid);
      }
      break;
    // DmpStoreRun sends a load to LoadVariablesFromFile, so this case only completes the switch.
    case DMP_ACTION::Load:
      break;
  }
  if (Data != NULL) {
    PoolFree (Data);
  }
  return Status;
}

// The walk over every variable, handled in the reverse of the platform's
// enumeration order.  The status is that of the first variable (in
// enumeration order) whose handling failed, else that of the enumeration;
// a break ends it with SHELL_ABORTED.
SHELL_STATUS ProcessVariableChain (WALK &W) {
  VARIABLE_NAME *List = NULL;
  UINTN Count = 0;
  // The names are gathered before anything is handled. Deleting while enumerating would take away
  // the very name that GetNextVariableName needs to find its successor.
  EFI_STATUS Listed = VariableNamesList (&List, &Count);
  SHELL_STATUS Status = EFI_ERROR (Listed) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
  if (Listed == EFI_OUT_OF_RESOURCES && Count == 0) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The test lowers Index before the body uses it: Count 3 visits 2, 1, 0, and Count 0 visits
  // nothing, without the unsigned index wrapping inside the loop.
  for (UINTN Index = Count; Index-- > 0;) {
    // Reading the break clears it: it is latched here.
    if (ShellBreakRequested ()) {
      Status = SHELL_ABORTED;
      break;
    }
    EFI_STATUS Own = ProcessOne (W, List[Index]);
    if (EFI_ERROR (Own)) {
      // A failure does not stop the walk, and later ones overwrite it. If entries 2 and 0 both
      // fail, entry 0 is handled last and its status is returned.
      Status = MapStatus (Own);
    }
  }
  VariableNamesFree (List, Count);
  return Status;
}

// Parses a whole save file into loaded entries.  Nothing is kept when any
// record is refused.
}  // namespace

// Entries must be an initialised list head. An empty file is accepted and adds nothing. When
// memory runs out, the entries parsed so far stay on the list, and the caller frees them.
SHELL_STATUS DmpStoreSaveFileParse (const UINT8 *Bytes, UINTN Size, LIST_NODE *Entries) {
  BYTE_READER File (Bytes, Size);
  while (!File.AtEnd ()) {
    LOAD_REFUSAL Why = LOAD_REFUSAL::None;
    UINTN At = File.Offset ();
    // The head is read through a view of its own. File itself moves on only when the whole record
    // is taken below, which is why Record later skips these 8 bytes.
    BYTE_READER Head = File.SubAt (At, 8);
    UINT64 NameSize = Head.ReadLe32 ();
    UINT64 DataSize = Head.ReadLe32 ();
    UINT64 RecordSize = NameSize + DataSize + 32;  // 64-bit: no wrap
    // The tests build on one another: the sizes mean something only if the head was complete, and
    // the casts to UINTN further down lose nothing only because the record fits in the file.
    if (Head.Failed ()) {
      Why = LOAD_REFUSAL::ShortHeader;
    } else if (RecordSize > File.Remaining ()) {
      Why = LOAD_REFUSAL::SizesPastEnd;
    } else if (NameSize % 2 != 0 || NameSize < 4) {
      Why = LOAD_REFUSAL::BadNameSize;
    }
    BYTE_READER Record = Why == LOAD_REFUSAL::None ? File.Sub ((UINTN) RecordSize) : BYTE_READER ();
    if (Why == LOAD_REFUSAL::None) {
      UINT32 Crc = 0;
      // RecordSize is at least 36 here, 4 for the shortest name plus the fixed 32, so taking off
      // the 4 checksum bytes cannot go below zero.
      gBS->CalculateCrc32 ((VOID *) Record.Current (), (UINTN) RecordSize - 4, &Crc);
      BYTE_READER Tail = Record.SubAt ((UINTN) RecordSize - 4, 4);
      if (Tail.ReadLe32 () != Crc) {
        Why = LOAD_REFUSAL::BadCrc;
      }
    }
    const UINT8 *Name = NULL;
    if (Why == LOAD_REFUSAL::None) {
      Record.Skip (8);
      Name = Record.Take ((UINTN) NameSize);
      // The last character must be NUL and the earlier ones must not be. For NameSize 6 the
      // characters at 0 and 2 have to be non-zero and the one at 4 zero. Comparing single bytes
      // avoids reading CHAR16 values at an odd address.
      for (UINTN Index = 0; Index + 2 <= NameSize; Index += 2) {
        BOOLEAN Nul = Name[Index] == 0 && Name[Index + 1] == 0;
        if (Nul != (Index + 2 == NameSize)) {
          Why = LOAD_REFUSAL::NameNotEnded;
          break;
        }
      }
    }
    if (Why != LOAD_REFUSAL::None) {
      DEBUG ((DEBUG_ERROR, "dmpstore: save-file record at offset %Lu refused: %a\n", (UINT64) At, RefusalText (Why)));
      DmpStoreLoadedFree (Entries);  // the whole file is refused, not the records after the bad one
      return SHELL_VOLUME_CORRUPTED;
    }
    // Head, name and data share one block. The sizes come from the file but were checked against
    // its remaining bytes above, so a small file cannot ask for a huge allocation.
    auto *Entry = (LOADED_VARIABLE *) PoolAllocZeroed (64 + (UINTN) NameSize + (UINTN) DataSize);
    if (Entry == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Entry->Signature = kLoadedSignature;
    Entry->Name = (CHAR16 *) ((UINT8 *) Entry + 64);
    Entry->Data = (UINT8 *) Entry + 64 + NameSize;
    Entry->DataSize = (UINT32) DataSize;
    MemCopy (Entry->Name, Name, (UINTN) NameSize);
    // Skip and Take have left Record at the GUID, so GUID, attributes and data must be read in
    // this order; the checksum behind them stays unread.
    Record.Read (&Entry->Guid, sizeof (EFI_GUID));
    Entry->Attributes = Record.ReadLe32 ();
    Record.Read (Entry->Data, (UINTN) DataSize);
    // Appending keeps file order, which is the order in which LoadVariablesFromFile sets the
    // variables.
    ListInsertAtTail (Entries, &Entry->Link);
  }
  return SHELL_SUCCESS;
}

// Leaves the list empty but usable, so a second call does nothing. That happens after a refused
// record: the parser frees the list, then LoadVariablesFromFile does so again.
VOID DmpStoreLoadedFree (LIST_NODE *Entries) {
  while (!IsListEmpty (Entries)) {
    LIST_NODE *Node = GetFirstNode (Entries);
    ListUnlinkNode (Node);
    LOADED_VARIABLE *Entry = BASE_CR (Node, LOADED_VARIABLE, Link);
    ASSERT_AS (Entry->Signature == kLoadedSignature, "Entry->Signature == kLoadedSignature");
    PoolFree (Entry);
  }
}

namespace {

SHELL_STATUS LoadVariablesFromFile (SHELL_FILE_HANDLE File, const CHAR16 *FileName, WALK &W) {
  const CHAR16 *Cmd = u"dmpstore";
  UINT64 FileSize = 0;
  if (EFI_ERROR (ShellFileGetSize (File, &FileSize))) {
    return SHELL_DEVICE_ERROR;
  }
  // A file too large for UINTN gets a NULL buffer and is reported as out of memory below. An empty
  // file also gets NULL but is let through as a file without records.
  POOL_GUARD Bytes{FileSize == (UINTN) FileSize && FileSize != 0 ? PoolAlloc ((UINTN) FileSize) : NULL};
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (FileSize != 0 && Bytes.Buffer == NULL) {
    Status = SHELL_OUT_OF_RESOURCES;
  } else if (FileSize != 0) {
    UINTN Read = (UINTN) FileSize;
    // Fewer bytes than the reported size counts as a corrupt file, because the parser is given the
    // full FileSize.
    if (EFI_ERROR (ShellFileRead (File, &Read, Bytes.Buffer)) || Read != FileSize) {
      Status = SHELL_VOLUME_CORRUPTED;
    }
  }
  LIST_NODE Entries;
  // Has to happen before the error path, which frees the list even if the parser was not called.
  ListHeadInit (&Entries);
  if (Status == SHELL_SUCCESS) {
    Status = DmpStoreSaveFileParse ((const UINT8 *) Bytes.Buffer, (UINTN) FileSize, &Entries);
  }
  if (Status != SHELL_SUCCESS) {
    DEBUG1_PRINT (STR_DMPSTORE_LOAD_BAD_FILE, Cmd);
    DmpStoreLoadedFree (&Entries);
    return Status;
  }
  // Reached only when the whole file was accepted, so a bad record at the end keeps the earlier
  // ones from being set. Entries stay linked during the loop and are freed together afterwards.
  for (LIST_NODE *Node = GetFirstNode (&Entries); !ListIsHead (&Entries, Node); Node = ListNextNode (&Entries, Node)) {
    LOADED_VARIABLE *Entry = BASE_CR (Node, LOADED_VARIABLE, Link);
    if (!Matches (W, Entry->Name, &Entry->Guid)) {
      continue;
    }
    CHAR16 *AttributeText = VariableAttributeText (Entry->Attributes);
    DEBUG1_PRINT (STR_DMPSTORE_HEADER_LINE, AttributeText != NULL ? AttributeText : u"", &Entry->Guid, Entry->Name,
                  Entry->DataSize);
    if (AttributeText != NULL) {
      PoolFree (AttributeText);
    }
    W.Found = TRUE;
    EFI_STATUS Set = gRT->SetVariable (Entry->Name, &Entry->Guid, Entry->Attributes, Entry->DataSize, Entry->Data);
    // A variable the firmware refuses is reported by name, and the next entry is still tried; the
    // return value remains SHELL_SUCCESS.
    if (EFI_ERROR (Set)) {
      DEBUG1_PRINT (STR_DMPSTORE_LOAD_GEN_FAIL, Cmd, Entry->Name, Set);
    }
  }
  DmpStoreLoadedFree (&Entries);
  (VOID) FileName;
  return SHELL_SUCCESS;
}

// Opens the save file after checking what stands under its name; nothing is
// deleted yet.
SHELL_STATUS SaveFileCheck (const CHAR16 *FileName) {
  const CHAR16 *Cmd = u"dmpstore";
  SHELL_FILE_HANDLE File = NULL;
  // Asking for write access here makes a file that cannot be written fail before the walk starts.
  EFI_STATUS Status = ShellFileOpenByName (FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR (Status)) {
    EFI_FILE_INFO *Info = ShellFileGetInfo (File);
    BOOLEAN Directory = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    // Closed again at once, because SaveFileWrite opens the name anew. Info is a separate
    // allocation and remains readable until it is freed.
    ShellFileClose (File);
    if (Info == NULL) {
      return SHELL_INVALID_PARAMETER;
    }
    PoolFree (Info);
    if (Directory) {
      DEBUG1_PRINT (STR_GEN_FILE_IS_DIRECTORY, Cmd, FileName);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  // A missing file is fine, since SaveFileWrite creates it.
  if (Status != EFI_NOT_FOUND) {
    DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Replaces the save file with the walk's records: the old file is deleted
// only now, after every record was built.
SHELL_STATUS SaveFileWrite (const CHAR16 *FileName, const WALK &W) {
  const CHAR16 *Cmd = u"dmpstore";
  SHELL_FILE_HANDLE File = NULL;
  if (!EFI_ERROR (ShellFileOpenByName (FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    // Compared with EFI_SUCCESS because a failed delete is reported as a warning, which EFI_ERROR
    // does not recognise. Delete closes the handle either way, so File can be reused.
    if (ShellFileDelete (File) != EFI_SUCCESS) {
      DEBUG1_PRINT (STR_GEN_FILE_DELETE_FAIL, Cmd, FileName);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (EFI_ERROR (ShellFileOpenByName (FileName, &File,
                                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Size = W.SavedSize;
  EFI_STATUS Status = Size == 0 ? EFI_SUCCESS : ShellFileWrite (File, &Size, W.Saved);
  ShellFileClose (File);
  // Size now holds the bytes written; a short write is a failure even when the status is a
  // success.
  return EFI_ERROR (Status) || Size != W.SavedSize ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}

SHELL_STATUS DmpStoreRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"dmpstore";
  // The count includes the command name, so one name pattern at most is accepted.
  if (Debug1ArgumentCount (Cmd, Package, 1, 2) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN All = ParamPackageHasFlag (Package, u"-all");
  BOOLEAN HasGuid = ParamPackageHasFlag (Package, u"-guid");
  BOOLEAN Save = ParamPackageHasFlag (Package, u"-s");
  BOOLEAN Load = ParamPackageHasFlag (Package, u"-l");
  BOOLEAN Delete = ParamPackageHasFlag (Package, u"-d");
  BOOLEAN Sfo = ParamPackageHasFlag (Package, u"-sfo");
  if (All && HasGuid) {
    DEBUG1_PRINT (STR_GEN_PARAM_CON, Cmd, u"-all", u"-guid");
    return SHELL_INVALID_PARAMETER;
  }
  if (Save && Load) {
    DEBUG1_PRINT (STR_GEN_PARAM_CON, Cmd, u"-l", u"-s");
    return SHELL_INVALID_PARAMETER;
  }
  if ((Save || Load) && Delete) {
    DEBUG1_PRINT (STR_GEN_PARAM_CON, Cmd, u"-l or -s", u"-d");
    return SHELL_INVALID_PARAMETER;
  }
  if ((Save || Load) && Sfo) {
    DEBUG1_PRINT (STR_GEN_PARAM_CON, Cmd, u"-l or -s", u"-sfo");
    return SHELL_INVALID_PARAMETER;
  }
  // Without -all and -guid the filter is the global variable GUID. Filter points at this local, so
  // a parsed -guid value written into it takes effect without changing the pointer.
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  const EFI_GUID *Filter = &Guid;
  const CHAR16 *GuidText = ParamPackageGetValue (Package, u"-guid");
  if (All) {
    Filter = NULL;
  } else if (GuidText != NULL && !VariableGuidParse (GuidText, &Guid)) {
    DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, GuidText);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN GuidGiven = All ? FALSE : GuidText != NULL;
  // Zeroed, so Found starts FALSE and Saved starts as NULL with size 0, as SaveRecordAppend's
  // first reallocation requires.
  WALK W{};
  W.Pattern = ParamPackageGetRaw (Package, 1);
  W.Guid = Filter;
  W.Sfo = Sfo;
  W.Action = Save ? DMP_ACTION::Save : Load ? DMP_ACTION::Load : Delete ? DMP_ACTION::Delete : DMP_ACTION::Display;

  const CHAR16 *FileName = NULL;
  SHELL_FILE_HANDLE LoadFile = NULL;
  if (Save) {
    FileName = ParamPackageGetValue (Package, u"-s");
    if (FileName == NULL) {
      DEBUG1_PRINT (STR_GEN_NO_VALUE, Cmd, u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    // Checked before the walk, so an unusable name is reported without reading a variable.
    SHELL_STATUS Checked = SaveFileCheck (FileName);
    if (Checked != SHELL_SUCCESS) {
      return Checked;
    }
  } else if (Load) {
    FileName = ParamPackageGetValue (Package, u"-l");
    if (FileName == NULL) {
      DEBUG1_PRINT (STR_GEN_NO_VALUE, Cmd, u"-l");
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR (ShellFileOpenByName (FileName, &LoadFile, EFI_FILE_MODE_READ, 0))) {
      DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, FileName);
      return SHELL_INVALID_PARAMETER;
    }
    // Opening a directory can succeed, so the attribute has to be looked at before the handle is
    // read as a file.
    EFI_FILE_INFO *Info = ShellFileGetInfo (LoadFile);
    if (Info == NULL) {
      ShellFileClose (LoadFile);
      DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, FileName);
      return SHELL_DEVICE_ERROR;
    }
    BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
    PoolFree (Info);
    if (Directory) {
      ShellFileClose (LoadFile);
      DEBUG1_PRINT (STR_GEN_FILE_IS_DIRECTORY, Cmd, FileName);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Save) {
    DEBUG1_PRINT (STR_DMPSTORE_SAVE, FileName);
  } else if (Load) {
    DEBUG1_PRINT (STR_DMPSTORE_LOAD, FileName);
  } else if (Sfo) {
    DEBUG1_PRINT (STR_GEN_SFO_HEADER, Cmd);
  }

  SHELL_STATUS Status;
  if (Load) {
    Status = LoadVariablesFromFile (LoadFile, FileName, W);
    ShellFileClose (LoadFile);
  } else {
    Status = ProcessVariableChain (W);
    // A failed walk leaves an earlier save file as it was.
    if (Save && Status == SHELL_SUCCESS && W.Found) {
      Status = SaveFileWrite (FileName, W);
    }
  }
  if (W.Saved != NULL) {
    PoolFree (W.Saved);
  }
  if (!W.Found) {
    if (Status == SHELL_OUT_OF_RESOURCES) {
      DEBUG1_PRINT (STR_GEN_OUT_MEM, Cmd);
      return Status;
    }
    // The message depends on which filters the user typed, pattern, GUID, both or neither. The
    // default GUID does not count as typed, so a lone pattern gets the message that names just the
    // pattern.
    if (W.Pattern != NULL && GuidGiven) {
      DEBUG1_PRINT (STR_DMPSTORE_VAR_NOT_FOUND_GN, Cmd, &Guid, W.Pattern);
    } else if (GuidGiven) {
      Sfo ? DEBUG1_PRINT (STR_DMPSTORE_VAR_SFO_G, &Guid) : DEBUG1_PRINT (STR_DMPSTORE_VAR_NOT_FOUND_G, Cmd, &Guid);
    } else if (W.Pattern == NULL) {
      Sfo ? DEBUG1_PRINT (STR_DMPSTORE_VAR_SFO) : DEBUG1_PRINT (STR_DMPSTORE_VAR_NOT_FOUND, Cmd);
    } else {
      Sfo ? DEBUG1_PRINT (STR_DMPSTORE_VAR_SFO_N, W.Pattern)
          : DEBUG1_PRINT (STR_DMPSTORE_VAR_NOT_FOUND_N, Cmd, W.Pattern);
    }
    return SHELL_NOT_FOUND;
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI DmpStoreCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"dmpstore", kDmpStoreParams, FALSE, DmpStoreRun);
}
