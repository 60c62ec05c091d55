// The emulated reset-time SEC phase: it lays out temporary RAM in guest
// memory (stack below, PEI heap above, the stack pre-filled with the fill
// pattern, a writable IDT with the services cell below it at the stack's
// top), puts a boot firmware volume header in place, and enters the PEI
// foundation on the temporary stack with an EFI_SEC_PEI_HAND_OFF and its
// PPI list.  Either migration mode can be chosen: with the temporary-RAM
// support PPI the SEC copies temporary RAM (and the IDT) itself; without it
// the foundation does.
//
// Run returns when the PEI run ends: at the DXE IPL stand-in, or when an
// image stops at an assertion in the machine's Continue mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pi/pei_services.h"
#include "pi/sec_handoff.h"

namespace sec {

struct Layout {
  uint64_t TemporaryRamBase = 0x810000;
  uint64_t TemporaryRamSize = 0x10000;
  // Stack and heap inside temporary RAM; a gap between them (or around
  // them) is a hole the foundation copies on its own migration.
  uint64_t StackBase = 0x810000;
  uint64_t StackSize = 0x8000;
  uint64_t HeapBase = 0x818000;
  uint64_t HeapSize = 0x8000;
  uint64_t BootFvBase = 0x820000;
  uint64_t BootFvSize = 0xE0000;
  uint64_t DxeFvBase = 0x900000;
  uint64_t DxeFvSize = 0xC00000;
  unsigned IdtVectors = 32;
};

struct Options {
  Layout Ram;
  bool TemporaryRamSupport = true;   // install the migration PPI
  bool TemporaryRamDone = true;      // install the release PPI
  // Released temporary RAM is made inaccessible, so a stale pointer into it
  // faults; otherwise it is only poisoned.
  bool ProtectReleasedRam = true;
  // Extra descriptors appended to the SEC's PPI list (before the last one).
  std::vector<EFI_PEI_PPI_DESCRIPTOR> ExtraPpis;
  // A boot volume placed at BootFvBase (at most BootFvSize bytes, the rest
  // erased); empty: the header of an empty FFS2 volume.
  std::vector<uint8_t> BootVolume;
  // The DXE volume placed at DxeFvBase the same way, as the reset-time
  // code leaves it for the platform module to announce.
  std::vector<uint8_t> DxeVolume;
  // HOBs offered through the SEC HOB data PPI (an end-of-list HOB is
  // added), or none.
  std::vector<uint8_t> SecHobs;
  bool OfferSecHobs = false;
};

// What the SEC saw, for tests.
struct Observations {
  bool Entered = false;
  bool Migrated = false;
  uint64_t MigratedFrom = 0, MigratedTo = 0, MigratedSize = 0;  // guest addresses
  bool TemporaryRamReleased = false;
  uint64_t IdtBaseBefore = 0, IdtBaseAfter = 0;  // guest addresses
};

class Sec {
 public:
  explicit Sec (Options Config = {});
  Sec (const Sec &) = delete;
  Sec &operator= (const Sec &) = delete;
  ~Sec ();

  // Enters Entry on the temporary stack; returns when the PEI run ends.
  void Run (EFI_PEI_CORE_ENTRY_POINT Entry);

  const Options &Config () const { return Settings; }
  Observations Seen;

  // The descriptors the SEC passes (valid for the object's life).
  const EFI_PEI_PPI_DESCRIPTOR *PpiList () const { return Ppis.data (); }
  uint8_t *HobBufferData ();

 private:
  static void StartOnStack (void *Self);
  void Prepare ();

  Options Settings;
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis;
  std::vector<uint8_t> HobBuffer;
  EFI_PEI_CORE_ENTRY_POINT CoreEntry = nullptr;
  friend struct SecAccess;
};

// The SEC whose run is in progress (its PPIs need it).
Sec *Running ();

// Released temporary RAM: poisoned, and inaccessible when so configured.
void ReleaseTemporaryRam (Sec &Self);

}  // namespace sec
