// eficompress and efidecompress: a file to its UEFI-compressed form and back
// (the decoder is the platform's decompress protocol).
//
// The output file is cut to what is written: a longer file left from
// before would otherwise keep its old tail behind the new bytes.
#include "protocol/decompress.h"
#include "shell/debug/compress/compress.h"
#include "shell/debug/debug1/debug1.h"

namespace {

constexpr EFI_STRING_ID STR_EFICOMPRESS_FAIL = 576;
constexpr EFI_STRING_ID STR_EFIDECOMPRESS_FAIL = 577;
constexpr EFI_STRING_ID STR_EFIDECOMPRESS_NOT_COMPRESSED = 578;

// Opens an existing file or creates a new one. An existing file keeps its content, which is why
// OutputOpen cuts it afterwards.
constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// What both commands hold, released on every path.
struct COMPRESS_JOB {
  ParamPackage *Package = NULL;
  CHAR16 *InputName = NULL;  // as found along the path
  SHELL_FILE_HANDLE Input = NULL;
  SHELL_FILE_HANDLE Output = NULL;
  VOID *InBuffer = NULL;
  VOID *OutBuffer = NULL;
  VOID *Scratch = NULL;
  // The handlers return early at many points, so fields not reached yet are still NULL and are
  // skipped. The job owns what it points to and is passed by reference; a copy would release
  // everything twice.
  ~COMPRESS_JOB () {
    ParamPackageFree (Package);
    SHELL_FILE_HANDLE const Files[] = {Input, Output};
    for (SHELL_FILE_HANDLE File : Files) {
      if (File != NULL) {
        ShellFileClose (File);
      }
    }
    VOID *const Buffers[] = {InputName, InBuffer, OutBuffer, Scratch};
    for (VOID *Buffer : Buffers) {
      if (Buffer != NULL) {
        PoolFree (Buffer);
      }
    }
  }
};

// An error of whatever kind counts as no directory, so an output name that does not exist yet
// passes.
BOOLEAN IsDirectory (const CHAR16 *Name) { return !EFI_ERROR (ShellPathIsDirectory (Name)); }

// Steps shared by both commands: binding, parsing, the argument count, the
// input search and the directory checks.
SHELL_STATUS CompressStart (const CHAR16 *Cmd, COMPRESS_JOB &Job) {
  SHELL_STATUS Status = Debug1CommandStart (Cmd, gDebug1EmptyParams, TRUE, &Job.Package);
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  // The command name counts too: 3 means the command, the input and the output.
  if (Debug1ArgumentCount (Cmd, Job.Package, 3, 3) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Typed = ParamPackageGetRaw (Job.Package, 1);
  const CHAR16 *OutName = ParamPackageGetRaw (Job.Package, 2);
  Job.InputName = ShellSearchPath (Typed);
  if (Job.InputName == NULL) {
    DEBUG1_PRINT (STR_FILE_FIND_FAIL, Cmd, Typed);
    return SHELL_NOT_FOUND;
  }
  // Both names are checked before returning, so a user who gave two directories sees both
  // messages.
  if (IsDirectory (Job.InputName)) {
    DEBUG1_PRINT (STR_GEN_FILE_DIR, Cmd, Job.InputName);
    Status = SHELL_INVALID_PARAMETER;
  }
  if (IsDirectory (OutName)) {
    DEBUG1_PRINT (STR_GEN_FILE_DIR, Cmd, OutName);
    Status = SHELL_INVALID_PARAMETER;
  }
  return Status;
}

// Opens (or creates) the output and cuts it to nothing.
EFI_STATUS OutputOpen (const CHAR16 *Name, SHELL_FILE_HANDLE *File) {
  EFI_STATUS Status = ShellFileOpenByName (Name, File, kCreateMode, 0);
  if (EFI_ERROR (Status)) {
    *File = NULL;
    return Status;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo (*File);
  // *File stays open here. It is the job's Output field, so the job's destructor closes it.
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // A new file is already empty, so its size is set only when there is old content to cut.
  if (Info->FileSize != 0) {
    Info->FileSize = 0;
    Status = ShellFileSetInfo (*File, Info);
  }
  PoolFree (Info);
  return Status;
}

// Reads the whole input into Job.InBuffer (zero-filled pool).
EFI_STATUS InputRead (COMPRESS_JOB &Job, UINT64 *Size) {
  EFI_STATUS Status = ShellFileGetSize (Job.Input, Size);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Where UINTN is 32 bits wide, a file of 4 GiB or more cannot be held in one buffer.
  if (*Size != (UINTN) *Size) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An empty file still gets one byte, so that a NULL buffer can mean nothing but a failed
  // allocation.
  Job.InBuffer = PoolAllocZeroed (*Size == 0 ? 1 : (UINTN) *Size);
  if (Job.InBuffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = (UINTN) *Size;
  Status = *Size == 0 ? EFI_SUCCESS : ShellFileRead (Job.Input, &Read, Job.InBuffer);
  ASSERT_EFI_ERROR (Status);
  // A read that ends early without an error becomes EFI_DEVICE_ERROR; otherwise the zero-filled
  // rest would pass for file content.
  return EFI_ERROR (Status) ? Status : Read == *Size ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Opens the input found by the common start; 543 with the name as typed.
BOOLEAN InputOpen (const CHAR16 *Cmd, COMPRESS_JOB &Job) {
  if (EFI_ERROR (ShellFileOpenByName (Job.InputName, &Job.Input, EFI_FILE_MODE_READ, 0))) {
    // Cleared so that the destructor does not close whatever the failed open left in the field.
    Job.Input = NULL;
    DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, ParamPackageGetRaw (Job.Package, 1));
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS OutputWrite (const CHAR16 *Cmd, COMPRESS_JOB &Job, const CHAR16 *OutName, UINTN Size) {
  UINTN Written = Size;
  // Size 0 needs no write, because OutputOpen has already emptied the file; OutBuffer may then be
  // NULL. Written starts equal to Size, so the test below also accepts this case.
  EFI_STATUS Status = Job.Output == NULL ? EFI_INVALID_PARAMETER
                      : Size == 0       ? EFI_SUCCESS
                                        : ShellFileWrite (Job.Output, &Written, Job.OutBuffer);
  if (EFI_ERROR (Status) || Written != Size) {
    DEBUG1_PRINT (STR_GEN_FILE_WRITE_FAIL, Cmd, OutName);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI EfiCompressCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const CHAR16 *Cmd = u"eficompress";
  COMPRESS_JOB Job;
  SHELL_STATUS Status = CompressStart (Cmd, Job);
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  const CHAR16 *OutName = ParamPackageGetRaw (Job.Package, 2);
  if (!InputOpen (Cmd, Job)) {
    Status = SHELL_NOT_FOUND;
  }
  if (EFI_ERROR (OutputOpen (OutName, &Job.Output))) {
    DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, OutName);
    Status = SHELL_NOT_FOUND;
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  UINT64 InSize = 0;
  EFI_STATUS Compressed = InputRead (Job, &InSize);
  UINT64 OutSize = 0;
  if (!EFI_ERROR (Compressed)) {
    // Measure first, then compress into a buffer of the measured size.
    Compressed = UefiCompress (Job.InBuffer, InSize, NULL, &OutSize);
    // With a NULL destination this status is the expected answer, and OutSize then holds the
    // length needed.
    if (Compressed == EFI_BUFFER_TOO_SMALL) {
      // A length that does not fit UINTN is treated as a failed allocation instead of being cut to
      // a smaller buffer.
      Job.OutBuffer = OutSize == (UINTN) OutSize ? PoolAllocZeroed ((UINTN) OutSize) : NULL;
      Compressed = Job.OutBuffer == NULL ? EFI_OUT_OF_RESOURCES
                                         : UefiCompress (Job.InBuffer, InSize, Job.OutBuffer, &OutSize);
    }
  }
  if (EFI_ERROR (Compressed)) {
    DEBUG1_PRINT (STR_EFICOMPRESS_FAIL, Compressed);
    return Compressed == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
  }
  return OutputWrite (Cmd, Job, OutName, (UINTN) OutSize);
}

SHELL_STATUS EFIAPI EfiDecompressCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const CHAR16 *Cmd = u"efidecompress";
  COMPRESS_JOB Job;
  SHELL_STATUS Status = CompressStart (Cmd, Job);
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  const CHAR16 *OutName = ParamPackageGetRaw (Job.Package, 2);
  // The output is left alone until GetInfo has accepted the input, so a file that is no compressed
  // stream neither creates nor empties it.
  if (!InputOpen (Cmd, Job)) {
    return SHELL_NOT_FOUND;
  }
  UINT64 InSize = 0;
  EFI_STATUS Decoded = InputRead (Job, &InSize);
  UINT32 OutSize = 0, ScratchSize = 0;
  if (!EFI_ERROR (Decoded)) {
    EFI_DECOMPRESS_PROTOCOL *Decompress = NULL;
    Decoded = gBS->LocateProtocol (&gEfiDecompressProtocolGuid, NULL, (VOID **) &Decompress);
    ASSERT_EFI_ERROR (Decoded);
    // The protocol's sizes are 32-bit: a larger file cannot be a stream.
    if (!EFI_ERROR (Decoded)) {
      Decoded = InSize > MAX_UINT32 ? EFI_UNSUPPORTED
                                    : Decompress->GetInfo (Decompress, Job.InBuffer, (UINT32) InSize, &OutSize,
                                                           &ScratchSize);
    }
    // This prints which file was refused; the general failure line with the status follows below,
    // so the user sees two messages.
    if (EFI_ERROR (Decoded)) {
      DEBUG1_PRINT (STR_EFIDECOMPRESS_NOT_COMPRESSED, Job.InputName);
      Status = SHELL_NOT_FOUND;
    } else {
      EFI_STATUS Opened = OutputOpen (OutName, &Job.Output);
      if (EFI_ERROR (Opened)) {
        DEBUG1_PRINT (STR_FILE_OPEN_FAIL, OutName, Opened);
        Decoded = Opened;
        Status = SHELL_NOT_FOUND;
      } else if (OutSize != 0) {
        Job.OutBuffer = PoolAllocZeroed (OutSize);
        // The protocol may ask for no scratch space. One byte is allocated then, so that NULL
        // still means out of memory.
        Job.Scratch = PoolAllocZeroed (ScratchSize == 0 ? 1 : ScratchSize);
        Decoded = Job.OutBuffer == NULL || Job.Scratch == NULL
                      ? EFI_OUT_OF_RESOURCES
                      : Decompress->Decompress (Decompress, Job.InBuffer, (UINT32) InSize, Job.OutBuffer, OutSize,
                                                Job.Scratch, ScratchSize);
      }
    }
  }
  // Failures to read the input, to open the output, to allocate and to decode all meet here.
  // Running out of memory keeps its own return code; the others share one.
  if (EFI_ERROR (Decoded)) {
    DEBUG1_PRINT (STR_EFIDECOMPRESS_FAIL, Decoded);
    return Decoded == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
  }
  // A stream of an empty file gives an empty output file.
  return OutputWrite (Cmd, Job, OutName, OutSize);
}
