/*
 * Runs one process-wide libtpms instance whose NV callbacks keep the TPM's state in a map in
 * memory. StartLibtpms empties the map, registers the callbacks, chooses the version, initialises
 * the library and sends the start-up command; the engine it returns passes commands to
 * LibtpmsExecute. ResetLibtpms restarts the library but leaves the map alone, so the stored state
 * is there to load again. Engines hold no state of their own: one from an earlier start talks to
 * the TPM started last.
 */
#include "platform/machine/libtpms_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

extern "C" {
#include <libtpms/tpm_error.h>
#include <libtpms/tpm_library.h>
#include <libtpms/tpm_memory.h>
}

namespace machine {

namespace {

// Keyed by blob name alone; the callbacks ignore the TPM number because there is one instance.
std::map<std::string, std::vector<unsigned char>> gNvram;
bool gRunning = false;

TPM_RESULT NvInit () { return TPM_SUCCESS; }

TPM_RESULT NvLoad (unsigned char **Data, uint32_t *Length, uint32_t, const char *Name) {
  auto It = gNvram.find (Name);
  if (It == gNvram.end ()) {
    return TPM_RETRY;  // first start: no state yet
  }
  // The library takes ownership of the buffer and frees it, so it gets a copy from its own
  // allocator, never the map's storage.
  if (TPM_Malloc (Data, (uint32_t) It->second.size ()) != TPM_SUCCESS) {
    return TPM_FAIL;
  }
  std::memcpy (*Data, It->second.data (), It->second.size ());
  *Length = (uint32_t) It->second.size ();
  return TPM_SUCCESS;
}

TPM_RESULT NvStore (const unsigned char *Data, uint32_t Length, uint32_t, const char *Name) {
  gNvram[Name].assign (Data, Data + Length);
  return TPM_SUCCESS;
}

TPM_RESULT NvDelete (uint32_t, const char *Name, TPM_BOOL MustExist) {
  // The erase happens either way; a missing name is an error only if the caller insists on it.
  if ((gNvram.erase (Name) == 0) && MustExist) {
    return TPM_FAIL;
  }
  return TPM_SUCCESS;
}

TPM_RESULT IoInit () { return TPM_SUCCESS; }
TPM_RESULT Locality (TPM_MODIFIER_INDICATOR *Modifier, uint32_t) {
  *Modifier = 0;
  return TPM_SUCCESS;
}
TPM_RESULT Presence (TPM_BOOL *Present, uint32_t) {
  *Present = 0;
  return TPM_SUCCESS;
}

[[noreturn]] void Fail (const char *What, TPM_RESULT Code) {
  std::fprintf (stderr, "libtpms: %s failed (0x%x)\n", What, Code);
  std::abort ();
}

}  // namespace

std::vector<uint8_t> LibtpmsExecute (const std::vector<uint8_t> &Command) {
  unsigned char *Response = nullptr;
  uint32_t ResponseSize = 0, BufferSize = 0;
  // TPMLIB_Process takes a writable buffer, so the const command is copied.
  std::vector<unsigned char> In (Command.begin (), Command.end ());
  TPM_RESULT Result = TPMLIB_Process (&Response, &ResponseSize, &BufferSize, In.data (), (uint32_t) In.size ());
  std::vector<uint8_t> Out;
  if ((Result == TPM_SUCCESS) && (Response != nullptr)) {
    Out.assign (Response, Response + ResponseSize);
  }
  // The response belongs to the caller and is freed after the copy; freeing null is harmless when
  // none came.
  std::free (Response);
  return Out;
}

void ResetLibtpms () {
  if (!gRunning) {
    Fail ("the reset of a TPM never started", TPM_FAIL);
  }
  TPMLIB_Terminate ();
  TPM_RESULT Result = TPMLIB_MainInit ();
  if (Result != TPM_SUCCESS) {
    Fail ("the restart", Result);
  }
}

TpmDevice::Engine StartLibtpms (TpmVersion Version) {
  // The version has to be chosen before TPMLIB_MainInit, so a running instance is ended first.
  if (gRunning) {
    TPMLIB_Terminate ();
    gRunning = false;
  }
  gNvram.clear ();
  static libtpms_callbacks Callbacks = {sizeof (libtpms_callbacks), NvInit, NvLoad, NvStore, NvDelete,
                                        IoInit,                     Locality, Presence};
  TPM_RESULT Result = TPMLIB_RegisterCallbacks (&Callbacks);
  if (Result != TPM_SUCCESS) {
    Fail ("registering the callbacks", Result);
  }
  Result = TPMLIB_ChooseTPMVersion (Version == TpmVersion::Tpm20 ? TPMLIB_TPM_VERSION_2 : TPMLIB_TPM_VERSION_1_2);
  if (Result != TPM_SUCCESS) {
    Fail ("choosing the version", Result);
  }
  Result = TPMLIB_MainInit ();
  if (Result != TPM_SUCCESS) {
    Fail ("the start", Result);
  }
  gRunning = true;
  // TPM2_Startup(SU_CLEAR) / TPM_Startup(ST_CLEAR), as the platform would
  // send before the firmware runs.
  const std::vector<uint8_t> Startup2 = {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x44, 0x00, 0x00};
  const std::vector<uint8_t> Startup12 = {0x00, 0xC1, 0, 0, 0, 12, 0, 0, 0, 0x99, 0x00, 0x01};
  std::vector<uint8_t> Answer = LibtpmsExecute (Version == TpmVersion::Tpm20 ? Startup2 : Startup12);
  // A TPM response header is 10 bytes: tag 2, size 4, code 4. Bytes 6 to 9 hold the code, and
  // their OR is zero only on success.
  if ((Answer.size () < 10) || (Answer[6] | Answer[7] | Answer[8] | Answer[9]) != 0) {
    Fail ("the start-up command", Answer.size () >= 10 ? Answer[9] : 0xFFFF);
  }
  return [] (const std::vector<uint8_t> &Command) { return LibtpmsExecute (Command); };
}

}  // namespace machine
