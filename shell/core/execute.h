// Starting code for a command line: an application image with its own
// shell-parameters record, and the protocol's Execute, which runs a whole
// line in a nested copy of the shell (or in this one with "-nonest").
#pragma once

#include "protocol/device_path.h"
#include "protocol/shell.h"
#include "uefi/uefi.h"

// The device holding the shell image and the image's file path on it (pool
// copies made at start-up; NULL before), for nesting.
extern EFI_DEVICE_PATH_PROTOCOL *gShellImageDevicePath;
extern EFI_DEVICE_PATH_PROTOCOL *gShellImageFilePath;
// "-nonest" was given: "nonesting" then decides.
extern BOOLEAN gShellNoNestOption;

// Loads the image at DevicePath and starts it with CommandLine as its load
// options and Argv, the shell's current streams, and (when given) only the
// "NAME=value" pairs of Environment as the shell's variables.
//   EFI_SUCCESS        it ran; *StartStatus is what it returned
//   EFI_UNSUPPORTED    not an application (a driver): unloaded unstarted,
//                      and *StartStatus says the same
//   other errors       it could not be loaded or prepared
EFI_STATUS ExecuteImageByDevicePath (EFI_HANDLE *ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                     const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StartStatus);

// The protocol member.
EFI_STATUS EFIAPI Execute (EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                           EFI_STATUS *StatusCode);

// The text a nested shell is started with in front of the caller's line.
inline constexpr const CHAR16 *kNestedShellPrefix = u"Shell.efi -nomap -noversion -exit ";
