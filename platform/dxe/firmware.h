// The emulated machine's DXE side: the boot, runtime and DXE services tables
// that images see, and the state behind them.  Host code (tests, the runner)
// reaches it through dxe::Current (); images reach it only through the
// tables.
//
// Test seams: members named Inject* make something fail or arrive; members
// named *Log, Leaks and Misuses record what happened.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pi/dxe_services.h"
#include "protocol/device_path.h"
#include "protocol/loaded_image.h"
#include "uefi/uefi.h"

namespace hostimage {
class LoadedImage;
}

namespace dxe {

// ---- memory -------------------------------------------------------------

struct PoolBlock {
  size_t Size;
  EFI_MEMORY_TYPE Type;
  EFI_HANDLE Owner;  // the image running when it was allocated
  uint64_t Serial;   // allocation number, from 1
};

struct PageBlock {
  uint64_t Pages;
  EFI_MEMORY_TYPE Type;
  EFI_HANDLE Owner;
  uint64_t Serial;
};

// Blocks an image still owned when it was unloaded.
struct LeakReport {
  std::string Image;
  std::vector<PoolBlock> Pool;
  std::vector<PageBlock> Pages;
};

// The live pool blocks by address: open addressing with linear probing, so
// that an allocation or a free costs no allocation of its own and one or
// two cache lines.  Looks like the part of a map the callers use.
class PoolTable {
 public:
  using Entry = std::pair<const void *, PoolBlock>;
  class Iterator {
   public:
    Iterator (Entry *At, Entry *End) : At (At), End (End) { Skip (); }
    Entry &operator* () const { return *At; }
    Entry *operator-> () const { return At; }
    Iterator &operator++ () {
      ++At;
      Skip ();
      return *this;
    }
    bool operator== (const Iterator &Other) const { return At == Other.At; }
    bool operator!= (const Iterator &Other) const { return At != Other.At; }

   private:
    void Skip () {
      while (At != End && At->first == nullptr) {
        ++At;
      }
    }
    Entry *At;
    Entry *End;
  };

  size_t size () const { return Count; }
  bool empty () const { return Count == 0; }
  Iterator begin () { return {Slots.data (), Slots.data () + Slots.size ()}; }
  Iterator end () { return {Slots.data () + Slots.size (), Slots.data () + Slots.size ()}; }
  Iterator begin () const { return const_cast<PoolTable *> (this)->begin (); }
  Iterator end () const { return const_cast<PoolTable *> (this)->end (); }
  Iterator find (const void *Address);
  size_t count (const void *Address) { return find (Address) != end () ? 1 : 0; }
  void insert (const void *Address, const PoolBlock &Block);
  void erase (Iterator Where);

 private:
  size_t Home (const void *Address) const;
  std::vector<Entry> Slots;  // a power of two long; first == nullptr is free
  size_t Count = 0;
};

class Memory {
 public:
  static constexpr uint64_t kRegionPages = 0x4000;  // 64 MiB of page memory
  // Each descriptor of GetMemoryMap is larger than the struct, as on real
  // firmware, so callers must step by the size returned.
  static constexpr UINTN kDescriptorSize = sizeof (EFI_MEMORY_DESCRIPTOR) + 8;

  Memory ();
  ~Memory ();
  Memory (const Memory &) = delete;
  Memory &operator= (const Memory &) = delete;

  // Allocation number (pool and pages counted together, from 1) that fails
  // with EFI_OUT_OF_RESOURCES; 0 for none.  InjectFailureCount makes that
  // many allocations from there fail.
  uint64_t InjectFailureAt = 0;
  uint64_t InjectFailureCount = 1;
  uint64_t Allocations = 0;

  PoolTable Pool;  // every allocation and free of every image looks its block up
  std::map<uint64_t, PageBlock> Pages;  // by address

  EFI_STATUS AllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, EFI_HANDLE Owner);
  EFI_STATUS FreePool (VOID *Buffer);
  EFI_STATUS AllocatePages (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Count,
                            EFI_PHYSICAL_ADDRESS *Memory, EFI_HANDLE Owner);
  EFI_STATUS FreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Count);
  EFI_STATUS GetMemoryMap (UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                           UINT32 *DescriptorVersion);
  UINTN MapKey () const { return Key; }

  // Blocks owned by Owner, for the leak report.
  LeakReport OwnedBy (EFI_HANDLE Owner) const;

  uint64_t RegionBase () const { return Base; }

 private:
  bool ShouldFail ();
  bool RangeFree (uint64_t Address, uint64_t Count) const;
  uint64_t Base = 0;
  UINTN Key = 1;
};

// ---- handles and protocols ------------------------------------------------

struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct ProtocolEntry {
  EFI_GUID Guid;
  VOID *Interface;
  std::vector<OpenRecord> Opens;
};

struct HandleRecord {
  uint64_t Serial;  // creation order
  std::vector<ProtocolEntry> Protocols;
  bool Live = true;
  ProtocolEntry *Find (const EFI_GUID &Guid);
};

struct NotifyRegistration {
  EFI_GUID Guid;
  EFI_EVENT Event;
  std::deque<std::pair<EFI_HANDLE, VOID *>> Pending;  // installs not yet reported
  bool Live = true;
};

struct HandleLogEntry {
  std::string What;  // "install", "reinstall", "uninstall"
  EFI_HANDLE Handle;
  EFI_GUID Guid;
};

// ---- events --------------------------------------------------------------

// The raises and restores of the TPL: how many there were, and the last
// kKept of them as (from, to), oldest first.  Bounded, as a long run
// changes the TPL for every call of every member.
class TplHistory {
 public:
  static constexpr size_t kKept = 4096;
  void Add (EFI_TPL From, EFI_TPL To) {
    Ring[Total % kKept] = {From, To};
    ++Total;
  }
  size_t size () const { return Total; }
  std::vector<std::pair<EFI_TPL, EFI_TPL>> Recent () const;

 private:
  std::pair<EFI_TPL, EFI_TPL> Ring[kKept] = {};
  size_t Total = 0;
};

struct EventRecord {
  uint64_t Serial;
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  VOID *Context;
  std::optional<EFI_GUID> Group;
  bool Signaled = false;
  bool Queued = false;
  bool Live = true;
  bool TimerArmed = false;
  uint64_t TriggerNs = 0;
  uint64_t PeriodNs = 0;
};

// ---- images ----------------------------------------------------------------

// An image whose entry is a function of the host program: test drivers and
// applications that need no shared object.
struct BuiltinImage {
  EFI_IMAGE_ENTRY_POINT Entry;
  UINT16 Subsystem;
  // The HII package list the image carries (a PE32+ image's resource
  // section), offered on its handle when not empty.
  std::vector<uint8_t> PackageList = {};
};

struct ImageRecord {
  EFI_HANDLE Handle;
  std::string Name;
  std::unique_ptr<hostimage::LoadedImage> Host;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  UINT16 Subsystem = 10;
  alignas (8) EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  std::vector<uint8_t> FilePath;        // Loaded.FilePath points here
  std::vector<uint8_t> FullDevicePath;  // the loaded-image device path
  std::vector<uint8_t> PackageList;     // its HII package list, when it has one
  bool Started = false;
  bool Running = false;
  std::jmp_buf *ExitJump = nullptr;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  ~ImageRecord ();
};

// ---- variables -------------------------------------------------------------

struct Variable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

struct VariableWrite {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
  EFI_STATUS Status;
};

struct VariableFailure {
  EFI_STATUS Status;
  uint64_t AfterWrites = 0;  // writes of that name that succeed first
  uint64_t Count = UINT64_MAX;  // writes that then fail
};

class VariableStore {
 public:
  static constexpr size_t kStorageSize = 256 * 1024;
  static constexpr size_t kMaximumVariableSize = 64 * 1024;

  std::vector<Variable> Variables;  // enumeration order: creation order
  std::vector<VariableWrite> WriteLog;
  std::map<std::u16string, VariableFailure> InjectWriteFailure;
  std::map<std::u16string, EFI_STATUS> InjectReadFailure;
  std::set<std::u16string> ReadOnly;  // writes give EFI_WRITE_PROTECTED
  // The variable-lock protocol's requests, by name; once LocksEnforced is
  // set (the end of DXE on real firmware) a locked name is read-only.
  std::set<std::u16string> LockRequests;
  bool LocksEnforced = false;
  std::optional<EFI_STATUS> InjectLockStatus;
  std::string File;                   // non-volatile ones persist here when set

  EFI_STATUS Get (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  EFI_STATUS GetNextName (UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid);
  EFI_STATUS Set (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data);
  EFI_STATUS QueryInfo (UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *Remaining, UINT64 *MaximumSize);

  // Host-side access, no rules applied.
  Variable *Find (const std::u16string &Name, const EFI_GUID &Guid);
  // Reads File; a missing file is an empty store.  Returns false with a
  // reason on a damaged file.
  bool Load (std::string &Error);
  // Load's reading of the file's bytes, on their own.
  bool LoadBytes (const std::vector<uint8_t> &In, std::string &Error);
  bool Save (std::string &Error) const;
  // What Save writes: the file's bytes for the non-volatile variables.
  std::vector<uint8_t> FileBytes () const;
  // Drops the volatile variables, as a reset does.
  void ForgetVolatile ();

 private:
  EFI_STATUS SetChecked (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize,
                         const VOID *Data);
  size_t Used () const;
};

// ---- runtime: time, reset, watchdog -----------------------------------------

struct ResetRecord {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
  std::vector<uint8_t> Data;
};

struct StatusCodeRecord {
  UINT32 Type;
  UINT32 Value;
  UINT32 Instance;
  EFI_GUID CallerId;
  bool HasData;
  EFI_GUID DataType;
  std::vector<uint8_t> Data;  // the extended data after its header
};

struct WatchdogRecord {
  UINTN Timeout;
  UINT64 Code;
};

// ---- the firmware ----------------------------------------------------------

enum class MisuseMode {
  Abort,   // report on stderr and end the process with status 134
  Record,  // record in Misuses and return the service's error
};

class Firmware {
 public:
  Firmware ();
  ~Firmware ();
  Firmware (const Firmware &) = delete;
  Firmware &operator= (const Firmware &) = delete;

  // Tables as images see them.
  // Packed layouts, kept at the alignment their members want.
  alignas (8) EFI_SYSTEM_TABLE SystemTable{};
  alignas (8) EFI_BOOT_SERVICES BootServices{};
  alignas (8) EFI_RUNTIME_SERVICES RuntimeServices{};
  alignas (8) EFI_DXE_SERVICES DxeServices{};
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTables;
  // The HOB list handed over at start; images keep a pointer to it for the
  // process's life, so it outlives each firmware.
  std::vector<uint8_t> &HobList;
  std::u16string FirmwareVendor = u"Emulated machine";

  // Recomputes the system table's CRC (and the services tables').
  void UpdateTableCrcs ();
  // Adds, replaces or (Table NULL) removes a configuration table.
  EFI_STATUS InstallConfigurationTable (const EFI_GUID &Guid, VOID *Table);

  // Misuse of a service that real firmware would not survive or that breaks
  // its rules (double free, TPL raised below the current level).
  MisuseMode Misuse = MisuseMode::Abort;
  std::vector<std::string> Misuses;
  void Misused (const std::string &What);

  // Memory.
  Memory Mem;
  std::vector<LeakReport> Leaks;

  // Handles.
  std::vector<std::unique_ptr<HandleRecord>> Handles;  // creation order, dead ones kept
  std::set<const void *> LiveHandles;
  std::vector<std::unique_ptr<NotifyRegistration>> Registrations;
  std::vector<HandleLogEntry> HandleLog;
  HandleRecord *Lookup (EFI_HANDLE Handle);
  EFI_HANDLE NewHandle ();
  // Every live handle, in creation order.
  std::vector<EFI_HANDLE> AllHandles () const;
  // Takes Interface off the handle whoever still has it open: a device
  // that goes away leaves no interface behind.  False when it was not there.
  bool Withdraw (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);

  // Events, TPL and the clock (nanoseconds of virtual time).
  EFI_TPL Tpl = TPL_APPLICATION;
  uint64_t NowNs = 0;
  bool RealTime = false;  // interactive runs: virtual time follows the host clock
  // Every event ever created, in creation order; a closed one stays, so its
  // handle never names a later event.
  std::vector<std::unique_ptr<EventRecord>> Events;
  std::unordered_set<const void *> LiveEvents;
  // The timer and the group events among them, in creation order, so time
  // and group signals need not walk every event (closed ones leave lazily).
  std::vector<EventRecord *> TimerEvents, GroupEvents;
  int EventWalks = 0;  // walks of those lists under way: no pruning meanwhile
  std::vector<std::deque<EventRecord *>> NotifyQueue = std::vector<std::deque<EventRecord *>> (TPL_HIGH_LEVEL + 1);
  uint64_t QueuedLevels = 0;  // bit n: NotifyQueue[n] may hold events
  TplHistory TplLog;
  EventRecord *LookupEvent (EFI_EVENT Event);
  void Signal (EventRecord *Event);
  // Runs queued notifies above Level, highest first, each at its own TPL.
  void DispatchNotifies (EFI_TPL Level);
  // Moves virtual time on and fires the timers that fell due.
  void Advance (uint64_t Ns);
  // Syncs with the host clock in interactive runs, fires due timers and
  // lets input sources deliver.  Every waiting service calls it.
  void Pump ();
  // Input sources (the console): each is polled by Pump and, when nothing
  // else can happen, asked whether it can still deliver; in real time it
  // may block until input arrives or TimeoutNs passes.
  struct InputSource {
    std::function<void ()> Poll;
    std::function<bool (uint64_t TimeoutNs)> Wait;  // false: nothing will ever come
  };
  std::vector<InputSource> Inputs;
  // Called when a wait can never end (no timer, no input): batch runs end.
  std::function<void (const std::string &Why)> OnStuck;
  void Stuck (const std::string &Why);
  std::optional<uint64_t> NextTimerNs () const;

  // Images.
  std::vector<std::unique_ptr<ImageRecord>> Images;
  std::vector<ImageRecord *> Running;  // started images, innermost last
  std::map<std::string, BuiltinImage> Builtins;  // by file name as LoadImage sees it
  // Why the last LoadImage refused its image, in words; empty after a load.
  std::string LoadImageRefusal;
  std::optional<EFI_STATUS> InjectLoadImageStatus;
  std::map<std::string, EFI_STATUS> InjectLoadImageStatusFor;  // by file name
  // A PE32+ image from a buffer cannot run on this host.  When set, such an
  // image is loaded anyway with an entry that returns StubPeEntryStatus, and
  // its bytes are kept (loaded option-ROM drivers, for instance).
  bool AcceptPeImages = false;
  EFI_STATUS StubPeEntryStatus = EFI_SUCCESS;
  std::vector<std::vector<uint8_t>> PeImagesLoaded;
  ImageRecord *LookupImage (EFI_HANDLE Handle);
  EFI_HANDLE CurrentImage () const;
  // The handle that owns the host program's own calls (tests, the runner).
  EFI_HANDLE HostImage = nullptr;
  // Unloads the image: closes its opens, uninstalls its records, reports
  // leaks, releases the copy.
  void UnloadImageRecord (ImageRecord *Image);

  // Runtime services.
  VariableStore Vars;
  std::vector<ResetRecord> Resets;
  // Called by ResetSystem after recording; the default returns.  The runner
  // ends the run from here.
  std::function<void (const ResetRecord &)> OnReset;
  EFI_TIME BaseTime{2024, 1, 1, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  int64_t TimeOffsetNs = 0;  // SetTime moves the wall clock
  std::optional<EFI_STATUS> InjectGetTimeStatus;
  std::optional<EFI_STATUS> InjectSetTimeStatus;
  uint64_t MonotonicCount = 0;
  std::vector<WatchdogRecord> WatchdogLog;
  std::optional<uint64_t> WatchdogDeadlineNs;
  std::vector<uint64_t> StallLog;  // microseconds asked
  // The status code runtime protocol's reports.
  std::vector<StatusCodeRecord> StatusCodes;
  std::optional<EFI_STATUS> InjectStatusCodeStatus;

  // Boot services turned off by ExitBootServices.
  bool BootServicesExited = false;

  // Which firmware of the process this is, from 1: devices that outlive a
  // Reset () can tell whether their handles still belong to the current one.
  uint64_t Generation = 0;

  // Virtual time one CheckEvent of an unsignalled event takes, so that a
  // caller spinning on a timer sees it fire; 0 keeps the clock still.
  uint64_t PollStepNs = 0;

  // Platform objects whose protocol tables live on handles of this firmware
  // (the deferred-call service, emulated NICs): kept as long as it lives.
  std::vector<std::shared_ptr<void>> Devices;
};

// The firmware of this process.  Reset () builds a fresh one: empty handle
// database with the platform's own protocols, no images, empty variables,
// virtual time 0, misuse aborts.
Firmware &Current ();
void Reset ();

// Time as GetTime reports it for a virtual instant.
EFI_TIME WallClock (const Firmware &Fw);

uint32_t Crc32 (const void *Data, size_t Size);

// The variable-lock protocol on a handle of its own (not installed by
// default: drivers under test bring their own); returns the handle.
EFI_HANDLE InstallVariableLock (Firmware &Fw);

}  // namespace dxe
