// The Level2 command set: the file-system commands (ls, cp, mv, rm, cd,
// mkdir, attrib, map, vol, load, parse), the environment and reset
// commands (set, reset) and the clock commands (date, time, timezone).
//
// Every handler runs inside the shell with the shell protocol and the
// shell-parameters record of the running command bound; all text goes to
// the command's standard output through the set's string package.
#pragma once

#include "protocol/shell.h"
#include "shell/core/string_package.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_param.h"
#include "uefi/uefi.h"

// The set's string package: messages and help pages.
extern EFI_HII_HANDLE Level2HiiHandle;
extern const SHELL_STRING_ROW gLevel2Strings[];

// Message ids of the package (ids 135 to 150 are the help pages).
enum LEVEL2_STRING : EFI_STRING_ID {
  L2_NO_MEM = 2,
  L2_TOO_MANY = 3,
  L2_TOO_FEW = 4,
  L2_INVALID_ARG = 5,
  L2_UNKNOWN_FLAG = 6,
  L2_BAD_FLAG_VALUE = 7,
  L2_INVALID_ATTRIB = 8,
  L2_MISSING_FLAG_VALUE = 9,
  L2_ACCESS_DENIED = 10,
  L2_FILE_ERROR = 11,
  L2_STATUS = 12,
  L2_PARAMS_CONFLICT = 13,
  L2_FLAGS_CONFLICT = 14,
  L2_FILE_OPEN_FAIL = 15,
  L2_FILE_CLOSE_FAIL = 16,
  L2_FILE_ACCESS_ERROR = 17,
  L2_FILE_NOT_FOUND = 18,
  L2_LINE_END = 19,
  L2_NO_CWD = 20,
  L2_DIR_NOT_FOUND = 21,
  L2_OK = 22,
  L2_NOT_DIR = 23,
  L2_NOT_FILE = 24,
  L2_SFO_HEADER = 25,
  L2_DEST_AMBIGUOUS = 26,
  L2_DEST_EXISTS_FILE = 27,
  L2_UEFI_BAD_VALUE = 28,
  L2_UEFI_FUNC_FAILED = 29,
  L2_OVERWRITE_PROMPT = 30,
  L2_CP_NO_SPACE = 31,
  L2_CP_READ_ERROR = 32,
  L2_CP_WRITE_ERROR = 33,
  L2_ALLOC_FAILED = 34,
  L2_SET_DISPLAY = 35,
  L2_SET_NOT_DEFINED = 36,
  L2_SET_NOT_DELETED = 37,
  L2_SET_FAILED = 38,
  L2_CD_PRINT = 39,
  L2_NO_MAPPING = 40,
  L2_MAP_NO_DEVICE = 41,
  L2_MAP_NO_TARGET = 42,
  L2_MAP_SFO = 43,
  L2_MAP_HEADER = 44,
  L2_MAP_ENTRY = 45,
  L2_MAP_VERBOSE = 46,
  L2_ATTRIB_LINE = 47,
  L2_MEDIA_FLOPPY = 48,
  L2_MEDIA_UNKNOWN = 49,
  L2_MEDIA_HARDDISK = 50,
  L2_MEDIA_CDROM = 51,
  L2_MKDIR_EXISTS = 52,
  L2_MKDIR_FAILED = 53,
  L2_DATE_LINE = 54,
  L2_DATE_SFO = 55,
  L2_TIME_ZONE_LINE = 56,
  L2_TIME_LOCAL_LINE = 57,
  L2_DST_NOT_AFFECTED = 58,
  L2_DST_AFFECTED = 59,
  L2_DST_ADJUSTED = 60,
  L2_DST_BOTH = 61,
  L2_ZONE_FIRST = 62,  // 62 to 97: the zone table's rows
  L2_ZONE_OFFSET = 98,
  L2_ZONE_LOCAL = 99,
  L2_ZONE_NO_INFO = 100,
  L2_LOAD_NOT_IMAGE = 101,
  L2_LOAD_NOT_DRIVER = 102,
  L2_LOAD_LOADED = 103,
  L2_LOAD_START_ERROR = 104,
  L2_LS_LINE = 105,
  L2_LS_NAME = 106,
  L2_LS_NAME_EXEC = 107,
  L2_LS_NAME_DIR = 108,
  L2_LS_SUMMARY = 109,
  L2_LS_HEADER = 110,
  L2_LS_NOT_FOUND = 111,
  L2_LS_SFO_VOLUME = 112,
  L2_LS_SFO_FILE = 113,
  L2_VOL_INFO = 114,
  L2_RM_SUBTREE = 115,
  L2_RM_DELETING = 116,
  L2_RM_DELETE_ERROR = 117,
  L2_RM_OPEN_ERROR = 118,
  L2_RM_INVALID_TARGET = 119,
  L2_RM_DONE = 120,
  L2_RM_READ_ONLY = 121,
  L2_MV_MOVING = 122,
  L2_MV_INTO_ITSELF = 123,
  L2_MV_READ_ONLY = 124,
  L2_MV_CWD = 125,
  L2_CP_COPYING = 126,
  L2_CP_DIR_NEEDS_R = 127,
  L2_CP_NO_PATH = 128,
  L2_CP_SAME = 129,
  L2_CP_DEST_PARENT = 130,
  L2_CP_DEST_READ_ONLY = 131,
  L2_CP_CREATE_FAILED = 132,
};

// Prints a message of the set at the cursor.
#define LEVEL2_PRINT(Id, ...) ShellPrintHiiAt (-1, -1, NULL, (Id), Level2HiiHandle, ##__VA_ARGS__)

// The handlers.
SHELL_STATUS EFIAPI AttribCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CdCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CpCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MapCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MkDirCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MvCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ParseCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ResetCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LsCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RmCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VolCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DateCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeZoneCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// --- Shared helpers -------------------------------------------------------

// A pool block freed with its scope.
template <typename T>
class LEVEL2_POOL {
 public:
  explicit LEVEL2_POOL (T *Block = NULL) : Block (Block) {}
  ~LEVEL2_POOL () { Reset (NULL); }
  LEVEL2_POOL (const LEVEL2_POOL &) = delete;
  LEVEL2_POOL &operator= (const LEVEL2_POOL &) = delete;
  T *Get () const { return Block; }
  T *operator->() const { return Block; }
  T **Out () { return &Block; }
  // Hands the block over; the guard keeps nothing.
  T *Release () {
    T *Kept = Block;
    Block = NULL;
    return Kept;
  }
  VOID Reset (T *Other);

 private:
  T *Block;
};

VOID Level2PoolFree (VOID *Block);
template <typename T>
VOID LEVEL2_POOL<T>::Reset (T *Other) {
  if (Block != NULL && Block != Other) {
    Level2PoolFree ((VOID *) Block);
  }
  Block = Other;
}

// A file list freed with its scope.
class LEVEL2_FILE_LIST {
 public:
  LEVEL2_FILE_LIST () = default;
  ~LEVEL2_FILE_LIST () { Free (); }
  LEVEL2_FILE_LIST (const LEVEL2_FILE_LIST &) = delete;
  LEVEL2_FILE_LIST &operator= (const LEVEL2_FILE_LIST &) = delete;
  EFI_SHELL_FILE_INFO **Out () { return &List; }
  EFI_SHELL_FILE_INFO *Get () const { return List; }
  EFI_STATUS Free () { return List == NULL ? EFI_SUCCESS : ShellFileListFree (&List); }

 private:
  EFI_SHELL_FILE_INFO *List = NULL;
};

// A parameter package freed with its scope.
class LEVEL2_PARAMS {
 public:
  ~LEVEL2_PARAMS () { ParamPackageFree (Package); }
  ParamPackage *Package = NULL;
  BOOLEAN Has (const CHAR16 *Name) const { return ParamPackageHasFlag (Package, Name); }
  const CHAR16 *Value (const CHAR16 *Name) const { return ParamPackageGetValue (Package, Name); }
  const CHAR16 *Raw (UINTN Position) const { return ParamPackageGetRaw (Package, Position); }
  UINTN Count () const { return ParamPackageCount (Package); }
};

// The common opening of every handler: the shell library refreshed, the
// command library set up, the arguments parsed against Table.  An unknown
// switch prints message 6 and gives SHELL_INVALID_PARAMETER; other parse
// failures give the shell status of the same number.
SHELL_STATUS Level2Open (const CHAR16 *Command, const ParamItem *Table, LEVEL2_PARAMS &Params,
                         BOOLEAN AlwaysAllowNumbers = FALSE);

// The file list of the loop over a list's entries.
#define LEVEL2_FOR_EACH_FILE(Node, List)                                                        \
  for (EFI_SHELL_FILE_INFO *Node = Level2FirstFile (List); Node != NULL; Node = Level2NextFile (List, Node))
EFI_SHELL_FILE_INFO *Level2FirstFile (EFI_SHELL_FILE_INFO *List);
EFI_SHELL_FILE_INFO *Level2NextFile (EFI_SHELL_FILE_INFO *List, EFI_SHELL_FILE_INFO *Node);
UINTN Level2FileCount (EFI_SHELL_FILE_INFO *List);
// TRUE for the entries "." and "..".
BOOLEAN Level2IsDotEntry (const EFI_SHELL_FILE_INFO *Node);
BOOLEAN Level2IsDirectory (const EFI_SHELL_FILE_INFO *Node);

// Replaces the entry's handle by one open for reading and writing.  Lists
// are expanded for reading, since a read-only entry does not open for
// writing and would drop out of the list.
EFI_STATUS Level2ReopenWritable (EFI_SHELL_FILE_INFO *Node);
// A new pool text: the concatenation of up to four texts (NULL ones
// skipped), or NULL when pool runs out.
CHAR16 *Level2Join (const CHAR16 *A, const CHAR16 *B, const CHAR16 *C = NULL, const CHAR16 *D = NULL);
// Joins Directory and Name with exactly one "\".
CHAR16 *Level2JoinPath (const CHAR16 *Directory, const CHAR16 *Name);
// A pool copy of the first Count characters of Text.
CHAR16 *Level2CopyN (const CHAR16 *Text, UINTN Count);
// Case-insensitive comparisons through the shell's collation.
INTN Level2StriColl (const CHAR16 *First, const CHAR16 *Second);
BOOLEAN Level2MetaiMatch (const CHAR16 *Text, const CHAR16 *Pattern);
// The index of the first Char in Text, or -1.
INTN Level2Find (const CHAR16 *Text, CHAR16 Char);
// The map part of a path ("fs0:" of "fs0:\a\b"), in new pool; NULL when
// the path has no ":".
CHAR16 *Level2MapOf (const CHAR16 *Path);
// The file-system information of the volume a file is on, in new pool
// (terminated label), or NULL; by handle or by any path on the volume.
EFI_FILE_SYSTEM_INFO *Level2FileSystemInfo (SHELL_FILE_HANDLE Handle);
EFI_FILE_SYSTEM_INFO *Level2FileSystemInfoByName (const CHAR16 *Path);
// TRUE when the shell runs a script (the commands are then silent).
BOOLEAN Level2InScript (VOID);

// A path without ":" prefixed with the current directory and "\", cleaned,
// with its trailing "*" characters removed.  New pool, or NULL.
CHAR16 *Level2QualifyPath (const CHAR16 *Path);
// The case-insensitive comparison of the first Count characters of each
// text; 0 for a Count of 0, -1 when a copy cannot be made.
INTN StrNoCaseCompareN (const CHAR16 *First, const CHAR16 *Second, UINTN Count);
// Makes every directory above the path's last element.
EFI_STATUS CreateParentDirectories (const CHAR16 *Path);
// Deletes the file of that name when it exists.
EFI_STATUS DeleteFileIfExists (const CHAR16 *Name);
// Deletes the file of that name (opened for reading and writing).
EFI_STATUS Level2DeleteByName (const CHAR16 *Name);

// The overwrite answer of one run of cp or mv: none yet, or the recorded
// one.
struct LEVEL2_ANSWER {
  BOOLEAN Recorded = FALSE;
  SHELL_PROMPT_RESPONSE Response = ShellPromptResponseNo;
};
// Asks message 30 unless an answer is recorded ("All" and "Cancel" are
// kept); TRUE when the file is to be replaced, FALSE with *Result set when
// it is skipped (SHELL_SUCCESS) or the run ends (SHELL_ABORTED).
BOOLEAN Level2AskOverwrite (LEVEL2_ANSWER *Answer, SHELL_STATUS *Result);

// Copies one file, or a directory with everything in it, onto Destination
// (cp's single step, which mv uses across volumes).  The source is opened
// and the destination's space checked before an existing destination is
// replaced; a copy that fails part way deletes the partial destination and
// leaves the source as it was.
SHELL_STATUS CopySingleFile (const CHAR16 *Source, const CHAR16 *Destination, LEVEL2_ANSWER *Answer, BOOLEAN Silent,
                             const CHAR16 *CommandName);
// mv's move of one expanded source argument to Destination.
SHELL_STATUS MvMoveList (EFI_SHELL_FILE_INFO *List, LEVEL2_ANSWER *Answer, const CHAR16 *Destination);
// The recursive delete of rm, used by mv; consumes Node's handle.
SHELL_STATUS CascadeDelete (EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet);
// cp's list copy, which a directory copy recurses into.
SHELL_STATUS CpCopyList (EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Silent, BOOLEAN Recursive,
                         LEVEL2_ANSWER *Answer);

// Loads one driver image and starts it; with Connect every controller is
// connected afterwards.  Applications are refused (and unloaded).
EFI_STATUS LoadDriverImage (const CHAR16 *FileName, BOOLEAN Connect);
// The first element of a ";"-separated list of names that matches Target
// (Meta: wildcards, any case; Strip: trailing digits and ':' removed
// first), in new pool, or NULL.
CHAR16 *MapSearchList (const CHAR16 *List, const CHAR16 *Target, BOOLEAN Meta, BOOLEAN Strip);
// Why a standard-format record gave no value.
enum class PARSE_REFUSAL : UINT8 {
  None,
  NoSuchColumn,  // fewer columns than asked for
  OutOfMemory,
};
// Column Column (1: the record name) of a record line of Length
// characters, with its quotes removed and the escapes "^^" and "^\""
// undone; new pool, or NULL with *Refusal set.
CHAR16 *ParseRecordColumn (const CHAR16 *Line, UINTN Length, UINTN Column, PARSE_REFUSAL *Refusal);
// The time-zone carry of ls: Time shifted from its own zone to LocalZone.
VOID Level2TimeToZone (EFI_TIME *Time, INT16 LocalZone);
// The time-text test of date, time and timezone.
BOOLEAN IsTimeLikeText (const CHAR16 *Text, CHAR16 Separator, UINTN MaxSeparators, UINTN MinSeparators,
                        BOOLEAN MinusAllowed);
// Writes a standard-format value with "^" and double quotes escaped, so
// that parse gives the value back.  New pool, or NULL.
CHAR16 *Level2SfoEscape (const CHAR16 *Value);
