/*
 * Emulates the registers of a TPM in front of a command engine, so that driver code can be run
 * against chosen device behaviour. Read and Write turn an address into an offset from kBase and,
 * by Kind, serve either the FIFO state machine or the CRB registers and buffer. Write gathers the
 * command and calls Run, which executes it within that same register write. The response then
 * waits in Out, drained byte by byte by FIFO reads, or in Buffer for the CRB. With Respond off,
 * Run leaves the command pending.
 */
#include "platform/machine/tpm.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {

constexpr uint64_t kAccess = 0x00, kLocCtrl = 0x08, kLocSts = 0x0C, kIntfCap = 0x14, kSts = 0x18, kFifo = 0x24,
                   kIntfId = 0x30, kCrbReq = 0x40, kCrbSts = 0x44, kCrbCancel = 0x48, kCrbStart = 0x4C,
                   kCrbData = 0x80;

uint32_t Be32 (const uint8_t *P) { return (uint32_t (P[0]) << 24) | (uint32_t (P[1]) << 16) | (uint32_t (P[2]) << 8) | P[3]; }

}  // namespace

uint32_t TpmDevice::InterfaceId () const {
  switch (Kind) {
    case Interface::Fifo:
      return 1u << 13;
    case Interface::Crb:
      return 0x11 | (1u << 14) | (IdleBypass ? 1u << 9 : 0);
    default:
      return 0xFFFFFFFF;  // no interface-id register on a TPM 1.2
  }
}

uint8_t TpmDevice::Status () const {
  uint8_t S = 0x80;
  if (State == FifoState::Ready) {
    S |= 0x40;
  }
  if (State == FifoState::Reception) {
    // The length test comes first because Be32 reads bytes 2 to 5. For a 12-byte command, 0x08
    // stays set through the eleventh byte and clears with the twelfth.
    bool Whole = In.size () >= 6 && In.size () >= Be32 (In.data () + 2);
    if (!Whole) {
      S |= 0x08;
    }
  }
  if ((State == FifoState::Complete) && (OutRead < Out.size ())) {
    S |= 0x10;
  }
  return S;
}

void TpmDevice::Run () {
  // Returning here leaves the FIFO in Reception, or the CRB start register at 1, so the caller
  // sees a command that does not finish.
  if (!Respond) {
    return;
  }
  std::vector<uint8_t> Command;
  if (Kind == Interface::Crb) {
    uint32_t Size = sizeof (Buffer) >= 6 ? Be32 (Buffer + 2) : 0;
    Command.assign (Buffer, Buffer + std::min<size_t> (Size, sizeof (Buffer)));
  } else {
    Command = In;
  }
  Commands.push_back (Command);
  Out = Execute ? Execute (Command) : std::vector<uint8_t> ();
  OutRead = 0;
  if (Kind == Interface::Crb) {
    // Like a real CRB, the response overwrites only its own length.
    std::memcpy (Buffer, Out.data (), std::min (Out.size (), sizeof (Buffer)));
    CrbRegs[(kCrbStart - 0x40) / 4] = 0;
  } else {
    State = FifoState::Complete;
  }
}

void TpmDevice::Cancel () {
  Cancels++;
  if (!HonourCancel) {
    return;
  }
  Out = {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x09, 0x09};
  OutRead = 0;
  if (Kind == Interface::Crb) {
    std::memcpy (Buffer, Out.data (), Out.size ());
    CrbRegs[(kCrbStart - 0x40) / 4] = 0;
  } else {
    State = FifoState::Complete;
  }
}

uint64_t TpmDevice::Read (uint64_t Address, unsigned Width) {
  uint64_t Off = Address - kBase;
  if (Kind == Interface::Absent) {
    // Width 8 is apart because shifting a 64-bit value by 64 is undefined; width 1 gives 0xFF.
    return Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1);
  }
  if (Off == kIntfId) {
    return InterfaceId ();
  }
  if (Kind == Interface::Crb) {
    if (Off == kAccess) {
      return 0x80 | (Active ? 0x02 : 0);
    }
    if (Off == kLocSts) {
      return Active ? 1 : 0;
    }
    if (Off == kCrbSts) {
      return CrbIdle ? 2 : 0;
    }
    if ((Off >= kCrbReq) && (Off < kCrbData)) {
      return CrbRegs[(Off - 0x40) / 4];
    }
    if ((Off >= kCrbData) && (Off + Width <= kCrbData + sizeof (Buffer))) {
      uint64_t V = 0;
      std::memcpy (&V, Buffer + (Off - kCrbData), Width);
      return V;
    }
    return 0;
  }
  switch (Off) {
    case kAccess:
      return 0x80 | (Active ? 0x20 : 0);
    case kIntfCap:
      return Kind == Interface::Fifo ? (3u << 28) : 0;
    case kSts:
      // The burst count sits in bits 8 to 23: status 0x80 with Burst 32 reads as 0x2080, while a
      // one-byte read gets the status alone.
      return Status () | (Width > 1 ? uint64_t (Burst) << 8 : 0);
    case kSts + 1:
      return Burst & 0xFF;
    case kSts + 2:
      return Burst >> 8;
    case kFifo:
      if ((State == FifoState::Complete) && (OutRead < Out.size ())) {
        return Out[OutRead++];
      }
      return 0xFF;
    default:
      return 0;
  }
}

void TpmDevice::Write (uint64_t Address, unsigned Width, uint64_t Value) {
  uint64_t Off = Address - kBase;
  if (Kind == Interface::Absent) {
    return;
  }
  if (Kind == Interface::Crb) {
    if (Off == kLocCtrl) {
      if ((Value & 1) && GrantLocality) {
        Active = true;
      }
      if (Value & 2) {
        Active = false;
      }
    } else if (Off == kCrbReq) {
      if (Value & 1) {
        CrbIdle = false;  // command ready at once: the request bit reads back 0
      }
      // Tested after bit 0, so a write with both bits set ends up idle.
      if (Value & 2) {
        CrbIdle = true;
      }
    } else if (Off == kCrbCancel) {
      CrbRegs[(Off - 0x40) / 4] = (uint32_t) Value;
      if ((Value & 1) && CrbRegs[(kCrbStart - 0x40) / 4]) {
        Cancel ();
      }
    } else if (Off == kCrbStart) {
      if (Value & 1) {
        // Set before Run, which clears it on completion; the other order would leave a finished
        // command looking busy.
        CrbRegs[(Off - 0x40) / 4] = 1;
        Run ();
      }
    } else if ((Off > kCrbReq) && (Off < kCrbData)) {
      CrbRegs[(Off - 0x40) / 4] = (uint32_t) Value;
    } else if ((Off >= kCrbData) && (Off + Width <= kCrbData + sizeof (Buffer))) {
      std::memcpy (Buffer + (Off - kCrbData), &Value, Width);
    }
    return;
  }
  switch (Off) {
    case kAccess:
      if ((Value & 0x02) && GrantLocality) {
        Active = true;
      }
      if (Value & 0x20) {
        Active = false;
      }
      break;
    case kSts:
      // The cancel bit is bit 24, so it takes a 4-byte write, and the other bits of that write are
      // ignored.
      if (Width == 4 && (Value & 0x01000000)) {
        Cancel ();
        break;
      }
      if (Value & 0x40) {
        State = FifoState::Ready;
        In.clear ();
        Out.clear ();
        OutRead = 0;
      } else if ((Value & 0x20) && (State == FifoState::Reception) && !(Status () & 0x08)) {
        Run ();
      }
      break;
    case kFifo:
      if ((State == FifoState::Ready) || (State == FifoState::Reception)) {
        State = FifoState::Reception;
        // A size field above 4096 can therefore not be satisfied: Status keeps asking for more and
        // the go bit is ignored.
        if (In.size () < 4096) {
          In.push_back ((uint8_t) Value);
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace machine
