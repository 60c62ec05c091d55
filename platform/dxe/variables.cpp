// The variable store: UEFI attribute rules, enumeration in creation order,
// a write log, injected failures, and non-volatile variables kept in a file
// between runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/dxe/services.h"

namespace dxe {

namespace {

// Holds UEFI variables in one list in order of creation and answers the four runtime variable
// services from it. A write enters through Set, which passes it to SetChecked for the attribute,
// lock, injected-failure and size rules, then logs it with the resulting status. If the change
// touches a non-volatile variable and a file is named, Save writes the non-volatile variables out
// anew. Load parses such a file into a separate list first, so a refused file leaves the store
// untouched. Find returns pointers into the list, which are good only until a variable is added or
// removed.
constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
                                    EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// Counts only towards the storage quota. The header of a record in the file is 28 bytes:
// attributes 4, GUID 16 and two lengths of 4 each.
constexpr size_t kRecordOverhead = 32;  // header of each variable in the store
// Eight characters with no terminating NUL, so sizeof gives exactly the bytes that are written and
// compared.
constexpr char kFileMagic[8] = {'E', 'M', 'V', 'A', 'R', 'S', '0', '1'};

// A name as the caller passed it, bounded so a missing terminator cannot run
// away.
bool ReadName (const CHAR16 *Name, std::u16string &Out) {
  // The bound counts characters, not bytes. A name with no NUL within it is refused, and Out is
  // then left as it was.
  for (size_t Index = 0; Index < VariableStore::kMaximumVariableSize; ++Index) {
    if (Name[Index] == 0) {
      Out.assign (Name, Index);
      return true;
    }
  }
  return false;
}

// The file a path names once symbolic links are followed, so a rewrite
// replaces the target and keeps the link.  A dangling link names the file it
// would create.
std::string FollowLinks (std::string Path) {
  // The hop limit ends a cycle of links. A chain longer than 40 yields the path reached by then.
  for (int Hop = 0; Hop < 40; ++Hop) {
    char Target[4096];
    ssize_t Length = readlink (Path.c_str (), Target, sizeof Target - 1);
    // readlink fails on a path that is not a link or does not exist, which is the normal end of
    // the chain. It needs no existing target, so a dangling link still resolves.
    if (Length <= 0) {
      break;
    }
    std::string Next (Target, static_cast<size_t> (Length));
    size_t Slash = Path.find_last_of ('/');
    // A relative target is relative to the directory of the link, not to the working directory:
    // /a/vars.bin pointing to store.bin becomes /a/store.bin. A link path without a slash lies in
    // the working directory, so its target can stand alone.
    if (Next.front () != '/' && Slash != std::string::npos) {
      Next = Path.substr (0, Slash + 1) + Next;
    }
    Path = Next;
  }
  return Path;
}

// A variable name for a message: ASCII as it is, anything else as '?'.
std::string Printable (const std::u16string &Name) {
  std::string Out;
  for (char16_t C : Name) {
    Out.push_back (C >= 0x20 && C < 0x7F ? static_cast<char> (C) : '?');
  }
  return Out;
}

}  // namespace

// A variable is identified by name and GUID together, so equal names under different GUIDs are
// separate variables. The pointer refers to an element of the vector, and push_back or erase can
// invalidate it.
Variable *VariableStore::Find (const std::u16string &Name, const EFI_GUID &Guid) {
  for (Variable &V : Variables) {
    if (V.Name == Name && SameGuid (V.Guid, Guid)) {
      return &V;
    }
  }
  return nullptr;
}

size_t VariableStore::Used () const {
  size_t Total = 0;
  for (const Variable &V : Variables) {
    // Names are charged at two bytes a character plus a terminator. A variable "Big0" with 60000
    // bytes of data costs 32 + 10 + 60000 = 60042. SetChecked and LoadBytes repeat this sum for
    // variables not yet in the list, so the three must stay in step.
    Total += kRecordOverhead + (V.Name.size () + 1) * 2 + V.Data.size ();
  }
  return Total;
}

EFI_STATUS VariableStore::Get (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                               VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Key;
  if (!ReadName (Name, Key)) {
    return EFI_INVALID_PARAMETER;
  }
  // Looked up by name alone, whatever the GUID, and before the variable itself, so a failure can
  // be injected for a variable that does not exist. It is not used up by a read and lasts until
  // the entry is removed.
  if (auto Failure = InjectReadFailure.find (Key); Failure != InjectReadFailure.end ()) {
    return Failure->second;
  }
  Variable *V = Key.empty () ? nullptr : Find (Key, *Guid);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Attributes are filled in before the size check, so a caller that only asks for the size learns
  // them as well.
  if (Attributes != nullptr) {
    *Attributes = V->Attributes;
  }
  // The size is checked before the Data pointer. A query with size 0 and a null buffer therefore
  // gets the needed size, and a null buffer is an error only when the stated size would have been
  // enough.
  if (*DataSize < V->Data.size ()) {
    *DataSize = V->Data.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy (Data, V->Data.data (), V->Data.size ());
  *DataSize = V->Data.size ();
  return EFI_SUCCESS;
}

// The name and GUID passed in are the cursor: an empty name starts at the first variable, any
// other must name a stored one, and the next in the list is returned. Nothing is remembered
// between calls, so deleting the variable a caller stands on makes its next call fail with
// EFI_INVALID_PARAMETER.
EFI_STATUS VariableStore::GetNextName (UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller's name must end inside the buffer it describes.
  size_t Limit = *NameSize / sizeof (CHAR16);
  size_t Length = 0;
  while (Length < Limit && Name[Length] != 0) {
    ++Length;
  }
  // Reaching the limit means no terminator was found. A size of 0 or 1 byte gives a limit of 0 and
  // is refused here too, so even the empty starting name needs room for its NUL.
  if (Length == Limit) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Key (Name, Length);
  size_t Next = 0;
  if (!Key.empty ()) {
    Variable *V = Find (Key, *Guid);
    if (V == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Find points into the vector, so the pointer difference is the index of the current variable
    // and one more is its successor.
    Next = static_cast<size_t> (V - Variables.data ()) + 1;
  }
  if (Next >= Variables.size ()) {
    return EFI_NOT_FOUND;
  }
  const Variable &Found = Variables[Next];
  UINTN Needed = (Found.Name.size () + 1) * sizeof (CHAR16);
  // On a short buffer the name and GUID stay unchanged, so the caller can enlarge the buffer and
  // repeat the call from the same place.
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Needed includes the terminator, which c_str supplies.
  std::memcpy (Name, Found.Name.c_str (), Needed);
  *Guid = Found.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                               const VOID *Data) {
  std::u16string Key;
  // Calls without a readable name return here and leave no entry in the write log.
  if (Name == nullptr || Guid == nullptr || !ReadName (Name, Key)) {
    return EFI_INVALID_PARAMETER;
  }
  // The rules run first so that the log entry can carry their result; refused writes are logged as
  // well as accepted ones.
  EFI_STATUS Status = SetChecked (Key, *Guid, Attributes, DataSize, Data);
  VariableWrite Entry{Key, *Guid, Attributes, {}, Status};
  // The size is tested before copying because an oversized DataSize may be far larger than the
  // caller's buffer. Such a write is logged with empty data.
  if (Data != nullptr && DataSize <= kMaximumVariableSize) {
    Entry.Data.assign (static_cast<const uint8_t *> (Data), static_cast<const uint8_t *> (Data) + DataSize);
  }
  WriteLog.push_back (std::move (Entry));
  return Status;
}

EFI_STATUS VariableStore::SetChecked (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
                                      UINTN DataSize, const VOID *Data) {
  // Null data is allowed with size 0, the usual form of a delete. The known attributes fill the
  // low eight bits, so 0x100 is the first value refused as unknown.
  if (Name.empty () || (DataSize != 0 && Data == nullptr) || (Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A hardware error record needs all three of the other bits, hence the comparison with the full
  // mask instead of a test for non-zero: non-volatile plus boot-service without runtime is
  // refused.
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (Attributes & (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) !=
        (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // No signed writes can be checked here, so none is accepted.
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  // Both sets hold names without a GUID, so an entry covers that name under all GUIDs. Lock
  // requests count only while LocksEnforced is set; ReadOnly names are refused regardless.
  if (ReadOnly.count (Name) != 0 || (LocksEnforced && LockRequests.count (Name) != 0)) {
    return EFI_WRITE_PROTECTED;
  }
  if (auto Failure = InjectWriteFailure.find (Name); Failure != InjectWriteFailure.end ()) {
    VariableFailure &F = Failure->second;
    // AfterWrites is used up first, then Count. With both at 1, the first write passes, the second
    // fails with the given status and the third passes again. Only writes that got through the
    // checks above are counted.
    if (F.AfterWrites > 0) {
      --F.AfterWrites;
    } else if (F.Count > 0) {
      --F.Count;
      return F.Status;
    }
  }
  // DataSize is tested alone first so that the sum after it cannot overflow.
  if (DataSize > kMaximumVariableSize || (Name.size () + 1) * 2 + DataSize > kMaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }

  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // The append bit describes this one call and is not part of the variable, so it is removed
  // before attributes are compared or stored.
  const UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // A write without either access bit is a delete whatever its size, and so is an ordinary write
  // of size 0. An append of size 0 with access bits is not.
  const bool Delete = (!Append && DataSize == 0) ||
                      (Stored & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
  Variable *Existing = Find (Name, Guid);
  // Decided before the list changes, because Existing is invalid after the erase. The second half
  // covers a delete with attributes 0, which does not carry the non-volatile bit although the file
  // must be rewritten.
  bool Persist = (Stored & EFI_VARIABLE_NON_VOLATILE) != 0 ||
                 (Existing != nullptr && (Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0);
  const uint8_t *Bytes = static_cast<const uint8_t *> (Data);

  if (Delete) {
    if (Existing == nullptr) {
      return EFI_NOT_FOUND;
    }
    // Attributes 0 delete without having to match; any others must equal the stored ones.
    if (Stored != 0 && Stored != Existing->Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    // erase moves later variables down one place and keeps their order, which GetNextName relies
    // on.
    Variables.erase (Variables.begin () + (Existing - Variables.data ()));
  } else if (Existing != nullptr) {
    // Attributes change only by deleting and writing anew.
    if (Stored != Existing->Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    size_t NewSize = Append ? Existing->Data.size () + DataSize : DataSize;
    if (NewSize > kMaximumVariableSize) {
      return EFI_INVALID_PARAMETER;
    }
    // The old data is taken out of the sum first, so a full store still accepts a rewrite of equal
    // or smaller size.
    if (Used () - Existing->Data.size () + NewSize > kStorageSize) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Append) {
      Existing->Data.insert (Existing->Data.end (), Bytes, Bytes + DataSize);
    } else {
      Existing->Data.assign (Bytes, Bytes + DataSize);
    }
  } else {
    // Nothing to append and nothing to append to: this succeeds without creating an empty
    // variable.
    if (Append && DataSize == 0) {
      return EFI_SUCCESS;
    }
    if (Used () + kRecordOverhead + (Name.size () + 1) * 2 + DataSize > kStorageSize) {
      return EFI_OUT_OF_RESOURCES;
    }
    // New variables go at the end, which makes list order the creation order.
    Variables.push_back (Variable{Name, Guid, Stored, std::vector<uint8_t> (Bytes, Bytes + DataSize)});
  }
  // Runs after the change because FileBytes writes out the list as it stands. Purely volatile
  // changes, and stores without a file name, skip it.
  if (Persist && !File.empty ()) {
    std::string Error;
    if (!Save (Error)) {
      std::fprintf (stderr, "emulated machine: variables: %s\n", Error.c_str ());
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

// The attributes are only validated; volatile and non-volatile variables share one storage area,
// so the figures are the same for both. Remaining does not allow for the overhead and name of a
// new variable, so that many data bytes will not fit in one.
EFI_STATUS VariableStore::QueryInfo (UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *Remaining,
                                     UINT64 *MaximumSize) {
  if (MaximumStorage == nullptr || Remaining == nullptr || MaximumSize == nullptr || Attributes == 0 ||
      (Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *MaximumStorage = kStorageSize;
  *Remaining = kStorageSize - std::min (Used (), kStorageSize);
  *MaximumSize = kMaximumVariableSize;
  return EFI_SUCCESS;
}

// Keeps the order of the variables that remain. The file needs no rewrite, since volatile
// variables are not in it.
void VariableStore::ForgetVolatile () {
  std::erase_if (Variables, [] (const Variable &V) { return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
}

// File: the magic, then per variable its attributes (32 bits), GUID, name
// length in characters (32 bits), data size (32 bits), name, data; all
// little-endian.
bool VariableStore::Save (std::string &Error) const {
  std::vector<uint8_t> Out = FileBytes ();
  // Written beside the file and renamed over it, so a failed write leaves
  // the old contents; through a link, beside its target.
  std::string Target = FollowLinks (File);
  // The temporary file shares the target's directory, hence normally its file system, which rename
  // requires.
  std::string Temporary = Target + ".new";
  {
    // The enclosing block closes the stream, so its buffered bytes are handed over before the
    // rename.
    std::ofstream Stream (Temporary, std::ios::binary | std::ios::trunc);
    Stream.write (reinterpret_cast<const char *> (Out.data ()), static_cast<std::streamsize> (Out.size ()));
    if (!Stream) {
      Error = "cannot write " + Temporary;
      return false;
    }
  }
  if (std::rename (Temporary.c_str (), Target.c_str ()) != 0) {
    Error = "cannot replace " + Target + ": " + std::strerror (errno);
    std::remove (Temporary.c_str ());
    return false;
  }
  return true;
}

std::vector<uint8_t> VariableStore::FileBytes () const {
  std::vector<uint8_t> Out (kFileMagic, kFileMagic + sizeof kFileMagic);
  auto Put32 = [&] (uint32_t Value) {
    // Lowest byte first: 3 becomes 03 00 00 00.
    for (int Shift = 0; Shift < 32; Shift += 8) {
      Out.push_back (static_cast<uint8_t> (Value >> Shift));
    }
  };
  for (const Variable &V : Variables) {
    if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      continue;
    }
    Put32 (V.Attributes);
    // The GUID is copied as it lies in memory, and LoadBytes copies it back the same way.
    const uint8_t *Guid = reinterpret_cast<const uint8_t *> (&V.Guid);
    Out.insert (Out.end (), Guid, Guid + sizeof (EFI_GUID));
    Put32 (static_cast<uint32_t> (V.Name.size ()));
    Put32 (static_cast<uint32_t> (V.Data.size ()));
    for (char16_t C : V.Name) {
      Out.push_back (static_cast<uint8_t> (C));
      Out.push_back (static_cast<uint8_t> (C >> 8));
    }
    Out.insert (Out.end (), V.Data.begin (), V.Data.end ());
  }
  return Out;
}

// The file is refused whole, with the reason, for anything a rewrite could
// not keep: a record that is not non-volatile (it would be dropped), one no
// write could have made, a second record of the same variable (one would
// shadow the other), more than the store holds.
bool VariableStore::Load (std::string &Error) {
  // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO, so the type check
  // below is reached.
  int Fd = open (File.c_str (), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    // No file yet is a normal first start: success, with the store unchanged.
    if (errno == ENOENT) {
      return true;
    }
    Error = File + ": cannot open: " + std::strerror (errno);
    return false;
  }
  struct stat Info;
  if (fstat (Fd, &Info) != 0 || !S_ISREG (Info.st_mode)) {
    Error = File + (S_ISDIR (Info.st_mode) ? ": is a directory, not a variable file" : ": not a regular file");
    close (Fd);
    return false;
  }
  std::vector<uint8_t> In;
  // A coarse bound on the allocation below. Any file the store can accept is well under it,
  // because a record takes fewer bytes in the file than its charge against the quota.
  constexpr size_t kLargestFile = sizeof kFileMagic + 4 * kStorageSize;
  if (static_cast<uint64_t> (Info.st_size) > kLargestFile) {
    Error = File + ": " + std::to_string (Info.st_size) + " bytes is more than a variable file holds";
    close (Fd);
    return false;
  }
  In.resize (static_cast<size_t> (Info.st_size));
  size_t Got = 0;
  // read may return less than asked, so it is repeated until the buffer is full. An interrupted
  // call is retried, and an early end leaves only the bytes that arrived for LoadBytes to judge.
  while (Got < In.size ()) {
    ssize_t Count = read (Fd, In.data () + Got, In.size () - Got);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      break;
    }
    Got += static_cast<size_t> (Count);
  }
  close (Fd);
  In.resize (Got);
  return LoadBytes (In, Error);
}

bool VariableStore::LoadBytes (const std::vector<uint8_t> &In, std::string &Error) {
  if (In.size () < sizeof kFileMagic || std::memcmp (In.data (), kFileMagic, sizeof kFileMagic) != 0) {
    Error = File + ": not a variable file";
    return false;
  }
  size_t At = sizeof kFileMagic;
  auto Get32 = [&] (uint32_t &Value) {
    // At does not pass In.size (), so the subtraction cannot wrap.
    if (In.size () - At < 4) {
      return false;
    }
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // otherwise reach the sign bit of an int.
    Value = In[At] | (In[At + 1] << 8) | (In[At + 2] << 16) | (uint32_t (In[At + 3]) << 24);
    At += 4;
    return true;
  };
  std::vector<Variable> Loaded;
  while (At < In.size ()) {
    Variable V;
    uint32_t NameLength = 0, DataSize = 0;
    if (!Get32 (V.Attributes) || In.size () - At < sizeof (EFI_GUID)) {
      Error = File + ": truncated record";
      return false;
    }
    std::memcpy (&V.Guid, In.data () + At, sizeof (EFI_GUID));
    At += sizeof (EFI_GUID);
    // Both lengths are bounded before they are used, and the name length is widened before
    // doubling, so a damaged length cannot wrap the sum. A name length of 255 with no bytes left
    // needs 510 and is reported as truncated.
    if (!Get32 (NameLength) || !Get32 (DataSize) || NameLength > kMaximumVariableSize ||
        DataSize > kMaximumVariableSize || In.size () - At < size_t (NameLength) * 2 + DataSize) {
      Error = File + ": truncated record";
      return false;
    }
    for (uint32_t Index = 0; Index < NameLength; ++Index, At += 2) {
      V.Name.push_back (static_cast<char16_t> (In[At] | (In[At + 1] << 8)));
    }
    V.Data.assign (In.begin () + At, In.begin () + At + DataSize);
    At += DataSize;
    // Loaded holds the records accepted so far, so its size plus one is this record's number,
    // counted from 1.
    std::string Which = File + ": record " + std::to_string (Loaded.size () + 1) + " (\"" + Printable (V.Name) + "\")";
    const char *Refusal = nullptr;
    if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      Refusal = "is not non-volatile, so the next write would drop it";
    } else if ((V.Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      Refusal = "has no boot-service access, which no write can store";
    } else if ((V.Attributes & ~kKnownAttributes) != 0 || (V.Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
      Refusal = "has attributes a stored variable cannot have";
    } else if (V.Name.empty () || V.Name.find (u'\0') != std::u16string::npos) {
      Refusal = "has an empty name or one with a NUL inside";
    } else if (V.Data.empty ()) {
      Refusal = "holds no data, which no write can store";
    } else {
      for (const Variable &Earlier : Loaded) {
        if (Earlier.Name == V.Name && SameGuid (Earlier.Guid, V.Guid)) {
          Refusal = "repeats a variable stored earlier in the file";
        }
      }
    }
    if (Refusal != nullptr) {
      Error = Which + " " + Refusal;
      return false;
    }
    Loaded.push_back (std::move (V));
  }
  // Charged as in Used, which cannot be called here because the records are not in the list yet.
  size_t Total = 0;
  for (const Variable &V : Loaded) {
    Total += kRecordOverhead + (V.Name.size () + 1) * 2 + V.Data.size ();
  }
  if (Total > kStorageSize) {
    Error = File + ": its variables take " + std::to_string (Total) + " bytes, more than the store's " +
            std::to_string (kStorageSize);
    return false;
  }
  ForgetVolatile ();
  std::vector<Variable> Volatile = std::move (Variables);
  Variables = std::move (Loaded);
  Variables.insert (Variables.end (), Volatile.begin (), Volatile.end ());
  return true;
}

// The service has no object argument, so this and the three functions below look up the store of
// the current machine on each call.
EFI_STATUS EFIAPI GetVariable (const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                               UINTN *DataSize, VOID *Data) {
  return Current ().Vars.Get (VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName (UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  return Current ().Vars.GetNextName (VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariable (const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                               UINTN DataSize, const VOID *Data) {
  return Current ().Vars.Set (VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI QueryVariableInfo (UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                     UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  return Current ().Vars.QueryInfo (Attributes, MaximumVariableStorageSize, RemainingVariableStorageSize,
                                    MaximumVariableSize);
}

}  // namespace dxe
