// A real TPM behind the emulated register block: the process's one
// libtpms instance, TPM 2.0 or TPM 1.2, with its state kept in memory.
// Starting an engine starts the TPM afresh (a power cycle) and sends the
// start-up command.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/tpm.h"

namespace machine {

enum class TpmVersion { Tpm12, Tpm20 };

// Starts (or restarts) libtpms as Version; returns the engine to hand to a
// TpmDevice.  A failure to start is fatal to the test run.
TpmDevice::Engine StartLibtpms (TpmVersion Version);

// The TPM's reset at a wake from S3: the TPM restarts (_TPM_Init) with
// the state it keeps (its NV memory, and the saved state a
// TPM2_Shutdown(STATE) left), and waits for the firmware's start-up
// command.  Only a started engine can be reset.
void ResetLibtpms ();

// One command straight to the running TPM, for tests that check its state.
std::vector<uint8_t> LibtpmsExecute (const std::vector<uint8_t> &Command);

}  // namespace machine
