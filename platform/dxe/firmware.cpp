// The tables images see, their CRCs, configuration tables, the HOB list and
// the DXE services table, and the small boot services that need no state.
#include "platform/dxe/firmware.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pi/hob.h"
#include "platform/dxe/services.h"

namespace dxe {

namespace {

// Holds the process's one Firmware and fills the tables that images call through. The constructor
// wires the function pointers, writes the HOB list and publishes the first two configuration
// tables; Reset then adds the host handle and the platform protocols and computes the CRCs last.
// The service functions fetch Current () on every call instead of keeping a pointer, so they
// follow a Reset. A later change to a table needs UpdateTableCrcs again, as
// Firmware::InstallConfigurationTable does.
std::unique_ptr<Firmware> gFirmware;

EFI_STATUS EFIAPI DxeUnsupported0 () { return EFI_UNSUPPORTED; }

// The notify of events made only to signal a group.
VOID EFIAPI NotifyNothing (EFI_EVENT, VOID *) {}

// EFI_NOT_FOUND is the PI answer for a pass that dispatched no driver, unlike the EFI_UNSUPPORTED
// of the stubbed slots.
EFI_STATUS EFIAPI DxeDispatch (VOID) { return EFI_NOT_FOUND; }

// Builds a one-descriptor map in pool that then belongs to the caller. Count and Map are written
// only on success.
EFI_STATUS EFIAPI DxeGetMemorySpaceMap (UINTN *Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **Map) {
  if (Count == nullptr || Map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware &Fw = Current ();
  // The operand of sizeof is not evaluated, so *Map may still be uninitialised here.
  auto *Out = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *> (ServicePool (Fw, sizeof (**Map)));
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The page region is the machine's only system memory.
  std::memset (Out, 0, sizeof (*Out));
  Out->BaseAddress = Fw.Mem.RegionBase ();
  // 0x4000 pages of 4096 bytes give 0x4000000, or 64 MiB.
  Out->Length = Memory::kRegionPages * EFI_PAGE_SIZE;
  // Capabilities lists the cache modes the range could take; Attributes below is the one in force.
  Out->Capabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  Out->Attributes = EFI_MEMORY_WB;
  Out->GcdMemoryType = EfiGcdMemoryTypeSystemMemory;
  *Count = 1;
  *Map = Out;
  return EFI_SUCCESS;
}

// T appears only in the return type and cannot be deduced, so each use names the type of the slot
// it fills.
template <typename T>
T Unsupported () {
  return reinterpret_cast<T> (reinterpret_cast<void *> (&DxeUnsupported0));
}

}  // namespace

// Builds the firmware on first use. The reference is good until the next Reset. Firmware's
// constructor must not come here: gFirmware is still empty while it runs, so Current would call
// Reset again without end.
Firmware &Current () {
  if (!gFirmware) {
    Reset ();
  }
  return *gFirmware;
}

void Reset () {
  static uint64_t Generations = 0;
  // The old firmware goes before the new one is built, so two of them, each with its own Memory,
  // never exist at once.
  gFirmware.reset ();
  gFirmware = std::make_unique<Firmware> ();
  Firmware &Fw = *gFirmware;
  // The counter is static and outlives each firmware: the first Reset gives 1, the next 2. It is
  // set before the installs below so that they can already read it.
  Fw.Generation = ++Generations;
  // The platform's own handle: the agent of HandleProtocol and the home of
  // the platform protocols.
  Fw.HostImage = Fw.NewHandle ();
  // CurrentImage falls back to HostImage while no image runs, so the handle has to exist before
  // anything here allocates or opens on the host's behalf.
  InstallHostImage (Fw);
  InstallPlatformProtocols (Fw);
  // The constructor left each CRC32 at 0. Sealing comes last so that it covers whatever the
  // installs changed in the tables.
  Fw.UpdateTableCrcs ();
}

namespace {
// Sized once for the hand-off table plus the end header. As a function static it keeps its address
// across Resets; each new Firmware overwrites the bytes in place.
std::vector<uint8_t> &SharedHobList () {
  static std::vector<uint8_t> List (sizeof (EFI_HOB_HANDOFF_INFO_TABLE) + sizeof (EFI_HOB_GENERIC_HEADER));
  return List;
}
}  // namespace

// Stores addresses of its own members in SystemTable, so the object must stay where it was built;
// copying is deleted for the class.
Firmware::Firmware () : HobList (SharedHobList ()) {
  auto Header = [] (EFI_TABLE_HEADER &Hdr, UINT64 Signature, UINT32 Revision, UINT32 Size) {
    Hdr.Signature = Signature;
    Hdr.Revision = Revision;
    Hdr.HeaderSize = Size;
    Hdr.CRC32 = 0;
    Hdr.Reserved = 0;
  };

  EFI_BOOT_SERVICES &Bs = BootServices;
  Header (Bs.Hdr, EFI_BOOT_SERVICES_SIGNATURE, EFI_BOOT_SERVICES_REVISION, sizeof (Bs));
  Bs.RaiseTPL = RaiseTpl;
  Bs.RestoreTPL = RestoreTpl;
  Bs.AllocatePages = AllocatePages;
  Bs.FreePages = FreePages;
  Bs.GetMemoryMap = GetMemoryMap;
  Bs.AllocatePool = AllocatePool;
  Bs.FreePool = FreePool;
  Bs.CreateEvent = CreateEvent;
  Bs.SetTimer = SetTimer;
  Bs.WaitForEvent = WaitForEvent;
  Bs.SignalEvent = SignalEvent;
  Bs.CloseEvent = CloseEvent;
  Bs.CheckEvent = CheckEvent;
  Bs.InstallProtocolInterface = InstallProtocolInterface;
  Bs.ReinstallProtocolInterface = ReinstallProtocolInterface;
  Bs.UninstallProtocolInterface = UninstallProtocolInterface;
  Bs.HandleProtocol = HandleProtocol;
  Bs.Reserved = nullptr;
  Bs.RegisterProtocolNotify = RegisterProtocolNotify;
  Bs.LocateHandle = LocateHandle;
  Bs.LocateDevicePath = LocateDevicePath;
  // Qualified because the member function of the same name hides the free one inside this
  // constructor.
  Bs.InstallConfigurationTable = dxe::InstallConfigurationTable;
  Bs.LoadImage = LoadImage;
  Bs.StartImage = StartImage;
  Bs.Exit = Exit;
  Bs.UnloadImage = UnloadImage;
  Bs.ExitBootServices = ExitBootServices;
  Bs.GetNextMonotonicCount = GetNextMonotonicCount;
  Bs.Stall = Stall;
  Bs.SetWatchdogTimer = SetWatchdogTimer;
  Bs.ConnectController = ConnectController;
  Bs.DisconnectController = DisconnectController;
  Bs.OpenProtocol = OpenProtocol;
  Bs.CloseProtocol = CloseProtocol;
  Bs.OpenProtocolInformation = OpenProtocolInformation;
  Bs.ProtocolsPerHandle = ProtocolsPerHandle;
  Bs.LocateHandleBuffer = LocateHandleBuffer;
  Bs.LocateProtocol = LocateProtocol;
  Bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  Bs.CalculateCrc32 = CalculateCrc32;
  Bs.CopyMem = CopyMem;
  Bs.SetMem = SetMem;
  Bs.CreateEventEx = CreateEventEx;

  EFI_RUNTIME_SERVICES &Rt = RuntimeServices;
  Header (Rt.Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, EFI_RUNTIME_SERVICES_REVISION, sizeof (Rt));
  Rt.GetTime = GetTime;
  Rt.SetTime = SetTime;
  Rt.GetWakeupTime = GetWakeupTime;
  Rt.SetWakeupTime = SetWakeupTime;
  Rt.SetVirtualAddressMap = SetVirtualAddressMap;
  Rt.ConvertPointer = ConvertPointer;
  Rt.GetVariable = GetVariable;
  Rt.GetNextVariableName = GetNextVariableName;
  Rt.SetVariable = SetVariable;
  Rt.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Rt.ResetSystem = ResetSystem;
  Rt.UpdateCapsule = UpdateCapsule;
  Rt.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  Rt.QueryVariableInfo = QueryVariableInfo;

  EFI_DXE_SERVICES &Ds = DxeServices;
  Header (Ds.Hdr, DXE_SERVICES_SIGNATURE, DXE_SERVICES_REVISION, sizeof (Ds));
  // Only GetMemorySpaceMap and Dispatch have functions of their own. The other slots are still
  // filled, so a call returns an error instead of jumping through null.
  Ds.AddMemorySpace = Unsupported<EFI_ADD_MEMORY_SPACE> ();
  Ds.AllocateMemorySpace = Unsupported<EFI_ALLOCATE_MEMORY_SPACE> ();
  Ds.FreeMemorySpace = Unsupported<EFI_FREE_MEMORY_SPACE> ();
  Ds.RemoveMemorySpace = Unsupported<EFI_REMOVE_MEMORY_SPACE> ();
  Ds.GetMemorySpaceDescriptor = Unsupported<EFI_GET_MEMORY_SPACE_DESCRIPTOR> ();
  Ds.SetMemorySpaceAttributes = Unsupported<EFI_SET_MEMORY_SPACE_ATTRIBUTES> ();
  Ds.GetMemorySpaceMap = DxeGetMemorySpaceMap;
  Ds.AddIoSpace = Unsupported<EFI_ADD_IO_SPACE> ();
  Ds.AllocateIoSpace = Unsupported<EFI_ALLOCATE_IO_SPACE> ();
  Ds.FreeIoSpace = Unsupported<EFI_FREE_IO_SPACE> ();
  Ds.RemoveIoSpace = Unsupported<EFI_REMOVE_IO_SPACE> ();
  Ds.GetIoSpaceDescriptor = Unsupported<EFI_GET_IO_SPACE_DESCRIPTOR> ();
  Ds.GetIoSpaceMap = Unsupported<EFI_GET_IO_SPACE_MAP> ();
  Ds.Dispatch = DxeDispatch;
  Ds.Schedule = Unsupported<EFI_SCHEDULE> ();
  Ds.Trust = Unsupported<EFI_TRUST> ();
  Ds.ProcessFirmwareVolume = Unsupported<EFI_PROCESS_FIRMWARE_VOLUME> ();
  Ds.SetMemorySpaceCapabilities = Unsupported<EFI_SET_MEMORY_SPACE_CAPABILITIES> ();

  // A HOB list holding only the hand-off table and the end, until a PEI
  // phase hands over a real one.
  EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
  Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof (Handoff), 0};
  Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.EfiMemoryBottom = Mem.RegionBase ();
  Handoff.EfiMemoryTop = Mem.RegionBase () + Memory::kRegionPages * EFI_PAGE_SIZE;
  // Points at the end header itself, not at the byte after it.
  Handoff.EfiEndOfHobList = reinterpret_cast<uint64_t> (HobList.data ()) + sizeof (Handoff);
  EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof (EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy (HobList.data (), &Handoff, sizeof (Handoff));
  // A reader steps from header to header by length, so the end marker must follow the hand-off
  // table with no gap.
  std::memcpy (HobList.data () + sizeof (Handoff), &End, sizeof (End));

  EFI_SYSTEM_TABLE &St = SystemTable;
  Header (St.Hdr, EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION, sizeof (St));
  // Points into the string's own buffer; assigning FirmwareVendor later may move it and needs this
  // pointer set again.
  St.FirmwareVendor = const_cast<CHAR16 *> (FirmwareVendor.c_str ());
  St.FirmwareRevision = 0x00010000;
  St.RuntimeServices = &RuntimeServices;
  St.BootServices = &BootServices;
  // Two entries are added here, so fourteen more fit before the array has to move.
  ConfigurationTables.reserve (16);
  ConfigurationTables.push_back ({gEfiHobListGuid, HobList.data ()});
  ConfigurationTables.push_back ({gEfiDxeServicesTableGuid, &DxeServices});
  St.NumberOfTableEntries = ConfigurationTables.size ();
  St.ConfigurationTable = ConfigurationTables.data ();
}

Firmware::~Firmware () = default;

// Each CRC covers one table alone. The system table holds the addresses of the services tables,
// not their contents, so the order of the seals does not matter.
void Firmware::UpdateTableCrcs () {
  auto Seal = [] (EFI_TABLE_HEADER &Hdr) {
    // The field lies within the bytes being summed and must count as zero, or a second seal would
    // give another value. HeaderSize is the whole table's size, so the sum runs past the header
    // over all the entries.
    Hdr.CRC32 = 0;
    Hdr.CRC32 = Crc32 (&Hdr, Hdr.HeaderSize);
  };
  Seal (BootServices.Hdr);
  Seal (RuntimeServices.Hdr);
  Seal (DxeServices.Hdr);
  Seal (SystemTable.Hdr);
}

// Keeps at most one entry per GUID: a known one is replaced in place, a new one appended. Removing
// an unknown GUID returns early, with no new CRC and no signal.
EFI_STATUS Firmware::InstallConfigurationTable (const EFI_GUID &Guid, VOID *Table) {
  auto It = std::find_if (ConfigurationTables.begin (), ConfigurationTables.end (),
                          [&] (const EFI_CONFIGURATION_TABLE &Entry) { return SameGuid (Entry.VendorGuid, Guid); });
  if (Table == nullptr) {
    if (It == ConfigurationTables.end ()) {
      return EFI_NOT_FOUND;
    }
    // Later entries shift down one place and keep their order.
    ConfigurationTables.erase (It);
  } else if (It != ConfigurationTables.end ()) {
    It->VendorTable = Table;
  } else {
    ConfigurationTables.push_back ({Guid, Table});
  }
  // Growth can move the array, so the pointer is published again along with the count. Both are
  // set and sealed before the signal, so that notifies see the finished table.
  SystemTable.NumberOfTableEntries = ConfigurationTables.size ();
  SystemTable.ConfigurationTable = ConfigurationTables.data ();
  UpdateTableCrcs ();
  // Consumers that cache tables watch for the table's own GUID as a group.
  EFI_EVENT Group = nullptr;
  // The event exists only to signal its group and is closed at once. If it cannot be created, the
  // table stays installed and the call still succeeds.
  if (CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyNothing, nullptr, &Guid, &Group) == EFI_SUCCESS) {
    SignalEvent (Group);
    CloseEvent (Group);
  }
  return EFI_SUCCESS;
}

// Returns only in Record mode, so callers must go on to hand back their own error status.
void Firmware::Misused (const std::string &What) {
  Misuses.push_back (What);
  if (Misuse == MisuseMode::Abort) {
    std::fprintf (stderr, "emulated machine: service misused: %s\n", What.c_str ());
    // abort need not flush streams, so the message is pushed out first.
    std::fflush (stderr);
    std::abort ();
  }
}

// The innermost started image, or the host when none runs. The allocation services charge blocks
// to this handle.
EFI_HANDLE Firmware::CurrentImage () const {
  return Running.empty () ? HostImage : Running.back ()->Handle;
}

// The common reflected CRC-32: the ASCII digits 123456789 give 0xCBF43926. For Size 0 nothing is
// read and the result is 0.
uint32_t Crc32 (const void *Data, size_t Size) {
  static const auto kTable = [] {
    std::array<uint32_t, 256> T{};
    for (uint32_t Index = 0; Index < 256; ++Index) {
      uint32_t Value = Index;
      for (int Bit = 0; Bit < 8; ++Bit) {
        // One step per bit, lowest first. Index 128 shifts down to 1 in seven steps, and the
        // eighth makes it 0xEDB88320.
        Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
      }
      T[Index] = Value;
    }
    return T;
  }();
  uint32_t Crc = 0xFFFFFFFFu;
  const uint8_t *Bytes = static_cast<const uint8_t *> (Data);
  for (size_t Index = 0; Index < Size; ++Index) {
    Crc = kTable[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

// Records the running image as owner, which is what the leak report goes by when that image is
// unloaded.
EFI_STATUS EFIAPI AllocatePool (EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Firmware &Fw = Current ();
  return Fw.Mem.AllocatePool (PoolType, Size, Buffer, Fw.CurrentImage ());
}

// A failed free counts as misuse: it ends the process in Abort mode, and in Record mode the image
// gets the error back.
EFI_STATUS EFIAPI FreePool (VOID *Buffer) {
  Firmware &Fw = Current ();
  EFI_STATUS Status = Fw.Mem.FreePool (Buffer);
  if (EFI_ERROR (Status)) {
    char Text[64];
    std::snprintf (Text, sizeof Text, "FreePool of %p, which is not allocated pool", Buffer);
    Fw.Misused (Text);
  }
  return Status;
}

EFI_STATUS EFIAPI AllocatePages (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                 EFI_PHYSICAL_ADDRESS *Memory) {
  Firmware &Fw = Current ();
  return Fw.Mem.AllocatePages (Type, MemoryType, Pages, Memory, Fw.CurrentImage ());
}

EFI_STATUS EFIAPI FreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  Firmware &Fw = Current ();
  EFI_STATUS Status = Fw.Mem.FreePages (Memory, Pages);
  if (EFI_ERROR (Status)) {
    char Text[96];
    // The casts match the %llu and %#llx formats whatever width the UEFI types have on the host.
    std::snprintf (Text, sizeof Text, "FreePages of %llu page(s) at %#llx, which are not allocated that way",
                   static_cast<unsigned long long> (Pages), static_cast<unsigned long long> (Memory));
    Fw.Misused (Text);
  }
  return Status;
}

EFI_STATUS EFIAPI GetMemoryMap (UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                                UINT32 *DescriptorVersion) {
  return Current ().Mem.GetMemoryMap (MapSize, Map, MapKey, DescriptorSize, DescriptorVersion);
}

EFI_STATUS EFIAPI InstallConfigurationTable (const EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Current ().InstallConfigurationTable (*Guid, Table);
}

// Succeeds only for a known image with the current map key. A caller with a stale key has to fetch
// the memory map again and retry.
EFI_STATUS EFIAPI ExitBootServices (EFI_HANDLE ImageHandle, UINTN MapKey) {
  Firmware &Fw = Current ();
  if (Fw.LookupImage (ImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before the group event is made, so allocations by CreateEventEx or by a notify cannot
  // spoil a key that was right on entry.
  if (MapKey != Fw.Mem.MapKey ()) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_EVENT Group = nullptr;
  if (CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyNothing, nullptr, &gEfiEventExitBootServicesGuid, &Group) ==
      EFI_SUCCESS) {
    SignalEvent (Group);
    CloseEvent (Group);
  }
  // Set after the signal, so notifies that run during it still find boot services on.
  Fw.BootServicesExited = true;
  return EFI_SUCCESS;
}

// Hands out the value before the increment, so a fresh firmware starts at 0.
EFI_STATUS EFIAPI GetNextMonotonicCount (UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware &Fw = Current ();
  *Count = Fw.MonotonicCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount (UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware &Fw = Current ();
  // Moves to the next high half and clears the low one: 0x100000005 becomes 0x200000000 and the
  // caller gets 2. A high half of 0xFFFFFFFF wraps to 0.
  Fw.MonotonicCount = ((Fw.MonotonicCount >> 32) + 1) << 32;
  *HighCount = static_cast<UINT32> (Fw.MonotonicCount >> 32);
  return EFI_SUCCESS;
}

// Logs each call, disarming ones included. Only the timeout and the code are kept; the data is
// ignored.
EFI_STATUS EFIAPI SetWatchdogTimer (UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  Firmware &Fw = Current ();
  Fw.WatchdogLog.push_back ({Timeout, WatchdogCode});
  if (Timeout == 0) {
    Fw.WatchdogDeadlineNs.reset ();
  } else {
    // Timeout is in seconds and the clock in nanoseconds: 300 sets the deadline 300000000000 ns
    // from now, replacing an earlier one.
    Fw.WatchdogDeadlineNs = Fw.NowNs + uint64_t (Timeout) * 1000000000ull;
  }
  return EFI_SUCCESS;
}

// Rejects an empty range, though Crc32 itself would return 0 for it. The result is stored after
// the sum, so Crc may point into Data, as with a table's own CRC field.
EFI_STATUS EFIAPI CalculateCrc32 (const VOID *Data, UINTN DataSize, UINT32 *Crc) {
  if (Data == nullptr || DataSize == 0 || Crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32 (Data, DataSize);
  return EFI_SUCCESS;
}

// Source and destination may overlap, hence memmove. With Length 0 the pointers are not used and
// may be null.
VOID EFIAPI CopyMem (VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length != 0) {
    std::memmove (Destination, Source, Length);
  }
}

// Size comes before Value here, the reverse of memset's order.
VOID EFIAPI SetMem (VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) {
    std::memset (Buffer, Value, Size);
  }
}

}  // namespace dxe
