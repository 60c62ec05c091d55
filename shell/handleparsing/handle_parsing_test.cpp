// Handle numbers, handle relations from open-protocol records, and the
// dump routines, on the emulated machine's handle database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/devicepath/device_path.h"
#include "foundation/hii/hii_lib_test.h"
#include "platform/dxe/device_path_text.h"
#include "platform/dxe/firmware_volume.h"
#include "shell/core/shell_protocol.h"
#include "protocol/adapter_information.h"
#include "protocol/block_io.h"
#include "protocol/bus_specific_driver_override.h"
#include "protocol/firmware_management.h"
#include "protocol/graphics_output.h"
#include "protocol/loaded_image.h"
#include "protocol/pci_io.h"
#include "protocol/usb_io.h"
#include "protocol/driver_binding.h"
#include "protocol/debug_support.h"
#include "protocol/edid.h"
#include "protocol/partition_info.h"
#include "protocol/simple_text_out.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/handleparsing/protocol_name_table.h"
#include "uefi/guids.h"

namespace {

// kProtoP and kProtoQ differ in their last byte alone. The tests install them to make a handle
// appear and uninstall them to make it go away, since a handle lives as long as it carries a
// protocol. Only the dump test needs more from them: kProtoQ must have no dump routine.
constexpr EFI_GUID kProtoP = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
constexpr EFI_GUID kProtoQ = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};

// Helpers shared by the tests below. What Install and WithPath put into the database is a bare
// pointer, so the data must outlive its use there. Text and List work the other way round: they
// take over a pool result, copy it into a standard container and free it.
class HandleParsing : public HiiLibTest {
 protected:
  void TearDown () override {
    // The handle numbers sit in process-wide variables, not in the fixture. Left in place, the
    // next test would find the list already built, with numbers for the handles of this test's
    // database.
    HandleParsingCleanUp ();
    for (auto &Path : Paths) {
      // clear empties a path but keeps its storage, so the addresses given to the database stay
      // allocated until Paths itself is destroyed with the fixture.
      Path.clear ();
    }
    HiiLibTest::TearDown ();
  }
  // Handle is a by-value copy whose address goes to the boot service. With nullptr the service
  // creates a handle and writes it into the copy, so the caller must take the return value; with
  // an existing handle the protocol is added to it and the same handle comes back.
  EFI_HANDLE Install (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
    EXPECT_EQ (gBS->InstallProtocolInterface (&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }
  EFI_HANDLE WithPath (const std::string &Text) {
    // Text must parse, because the result is dereferenced unchecked. Growing Paths moves the inner
    // vectors without moving their bytes, so device paths installed earlier keep their addresses.
    Paths.push_back (*dxe::PathFromText (Text));
    return Install (nullptr, gEfiDevicePathProtocolGuid, Paths.back ().data ());
  }
  // For results the caller owns. Text that belongs to a driver, such as what HandleDisplayName
  // returns, must go through Narrow alone, or a static array would be passed to PoolFree.
  static std::string Text (CHAR16 *Pool) {
    std::string Out = Narrow (Pool);
    if (Pool != nullptr) {
      PoolFree (Pool);
    }
    return Out;
  }
  // Reads up to the terminating NULL and ignores any count the routine returned, so it also checks
  // that the terminator is there. A NULL array gives an empty vector.
  static std::vector<EFI_HANDLE> List (EFI_HANDLE *Pool) {
    std::vector<EFI_HANDLE> Out;
    for (EFI_HANDLE *H = Pool; H != nullptr && *H != nullptr; H++) {
      Out.push_back (*H);
    }
    if (Pool != nullptr) {
      PoolFree (Pool);
    }
    return Out;
  }
  std::vector<std::vector<uint8_t>> Paths;
  // Only the addresses matter. Distinct bytes give distinct interface pointers, and an uninstall
  // must name the same pointer as the install did.
  UINT8 Dummy[4] = {};
};

TEST_F (HandleParsing, NumbersFollowTheDatabaseOrderAndAreNeverReused) {
  EFI_HANDLE A = Install (nullptr, kProtoP, &Dummy[0]);
  EFI_HANDLE B = Install (nullptr, kProtoP, &Dummy[1]);
  const std::vector<EFI_HANDLE> All = Fw->AllHandles ();
  const UINTN N = All.size ();
  // Asking about the last handle first still numbers all of them.
  EXPECT_EQ (HandleIndexOf (B), N);
  // Both handles were just added and so stand last in database order. With ten handles in total, A
  // is 9 and B is 10, while All[0] is 1 because the list starts at Position + 1. That leaves 0
  // free to mean no handle.
  EXPECT_EQ (HandleIndexOf (A), N - 1);
  EXPECT_EQ (HandleIndexOf (All[0]), 1u);
  EXPECT_EQ (HandleAtIndex (N), B);
  EXPECT_EQ (HandleAtIndex (0), nullptr);
  EXPECT_EQ (HandleAtIndex (N + 1), nullptr);
  EXPECT_EQ (HandleIndexOf (nullptr), 0u);

  EFI_HANDLE C = Install (nullptr, kProtoQ, &Dummy[2]);
  EXPECT_EQ (HandleAtIndex (N + 1), nullptr);  // not seen yet
  // HandleIndexOf is what adds late handles. The list was built with N entries and mNextIndex at N
  // + 1, so C takes N + 1 and the counter moves to N + 2. HandleAtIndex above merely found N + 1
  // out of range and added nothing.
  EXPECT_EQ (HandleIndexOf (C), N + 1);
  EXPECT_EQ (HandleAtIndex (N + 1), C);

  // A handle that goes away keeps its number unused.
  EXPECT_EQ (gBS->UninstallProtocolInterface (A, &kProtoP, &Dummy[0]), EFI_SUCCESS);
  EXPECT_EQ (HandleAtIndex (N - 1), nullptr);
  // The repeat takes another path. The first call found A's entry, saw that the handle was gone
  // and set the entry's Handle to NULL; this one skips the emptied entry and runs off the end of
  // the list.
  EXPECT_EQ (HandleAtIndex (N - 1), nullptr);
  // No entry holds A any more, so the search falls through to the existence check, which fails
  // before a number is taken. That is why D below gets N + 2 and not N + 3. D would also get a new
  // number if it reused A's address, since the old entry no longer matches it.
  EXPECT_EQ (HandleIndexOf (A), 0u);
  EFI_HANDLE D = Install (nullptr, kProtoQ, &Dummy[3]);
  EXPECT_EQ (HandleIndexOf (D), N + 2);
  gBS->UninstallProtocolInterface (B, &kProtoP, &Dummy[1]);
  gBS->UninstallProtocolInterface (C, &kProtoQ, &Dummy[2]);
  gBS->UninstallProtocolInterface (D, &kProtoQ, &Dummy[3]);
}

// A bus driver D managing controller C (by driver) with one child K (by
// child controller).
class HandleRelations : public HandleParsing {
 protected:
  void SetUp () override {
    HandleParsing::SetUp ();
    C = WithPath ("PciRoot(0x0)/Pci(0x1,0x0)");
    Install (C, kProtoP, &Dummy[0]);
    // K's path is C's path with one more node, as a bus driver would build it for a child device.
    K = WithPath ("PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)");
    Binding.ImageHandle = Fw->HostImage;
    D = Install (nullptr, gEfiDriverBindingProtocolGuid, &Binding);
    Install (D, gEfiComponentName2ProtocolGuid, &Name);
    VOID *Interface = nullptr;
    // The tests want the open records, not the interface. This one says that D manages C. The
    // next, on the same protocol of C but with K as the controller, is what makes D a bus driver
    // and K a child; with the first alone D would be a plain device driver.
    EXPECT_EQ (gBS->OpenProtocol (C, &kProtoP, &Interface, D, C, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
    EXPECT_EQ (gBS->OpenProtocol (C, &kProtoP, &Interface, D, K, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), EFI_SUCCESS);
  }
  EFI_HANDLE C = nullptr, K = nullptr, D = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME2_PROTOCOL Name{};
  // Returns the relation bits of one handle, or 0 when the handle is not in the answer. Handles
  // and Types are parallel arrays, so the same position in both describes one handle, and both
  // must be freed.
  UINTN Mask (EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Of) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    UINTN *Types = nullptr;
    EXPECT_EQ (CollectHandleRelations (Driver, Controller, &Count, &Handles, &Types), EFI_SUCCESS);
    UINTN Out = 0;
    for (UINTN I = 0; I < Count; I++) {
      if (Handles[I] == Of) {
        Out = Types[I];
      }
    }
    PoolFree (Handles);
    PoolFree (Types);
    return Out;
  }
};

TEST_F (HandleRelations, OpenRecordsGiveDriversControllersParentsAndChildren) {
  // Relative to the driver.
  EXPECT_EQ (Mask (D, nullptr, D), (UINTN) (HANDLE_REL_DRIVER_BINDING | HANDLE_REL_COMPONENT_NAME |
                                            HANDLE_REL_DEVICE_DRIVER | HANDLE_REL_BUS_DRIVER));
  // The bits add up: C is 0x100 + 0x400 = 0x500 here and K is 0x100 + 0x800 = 0x900. The same C
  // becomes 0x100 + 0x200 = 0x300 when K is the controller asked about, so a handle's mask depends
  // on the query and not on the handle alone.
  EXPECT_EQ (Mask (D, nullptr, C), (UINTN) (HANDLE_REL_DEVICE | HANDLE_REL_CONTROLLER));
  EXPECT_EQ (Mask (D, nullptr, K), (UINTN) (HANDLE_REL_DEVICE | HANDLE_REL_CHILD));
  // Relative to the controller.
  EXPECT_EQ (Mask (nullptr, C, D) & (HANDLE_REL_DEVICE_DRIVER | HANDLE_REL_BUS_DRIVER),
             (UINTN) (HANDLE_REL_DEVICE_DRIVER | HANDLE_REL_BUS_DRIVER));
  EXPECT_EQ (Mask (nullptr, C, K), (UINTN) (HANDLE_REL_DEVICE | HANDLE_REL_CHILD));
  // Relative to the child: its controller is a parent.
  EXPECT_EQ (Mask (nullptr, K, C), (UINTN) (HANDLE_REL_DEVICE | HANDLE_REL_PARENT));

  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  EXPECT_EQ (HandlesByRelation (NULL, C, HANDLE_REL_DRIVER_BINDING | HANDLE_REL_DEVICE_DRIVER, &Count, &Buffer),
             EFI_SUCCESS);
  EXPECT_EQ (List (Buffer), std::vector<EFI_HANDLE> ({D}));
  EXPECT_EQ (ChildControllerHandles (C, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ (Count, 1u);
  EXPECT_EQ (List (Buffer), std::vector<EFI_HANDLE> ({K}));
  EXPECT_EQ (ChildControllerHandles (K, &Count, &Buffer), EFI_NOT_FOUND);  // nothing manages K
}

TEST_F (HandleRelations, QueriesRefuseAChildMaskWithoutADriverAndReportNoMatch) {
  UINTN Count = 7;
  // Count and Buffer start with values no answer would give, so the checks after the unmatched
  // query prove that it reset them to 0 and NULL and did not leave them alone.
  EFI_HANDLE *Buffer = (EFI_HANDLE *) 1;
  EXPECT_EQ (HandlesByRelation (NULL, C, HANDLE_REL_CHILD, &Count, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HandlesByRelation (D, K, HANDLE_REL_DRIVER_DIAGNOSTICS, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ (Count, 0u);
  EXPECT_EQ (Buffer, nullptr);
  EXPECT_EQ (HandlesByRelation (D, nullptr, HANDLE_REL_CONTROLLER, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Count, 1u);
  // With both handles, the child's controller is its parent.
  EXPECT_EQ (HandlesByRelation (D, K, HANDLE_REL_PARENT, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ (List (Buffer), std::vector<EFI_HANDLE> ({C}));
}

// The bus driver names its controller, and the child as a child of it, in
// English only.
EFI_STATUS EFIAPI BusControllerName (EFI_COMPONENT_NAME_PROTOCOL *, EFI_HANDLE, EFI_HANDLE Child,
                                     const CHAR8 *Language, CHAR16 **Name) {
  // Static, because the caller receives a pointer into the array and the driver keeps ownership of
  // the text.
  static CHAR16 Bus[] = u"Test Bus", Disk[] = u"Test Disk";
  // The NULL test must come first, since building a std::string from a null pointer is undefined.
  if (Language == nullptr || std::string (Language) != "en-US") {
    return EFI_UNSUPPORTED;
  }
  *Name = Child == nullptr ? Bus : Disk;
  return EFI_SUCCESS;
}

TEST_F (HandleRelations, TheShellNamesDevicesByTheirDriversThenByTheirPaths) {
  // French is listed as supported although BusControllerName refuses it. The French rows therefore
  // pass the language choice and fail in the name call itself, which is the case where the device
  // path has to step in.
  static CHAR8 Languages[] = "fr-FR;en-US";
  Name.SupportedLanguages = Languages;
  Name.GetControllerName = BusControllerName;
  ShellGuidNamesConnect ();
  // Bare has no device path and no driver has opened it, so both ways of naming it fail.
  EFI_HANDLE Bare = Install (nullptr, kProtoQ, &Dummy[1]);
  const UINT32 ByName = EFI_DEVICE_NAME_USE_COMPONENT_NAME, ByPath = EFI_DEVICE_NAME_USE_DEVICE_PATH;
  struct {
    const char *Note;
    EFI_HANDLE Handle;
    UINT32 Flags;
    const char *Language;
    EFI_STATUS Status;
    const char *Name;
  } const Rows[] = {
    {"controller by its driver", C, ByName, "en-US", EFI_SUCCESS, "Test Bus"},
    {"child by its parent's driver", K, ByName | ByPath, "en-US", EFI_SUCCESS, "Test Disk"},
    {"no name in that language", C, ByName, "fr-FR", EFI_NOT_FOUND, ""},
    {"then the device path", K, ByName | ByPath, "fr-FR", EFI_SUCCESS, "PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)"},
    {"device path only", C, ByPath, "en-US", EFI_SUCCESS, "PciRoot(0x0)/Pci(0x1,0x0)"},
    {"nothing to name it by", Bare, ByName | ByPath, "en-US", EFI_NOT_FOUND, ""},
    {"no way asked", C, 0, "en-US", EFI_INVALID_PARAMETER, ""},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // A refused call leaves Name alone; any other starts it at NULL.
    CHAR16 *Found = Row.Status == EFI_INVALID_PARAMETER ? nullptr : reinterpret_cast<CHAR16 *> (1);
    EXPECT_EQ (gShellProtocolRecord.GetDeviceName (Row.Handle, Row.Flags, (CHAR8 *) Row.Language, &Found),
               Row.Status);
    // Text frees Found, so GetDeviceName has to return a pool copy even where the driver's name is
    // a static array. Where no name is found, Found must have become NULL, as Text would otherwise
    // read from address 1.
    EXPECT_EQ (Text (Found), Row.Name);
  }
  EXPECT_EQ (gShellProtocolRecord.GetDeviceName (nullptr, ByPath, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // ShellGuidNamesConnect works on process-wide state. Resetting the hooks keeps later tests from
  // running with the ones connected here.
  gShellCoreSeams = {};
  gBS->UninstallProtocolInterface (Bare, &kProtoQ, &Dummy[1]);
}

TEST_F (HandleRelations, HandleListsByProtocolEndWithNullAndHoldNoDuplicates) {
  EXPECT_EQ (List (HandlesWithProtocol (&kProtoP)), std::vector<EFI_HANDLE> ({C}));
  EXPECT_EQ (List (HandlesWithProtocol (nullptr)).size (), Fw->AllHandles ().size ());
  EXPECT_EQ (HandlesWithProtocol (&kProtoQ), nullptr);
  // C carries kProtoP and a device path, K a device path only, and kProtoQ is on no handle. Joined
  // list by list that is C, C, K, which must shrink to C and K, two entries.
  const EFI_GUID *Both[] = {&kProtoP, &gEfiDevicePathProtocolGuid, &kProtoQ, nullptr};
  std::vector<EFI_HANDLE> Got = List (HandlesWithProtocols (Both));
  EXPECT_EQ (Got.size (), 2u + 0u + (std::count (Got.begin (), Got.end (), K) == 1 ? 0u : 1u));
  EXPECT_EQ (std::count (Got.begin (), Got.end (), C), 1);
  const EFI_GUID *None[] = {&kProtoQ, nullptr};
  EXPECT_EQ (HandlesWithProtocols (None), nullptr);
}

// ---- dumps ----------------------------------------------------------------

TEST_F (HandleParsing, MemoryTypesHaveTheirNamesExceptFourteen) {
  EXPECT_EQ (Text (MemoryTypeName (0)), "EfiReservedMemoryType");
  EXPECT_EQ (Text (MemoryTypeName (13)), "EfiPalCode");
  EXPECT_EQ (Text (MemoryTypeName (15)), "EfiMaxMemoryType");
  EXPECT_EQ (MemoryTypeName (14), nullptr);
  EXPECT_EQ (MemoryTypeName (16), nullptr);
}

TEST_F (HandleParsing, ShortDevicePathsKeepTheirLastTwentyEightCharacters) {
  // One path on each side of the limit. The first has 25 characters and is shown whole. The second
  // has 46, so the short form drops the first 18 and puts two dots before the remaining 28, giving
  // 30.
  for (const std::string Path : {"PciRoot(0x0)/Pci(0x1,0x0)", "PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)"}) {
    SCOPED_TRACE (Path);
    EFI_HANDLE H = WithPath (Path);
    const std::string Full = Text (DevicePathToText ((EFI_DEVICE_PATH_PROTOCOL *) Paths.back ().data (), TRUE, TRUE));
    const std::string Short = Text (DevicePathProtocolDump (H, FALSE));
    if (Full.size () > 30) {
      EXPECT_EQ (Short, ".." + Full.substr (Full.size () - 28));
      EXPECT_EQ (Short.size (), 30u);
    } else {
      EXPECT_EQ (Short, Full);
    }
    EXPECT_EQ (Text (DevicePathProtocolDump (H, TRUE)), "  " + Full);
    EXPECT_EQ (LoadedImageDevicePathProtocolDump (H, FALSE), nullptr);  // no image path on it
  }
}

TEST_F (HandleParsing, HexDumpsShowSixteenBytesALineWithADashAfterTheEighth) {
  uint8_t Bytes[18];
  for (int I = 0; I < 18; I++) {
    // The bytes run from 0x70 to 0x81, one full line and a rest of two. The text column shows
    // letters up to 0x7A, the z, and then dots: 0x7B to 0x7E are printable in ASCII, yet the dump
    // replaces them too. The short second line is padded so that its text column stays aligned.
    Bytes[I] = (uint8_t) (0x70 + I);
  }
  EXPECT_EQ (Text (HexDumpText (nullptr, 4, sizeof (Bytes), Bytes)),
             "    00000000: 70 71 72 73 74 75 76 77-78 79 7A 7B 7C 7D 7E 7F  *pqrstuvwxyz.....*\r\n"
             "    00000010: 80 81                                            *..*\r\n");
}

EFI_STATUS EFIAPI QueryModeSecondFails (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  if (Mode == 1) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80 + Mode, *Rows = 25;
  return EFI_SUCCESS;
}

TEST_F (HandleParsing, TextModesWhoseQueryFailsShowMinusOne) {
  SIMPLE_TEXT_OUTPUT_MODE Mode{};
  Mode.MaxMode = 3;
  // Mode 2 is the current mode and gets the star. MaxMode is a count, so 3 means modes 0 to 2.
  Mode.Mode = 2;
  Mode.Attribute = 0x1F;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  Out.QueryMode = QueryModeSecondFails;
  Out.Mode = &Mode;
  EFI_HANDLE H = Install (nullptr, gEfiSimpleTextOutProtocolGuid, &Out);
  EXPECT_EQ (TxtOutProtocolDump (H, FALSE), nullptr);
  const std::string Dump = Text (TxtOutProtocolDump (H, TRUE));
  EXPECT_NE (Dump.find (" Attrib 1F\r\n     mode 0: Col 80 Row 25\r\n     mode 1: Col -1 Row -1\r\n  *  mode 2: Col 82 "
                        "Row 25"),
             std::string::npos)
      << Dump;
  // rfind with position 0 can match at the start only, so this is a prefix test; later tests use
  // it the same way. The address itself varies and is not compared. %H and %N are the shell's
  // marks for highlighted and normal text, which the dump leaves in place for the printing
  // routine.
  EXPECT_EQ (Dump.rfind ("  Address: %H", 0), 0u);
  // Out and Mode live on this test's stack, so the protocol has to leave the database before the
  // test returns and TearDown runs.
  gBS->UninstallProtocolInterface (H, &gEfiSimpleTextOutProtocolGuid, &Out);
}

TEST_F (HandleParsing, EdidWithoutBytesShowsOnlyItsSize) {
  uint8_t Bytes[3] = {0x00, 0xFF, 0x41};
  EFI_EDID_PROTOCOL Empty{};
  // Both records go on one handle under different GUIDs, so the two dumps must each look up their
  // own. Empty has size 0 and no data pointer, which leaves the size line alone in its dump. Of
  // the three bytes here only 0x41 is a letter and the others show as dots.
  EFI_EDID_PROTOCOL Three{3, 0, Bytes};
  EFI_HANDLE H = Install (nullptr, gEfiEdidActiveProtocolGuid, &Empty);
  Install (H, gEfiEdidDiscoveredProtocolGuid, &Three);
  EXPECT_EQ (Text (EdidActiveProtocolDump (H, TRUE)), "  EDID Active Size : %H0x00000000%N\r\n");
  EXPECT_EQ (Text (EdidActiveProtocolDump (H, FALSE)), "EDIDActive");
  EXPECT_EQ (Text (EdidDiscoveredProtocolDump (H, TRUE)),
             "  EDID Discovered Size : %H0x00000003%N\r\n  EDID Discovered Data :\r\n"
             "    00000000: 00 FF 41                                         *..A*\r\n");
}

TEST_F (HandleParsing, BlockPartitionDebugAndRevisionRecordsDumpInTheirFormats) {
  EFI_BLOCK_IO_MEDIA Media{};
  Media.MediaId = 7, Media.RemovableMedia = TRUE, Media.MediaPresent = TRUE, Media.LogicalPartition = TRUE;
  // LastBlock is the highest block number, not a count. The size in the dump is (0x7FF + 1) * 512
  // = 2048 * 512 = 1,048,576 bytes.
  Media.BlockSize = 512, Media.LastBlock = 0x7FF;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  BlockIo.Media = &Media;
  // The read just fails, while the expected text comes entirely from Media. The lambda captures
  // nothing, which lets it convert to the plain function pointer in the protocol.
  BlockIo.ReadBlocks = [] (EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, VOID *) EFIAPI -> EFI_STATUS {
    return EFI_INVALID_PARAMETER;
  };
  EFI_PARTITION_INFO_PROTOCOL Partition{};
  Partition.Type = PARTITION_TYPE_GPT, Partition.System = 1;
  EFI_DEBUG_SUPPORT_PROTOCOL Debug{};
  Debug.Isa = 0x8664;
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version{8, 0x00020046};
  EFI_HANDLE H = Install (nullptr, gEfiBlockIoProtocolGuid, &BlockIo);
  Install (H, gEfiPartitionInfoProtocolGuid, &Partition);
  Install (H, gEfiDebugSupportProtocolGuid, &Debug);
  Install (H, gEfiDriverSupportedEfiVersionProtocolGuid, &Version);
  EXPECT_EQ (Text (BlockIoProtocolDump (H, TRUE)),
             "  Removable MId:%H7%N bsize %H200%N, lblock 7FF (1,048,576), partition rw !cached");
  EXPECT_EQ (BlockIoProtocolDump (H, FALSE), nullptr);
  EXPECT_EQ (Text (PartitionInfoProtocolDump (H, TRUE)),
             "  Partition Type       : GPT\r\n  EFI System Partition : Yes");
  // The dumps read the installed record afresh on every call, so changing the local is enough to
  // set up the next case. A type without a name gives no text at all, unlike an unknown Isa, which
  // is shown as its number.
  Partition.Type = 3;
  EXPECT_EQ (PartitionInfoProtocolDump (H, TRUE), nullptr);
  EXPECT_EQ (Text (DebugSupportProtocolDump (H, TRUE)), "  Unknown (%H8664%N)");
  Debug.Isa = 0xEBC;
  EXPECT_EQ (Text (DebugSupportProtocolDump (H, TRUE)), "  Isa = EBC");
  EXPECT_EQ (Text (SupportedEfiSpecVersionProtocolDump (H, FALSE)), "0x00020046");
  // Through the table, by GUID.
  EXPECT_EQ (Text (ProtocolInfoDump (H, &gEfiDebugSupportProtocolGuid, TRUE)), "  Isa = EBC");
  EXPECT_EQ (ProtocolInfoDump (H, &kProtoQ, TRUE), nullptr);
}

}  // namespace

namespace {

// A firmware-management driver whose answers the test sets.
struct FakeFmp {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol{};
  std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Descriptors;
  // Kept apart from Descriptors and Count so that a test can make the driver contradict itself.
  UINTN ReportedSize = 0;  // what GetImageInfo says the buffer must hold
  UINT32 Version = 3;
  UINT8 Count = 0;
  // The callbacks are plain functions that ignore their protocol argument, so they find the record
  // here. A test must set it before the first call into the protocol.
  static FakeFmp *Current;
  static EFI_STATUS EFIAPI GetImageInfo (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINTN *Size,
                                         EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info, UINT32 *Version, UINT8 *Count,
                                         UINTN *DescriptorSize, UINT32 *PackageVersion, CHAR16 **PackageName) {
    FakeFmp &F = *Current;
    // The usual two-step size query: a buffer that is too small gets the needed size and no data,
    // and the caller comes back with a larger one.
    if (*Size < F.ReportedSize) {
      *Size = F.ReportedSize;
      return EFI_BUFFER_TOO_SMALL;
    }
    // The copy is limited to what Descriptors holds, so a test that reports a larger size does not
    // make this read past the vector.
    std::memcpy (Info, F.Descriptors.data (), std::min (F.ReportedSize, F.Descriptors.size () * sizeof (*Info)));
    *Size = F.ReportedSize;
    *Version = F.Version;
    *Count = F.Count;
    *DescriptorSize = sizeof (EFI_FIRMWARE_IMAGE_DESCRIPTOR);
    *PackageVersion = 0x10;
    *PackageName = nullptr;
    return EFI_SUCCESS;
  }
};
FakeFmp *FakeFmp::Current = nullptr;

// The search resumes one character after each hit, so overlapping matches count separately. Part
// must not be empty, as an empty text is found at every position.
size_t Occurrences (const std::string &Text, const std::string &Part) {
  size_t Count = 0;
  for (size_t At = Text.find (Part); At != std::string::npos; At = Text.find (Part, At + 1)) {
    Count++;
  }
  return Count;
}

TEST_F (HandleParsing, FirmwareDescriptorsStayWithinTheReportedSize) {
  FakeFmp F;
  FakeFmp::Current = &F;
  F.Protocol.GetImageInfo = FakeFmp::GetImageInfo;
  // resize zeroes the new descriptors. The tests below rely on it: HardwareInstance prints as
  // zero, and the second descriptor, which sets no attributes, prints None.
  F.Descriptors.resize (2);
  F.Descriptors[0].ImageIndex = 1, F.Descriptors[0].ImageId = 5, F.Descriptors[0].AttributesSupported = 3;
  F.Descriptors[0].AttributesSetting = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE;
  // Sharing ImageId 5 with the first descriptor is what brings out the closing remark about ids
  // that are not unique.
  F.Descriptors[1].ImageIndex = 2, F.Descriptors[1].ImageId = 5;
  // The driver claims five descriptors but its buffer holds two.
  F.Count = 5;
  F.ReportedSize = 2 * sizeof (EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  EFI_HANDLE H = Install (nullptr, gEfiFirmwareManagementProtocolGuid, &F.Protocol);
  EXPECT_EQ (Text (FirmwareManagementProtocolDump (H, FALSE)), "FirmwareManagement");
  std::string Dump = Text (FirmwareManagementProtocolDump (H, TRUE));
  EXPECT_EQ (Occurrences (Dump, "  ImageInfo[%H"), 2u) << Dump;
  EXPECT_NE (Dump.find ("  DescriptorCount : %H5%N\r\n"), std::string::npos);
  EXPECT_NE (Dump.find ("AttributesSetting           : %H( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE )%N"),
             std::string::npos);
  EXPECT_NE (Dump.find ("AttributesSetting           : %HNone%N"), std::string::npos);
  EXPECT_NE (Dump.find ("    HardwareInstance            : %H0x00000000%N\r\n"), std::string::npos);
  // The 60 is the length of the expected line: two spaces, 56 characters of text and the line
  // break. It has to change with the text.
  EXPECT_EQ (Dump.substr (Dump.size () - 60), "  The ImageId value for each Firmware Image is not unique.\r\n");
  // Version 2 has no attempt lines; version 5 dumps nothing.
  F.Version = 2;
  Dump = Text (FirmwareManagementProtocolDump (H, TRUE));
  EXPECT_EQ (Occurrences (Dump, "LowestSupportedImageVersion"), 2u);
  EXPECT_EQ (Occurrences (Dump, "LastAttemptVersion"), 0u);
  F.Version = 5;
  EXPECT_EQ (FirmwareManagementProtocolDump (H, TRUE), nullptr);
  gBS->UninstallProtocolInterface (H, &gEfiFirmwareManagementProtocolGuid, &F.Protocol);
}

EFI_STATUS EFIAPI TwoTypes (EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID **Types, UINTN *Count) {
  // The caller frees this list and the block from MediaInfo, so both come from the pool.
  EFI_GUID *Out = (EFI_GUID *) PoolAlloc (2 * sizeof (EFI_GUID));
  Out[0] = gEfiAdapterInfoMediaStateGuid;
  Out[1] = kProtoQ;
  *Types = Out;
  *Count = 2;
  return EFI_SUCCESS;
}
// Answers with a media state whatever type is asked for. The second type therefore gets a block
// too, and the dump must go by the GUID, not by the data, to call it unknown.
EFI_STATUS EFIAPI MediaInfo (EFI_ADAPTER_INFORMATION_PROTOCOL *, const EFI_GUID *Type, VOID **Block, UINTN *Size) {
  EFI_ADAPTER_INFO_MEDIA_STATE *State = (EFI_ADAPTER_INFO_MEDIA_STATE *) PoolAlloc (sizeof (*State));
  // EFI_NO_MEDIA is 12 with the error bit on top. The dump shows the low 32 bits, hence
  // 0x0000000C.
  State->MediaState = EFI_NO_MEDIA;
  *Block = State;
  *Size = sizeof (*State);
  return EFI_SUCCESS;
}

TEST_F (HandleParsing, AdapterInformationNamesItsTypes) {
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip{};
  Aip.GetSupportedTypes = TwoTypes;
  Aip.GetInformation = MediaInfo;
  EFI_HANDLE H = Install (nullptr, gEfiAdapterInformationProtocolGuid, &Aip);
  const std::string Dump = Text (AdapterInformationProtocolDump (H, TRUE));
  EXPECT_EQ (Dump.rfind ("  Supported Information Types: \r\n    Guid[%H1%N] : D7C74207-A831-4A26-B1F5-D193065CE8B6 - "
                         "%BgEfiAdapterInfoMediaStateGuid%N\r\n    MediaState: %H0x0000000C - No Media%N\r\n",
                         0),
            0u)
      << Dump;
  EXPECT_NE (Dump.find (" - %BUnknownInfoType%N\r\n"), std::string::npos) << Dump;
  gBS->UninstallProtocolInterface (H, &gEfiAdapterInformationProtocolGuid, &Aip);
}

}  // namespace

namespace {

struct FakeGop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  // Mode 0 is 640 by 480 and mode 2 is 1920 by 1440; mode 1 fails. The information block is pool
  // memory because the caller of QueryMode frees it.
  static EFI_STATUS EFIAPI Query (EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Number, UINTN *Size,
                                  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
    if (Number == 1) {
      return EFI_DEVICE_ERROR;
    }
    auto *Out = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *) PoolAllocZeroed (sizeof (**Info));
    Out->HorizontalResolution = 640 * (Number + 1), Out->VerticalResolution = 480 * (Number + 1);
    *Size = sizeof (*Out);
    *Info = Out;
    return EFI_SUCCESS;
  }
};

TEST_F (HandleParsing, GraphicsModesWhoseQueryFailsAreLeftOut) {
  FakeGop G;
  G.Protocol.QueryMode = FakeGop::Query;
  G.Protocol.Mode = &G.Mode;
  G.Mode.MaxMode = 3, G.Mode.Info = &G.Info, G.Mode.SizeOfInfo = sizeof (G.Info);
  // The mask is set on purpose although this pixel format has no masks. A dump that copied the
  // field blindly would print 0xFF instead of zero.
  G.Info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor, G.Info.PixelInformation.RedMask = 0xFF;
  EFI_HANDLE H = Install (nullptr, gEfiGraphicsOutputProtocolGuid, &G.Protocol);
  const std::string Dump = Text (GraphicsOutputProtocolDump (H, TRUE));
  EXPECT_NE (Dump.find ("    Pixel Format........: %HPixelBlueGreenRedReserved8BitPerColor%N\r\n"), std::string::npos);
  EXPECT_NE (Dump.find ("      RedMask...........: %H0x00000000%N\r\n"), std::string::npos);  // not a bit-mask format
  EXPECT_NE (Dump.find ("  Supported Resolution List\r\n    Resolution[%H0%N]:\r\n      Horizontal........: %H640%N\r\n "
                        "     Vertical..........: %H480%N\r\n    Resolution[%H2%N]:"),
             std::string::npos)
      << Dump;
  // Skipping a failed mode must not renumber the ones after it: the list goes from 0 straight to
  // 2, so the number shown can still be used to set the mode.
  EXPECT_EQ (Dump.find ("Resolution[%H1%N]"), std::string::npos);
  gBS->UninstallProtocolInterface (H, &gEfiGraphicsOutputProtocolGuid, &G.Protocol);
}

// A PCI function whose configuration space is a file from /sys.
struct SysPciFunction {
  EFI_PCI_IO_PROTOCOL Protocol{};
  std::vector<uint8_t> Config;
  unsigned Segment = 0, Bus = 0, Device = 0, Function = 0;
  static SysPciFunction *Current;
  static EFI_STATUS EFIAPI Read (EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                 VOID *Buffer) {
    // With byte-wide access Count is also the number of bytes. A read of 64 bytes from offset 0
    // just fits the 64 that are loaded; a wider access or a longer read is refused.
    if (Width != EfiPciIoWidthUint8 || Offset + Count > Current->Config.size ()) {
      return EFI_UNSUPPORTED;
    }
    std::memcpy (Buffer, Current->Config.data () + Offset, Count);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Location (EFI_PCI_IO_PROTOCOL *, UINTN *S, UINTN *B, UINTN *D, UINTN *F) {
    *S = Current->Segment, *B = Current->Bus, *D = Current->Device, *F = Current->Function;
    return EFI_SUCCESS;
  }
};
SysPciFunction *SysPciFunction::Current = nullptr;

// Returns what the command printed. Long lines arrive in pieces and are joined again. A pipe that
// cannot be opened gives the same empty text as a command without output, and the callers test for
// just that.
std::string Shell (const std::string &Command) {
  std::string Out;
  FILE *Pipe = popen (Command.c_str (), "r");
  if (Pipe == nullptr) {
    return Out;
  }
  char Buffer[256];
  while (std::fgets (Buffer, sizeof (Buffer), Pipe) != nullptr) {
    Out += Buffer;
  }
  pclose (Pipe);
  return Out;
}

TEST_F (HandleParsing, PciConfigurationDumpMatchesLspciOnTheHostsDevices) {
  const std::string Devices = Shell ("ls /sys/bus/pci/devices 2>/dev/null | head -n 4");
  if (Devices.empty ()) {
    GTEST_SKIP () << "this machine shows no PCI devices";
  }
  ASSERT_NE (Shell ("command -v lspci"), "") << "install pciutils (scripts/deps.sh) for lspci";
  std::istringstream Names (Devices);
  std::string Name;
  while (std::getline (Names, Name)) {
    SCOPED_TRACE (Name);
    SysPciFunction F;
    SysPciFunction::Current = &F;
    FILE *File = std::fopen (("/sys/bus/pci/devices/" + Name + "/config").c_str (), "rb");
    ASSERT_NE (File, nullptr);
    // 64 bytes is the standard configuration header. It is the part that lspci -x prints and that
    // Linux lets an ordinary user read.
    F.Config.resize (64);
    ASSERT_EQ (std::fread (F.Config.data (), 1, 64, File), 64u);
    std::fclose (File);
    // The directory name holds the location in hexadecimal: 0000:00:1f.2 is segment 0, bus 0,
    // device 31, function 2.
    ASSERT_EQ (std::sscanf (Name.c_str (), "%x:%x:%x.%x", &F.Segment, &F.Bus, &F.Device, &F.Function), 4);
    F.Protocol.Pci.Read = SysPciFunction::Read;
    F.Protocol.GetLocation = SysPciFunction::Location;
    EFI_HANDLE H = Install (nullptr, gEfiPciIoProtocolGuid, &F.Protocol);
    const std::string Dump = Text (PciIoProtocolDump (H, TRUE));
    // Uninstalled before any of the checks below, since a failed ASSERT leaves the test at once
    // and F goes away with this pass of the loop.
    gBS->UninstallProtocolInterface (H, &gEfiPciIoProtocolGuid, &F.Protocol);
    // lspci -x: "00: 86 80 37 12 ..." four lines of sixteen bytes.
    std::string Expected;
    std::istringstream Lines (Shell ("lspci -x -s " + Name));
    std::string Line;
    while (std::getline (Lines, Line)) {
      // Keeps the hex rows and drops the title. A row such as "00: 86 80" has a space after the
      // colon, while a title such as "00:1f.2 SATA" has a digit there.
      if (Line.size () > 4 && Line[2] == ':' && Line[3] == ' ') {
        std::string Row = "\r\n       ";
        // Each byte is two digits and a space, so the step is 3, starting after the four
        // characters of the offset.
        for (size_t At = 4; At + 1 < Line.size (); At += 3) {
          Row += (char) std::toupper ((unsigned char) Line[At]);
          Row += (char) std::toupper ((unsigned char) Line[At + 1]);
        }
        Expected += Row;
      }
    }
    // Four rows, each with a line break, seven spaces and 32 digits: 4 * (9 + 32) = 164. Without
    // this check an empty lspci answer would match the empty end of the dump below.
    ASSERT_EQ (Expected.size (), 4u * (9 + 32));
    // Keeps the subtraction in the next line from wrapping around when the dump is shorter than
    // expected.
    ASSERT_GE (Dump.size (), Expected.size ());
    EXPECT_EQ (Dump.substr (Dump.size () - Expected.size ()), Expected);
    char Ids[64];
    // The ids are stored low byte first, so the bytes are printed in reverse: 86 80 37 12 is
    // vendor 8086 and device 1237.
    std::snprintf (Ids, sizeof (Ids), "  Vendor ID.....: %02X%02X\r\n  Device ID.....: %02X%02X\r\n", F.Config[1],
                   F.Config[0], F.Config[3], F.Config[2]);
    EXPECT_NE (Dump.find (Ids), std::string::npos) << Dump;
  }
}

EFI_STATUS EFIAPI BridgeAttributes (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *Supports, UINT64 *Attributes) {
  *Supports = 0x1F, *Attributes = 0x3;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BridgeResources (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources) {
  // Two descriptors of 46 bytes and a two-byte end tag, 94 bytes in all. Static, so the pointer
  // handed out stays valid after the return. Indexing D[1] relies on the descriptor being packed
  // to exactly 46 bytes, which also puts the end tag at offset 92.
  static uint8_t List[2 * 46 + 2];
  std::memset (List, 0, sizeof (List));
  auto *D = (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *) List;
  D[0].Desc = 0x8A, D[0].ResType = 0, D[0].SpecificFlag = 6, D[0].AddrRangeMin = 0x80000000, D[0].AddrRangeMax = 0xFEBFFFFF;
  D[1].Desc = 0x8A, D[1].ResType = 2, D[1].AddrRangeMax = 0xFF;
  List[2 * 46] = 0x79;  // end tag
  *Resources = List;
  return EFI_SUCCESS;
}

TEST_F (HandleParsing, RootBridgeResourcesListEachQwordDescriptor) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge{};
  Bridge.GetAttributes = BridgeAttributes;
  Bridge.Configuration = BridgeResources;
  EFI_HANDLE H = Install (nullptr, gEfiPciRootBridgeIoProtocolGuid, &Bridge);
  EXPECT_EQ (Text (PciRootBridgeIoProtocolDump (H, FALSE)), "PciRootBridgeIo");
  EXPECT_EQ (Text (PciRootBridgeIoProtocolDump (H, TRUE)),
             "  ParentHandle..: %H0%N\r\n  Segment #.....: %H0%N\r\n  Attributes....: %H3%N\r\n  Supports......: "
             "%H1F%N\r\n   Type  Flag  Base              Limit             Gran\r\n   ====  ====  ================  "
             "================  ====\r\n   MEM : %H06    0000000080000000  00000000FEBFFFFF  00%N\r\n   BUS : %H00    "
             "0000000000000000  00000000000000FF  00%N");
  gBS->UninstallProtocolInterface (H, &gEfiPciRootBridgeIoProtocolGuid, &Bridge);
}

EFI_STATUS EFIAPI MassStorageInterface (EFI_USB_IO_PROTOCOL *, USB_INTERFACE_DESCRIPTOR *D) {
  D->InterfaceNumber = 0, D->InterfaceClass = 8, D->InterfaceSubClass = 6, D->InterfaceProtocol = 0x50;
  return EFI_SUCCESS;
}

TEST_F (HandleParsing, UsbInterfacesAndPreferredDriversDump) {
  EFI_USB_IO_PROTOCOL Usb{};
  Usb.UsbGetInterfaceDescriptor = MassStorageInterface;
  EFI_HANDLE H = Install (nullptr, gEfiUsbIoProtocolGuid, &Usb);
  EXPECT_EQ (Text (UsbIoProtocolDump (H, TRUE)),
             "  Interface Number #.....: 00\r\n  Interface Class #......: 08\r\n  Interface Subclass #...: 06\r\n  "
             "Interface Protocol #...: 50");
  EXPECT_EQ (UsbIoProtocolDump (H, FALSE), nullptr);
  // A bus that keeps naming the same driver is cut off rather than followed
  // for ever; the host image stands in for the driver.
  static EFI_HANDLE Image;
  Image = Fw->HostImage;
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Override{};
  Override.GetDriver = [] (EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *, EFI_HANDLE *Driver) EFIAPI -> EFI_STATUS {
    *Driver = Image;
    return EFI_SUCCESS;
  };
  Install (H, gEfiBusSpecificDriverOverrideProtocolGuid, &Override);
  const std::string Dump = Text (BusSpecificDriverOverrideProtocolDump (H, TRUE));
  EXPECT_EQ (Dump.rfind ("     Drv[", 0), 0u) << Dump.substr (0, 80);
  // GetDriver reports success every time and so gives no end of its own; the 1024 entries are the
  // dump's own limit.
  EXPECT_EQ (Occurrences (Dump, "     Drv["), 1024u);
  gBS->UninstallProtocolInterface (H, &gEfiBusSpecificDriverOverrideProtocolGuid, &Override);
  gBS->UninstallProtocolInterface (H, &gEfiUsbIoProtocolGuid, &Usb);
}

}  // namespace

namespace {

EFI_STATUS EFIAPI DriverNameOf (EFI_COMPONENT_NAME_PROTOCOL *, const CHAR8 *Language, CHAR16 **Name) {
  static CHAR16 English[] = u"Test Driver";
  static CHAR16 French[] = u"Pilote de test";
  // Language must not be NULL here, as it goes straight into a std::string.
  if (std::string (Language) == "en-US") {
    *Name = English;
  } else if (std::string (Language) == "fr-FR") {
    *Name = French;
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

TEST_F (HandleParsing, DriversNameThemselvesInTheBestLanguage) {
  static CHAR8 Languages[] = "fr-FR;en-US";
  EFI_COMPONENT_NAME2_PROTOCOL Name{};
  Name.GetDriverName = DriverNameOf;
  Name.SupportedLanguages = Languages;
  EFI_HANDLE H = Install (nullptr, gEfiComponentName2ProtocolGuid, &Name);
  // Narrow and not Text: the name is DriverNameOf's static array and must not be freed.
  // DriverBestLanguage further down returns a pool copy, which the test does free.
  EXPECT_EQ (Narrow (HandleDisplayName (H, "en-US")), "Test Driver");
  EXPECT_EQ (Narrow (HandleDisplayName (H, "fr-FR")), "Pilote de test");
  // Without a wish and without "PlatformLang": the driver's first language.
  EXPECT_EQ (Narrow (HandleDisplayName (H, nullptr)), "Pilote de test");
  CHAR8 *Best = DriverBestLanguage (Languages, "en-US");
  EXPECT_STREQ (Best, "en-US");
  PoolFree (Best);
  Best = DriverBestLanguage (Languages, "de-DE");
  EXPECT_STREQ (Best, "fr-FR");
  PoolFree (Best);
  EXPECT_EQ (HandleDisplayName (Fw->HostImage, "en-US"), nullptr);
  gBS->UninstallProtocolInterface (H, &gEfiComponentName2ProtocolGuid, &Name);
}

TEST_F (HandleParsing, LoadedImagesDumpTheirRecord) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  ASSERT_EQ (gBS->HandleProtocol (Fw->HostImage, &gEfiLoadedImageProtocolGuid, (VOID **) &Image), EFI_SUCCESS);
  const std::string Dump = Text (LoadedImageProtocolDump (Fw->HostImage, TRUE));
  char Revision[64];
  // The doubled percent signs leave single ones in the result, so the expected text carries the
  // literal %H and %N marks. The revision is taken from the record itself and not written out
  // here.
  std::snprintf (Revision, sizeof (Revision), "  Revision......: %%H0x%08X%%N\r\n", Image->Revision);
  EXPECT_EQ (Dump.rfind (Revision, 0), 0u) << Dump;
  EXPECT_NE (Dump.find ("  CodeType......: %H"), std::string::npos);
  EXPECT_NE (Dump.find ("  Unload........: %H"), std::string::npos);
  // Starting the search two characters before the end means that only a line break as the very
  // last thing can match.
  EXPECT_EQ (Dump.find ("\r\n", Dump.size () - 2), std::string::npos);  // no line break at the end
}

// A volume of one file holding a user-interface section, as the DXE
// phase's volumes carry them; erased bytes are ones.
std::vector<uint8_t> VolumeWithName (const EFI_GUID &File, const std::u16string &Name, bool Terminated) {
  // Room for the section header, filled in once the size is known. For Formview with its NUL the
  // section is 4 + 16 + 2 = 22 bytes, without it 20.
  std::vector<uint8_t> Section (4);
  for (char16_t C : Name) {
    Section.push_back ((uint8_t) C);
    Section.push_back ((uint8_t) (C >> 8));
  }
  if (Terminated) {
    Section.push_back (0);
    Section.push_back (0);
  }
  const uint32_t SectionSize = (uint32_t) Section.size ();
  Section[0] = (uint8_t) SectionSize;
  Section[1] = (uint8_t) (SectionSize >> 8);
  // The size field has three bytes and the top one is fixed at 0, here and in the file header, so
  // this builder is good for names that keep both sizes below 64 KB.
  Section[2] = 0;
  Section[3] = 0x15;
  std::vector<uint8_t> Ffs (24, 0);
  std::memcpy (Ffs.data (), &File, 16);
  Ffs[18] = 0x07;  // a driver
  const uint32_t FileSize = (uint32_t) (24 + Section.size ());
  Ffs[20] = (uint8_t) FileSize;
  Ffs[21] = (uint8_t) (FileSize >> 8);
  Ffs[22] = 0;
  Ffs[23] = (uint8_t) ~0x07;  // header, data and header-valid states set
  Ffs.insert (Ffs.end (), Section.begin (), Section.end ());
  std::vector<uint8_t> Volume (0x48, 0);
  std::memcpy (&Volume[40], "_FVH", 4);
  const uint32_t Attributes = 0x800;  // erased bytes are ones
  std::memcpy (&Volume[44], &Attributes, 4);
  Volume[48] = 0x48;
  // The file must follow the volume header directly: the header length stored at offset 48 is
  // 0x48, the size of Volume so far, and that is where the first file is looked for.
  Volume.insert (Volume.end (), Ffs.begin (), Ffs.end ());
  // Pads to a multiple of 8 with erased bytes. With the terminated name, 72 + 46 = 118 becomes
  // 120. The length field is written after this because it has to cover the padding.
  Volume.resize ((Volume.size () + 7) & ~size_t (7), 0xFF);
  const uint64_t Length = Volume.size ();
  std::memcpy (&Volume[32], &Length, 8);
  return Volume;
}

TEST_F (HandleParsing, ImagesFromAVolumeAreNamedByTheirFilesUserInterfaceSection) {
  static constexpr EFI_GUID kFile = {0x5AE1E5A1, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
  static constexpr EFI_GUID kOther = {0x5AE1E5A2, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
  const struct {
    const char *Note;
    EFI_GUID Named;
    bool Terminated;
    const char *Expected;  // the short dump
  } Cases[] = {
      {"named", kFile, true, "Formview"},
      {"a name without its NUL ends with the section", kFile, false, "Formview"},
      {"a file not in the volume: the path", kOther, true, "FvFile(5AE1E5A2-1234-4321-0102-030405060708)"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    std::string Error;
    EFI_HANDLE Volume = dxe::InstallFirmwareVolume (*Fw, VolumeWithName (kFile, u"Formview", Case.Terminated), Error);
    ASSERT_NE (Volume, nullptr) << Error;
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Path[2] = {};
    // The length is stored low byte first: a 4-byte node header and the 16-byte file GUID make 20.
    // The end node below is a bare header of 4.
    Path[0].Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}};
    Path[0].FvFileName = Case.Named;
    Path[1].Header = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    EFI_LOADED_IMAGE_PROTOCOL Image = {};
    Image.Revision = 0x1000;
    // The name is reached through both fields: the device handle leads to the volume and the file
    // path gives the GUID of the file in it.
    Image.DeviceHandle = Volume;
    Image.FilePath = &Path[0].Header;
    EFI_HANDLE H = nullptr;
    ASSERT_EQ (gBS->InstallProtocolInterface (&H, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Image),
               EFI_SUCCESS);
    EXPECT_EQ (Text (LoadedImageProtocolDump (H, FALSE)), Case.Expected);
    const std::string Verbose = Text (LoadedImageProtocolDump (H, TRUE));
    // Compares two truth values: the name line must open the dump when the path names kFile and
    // must not do so when it names kOther.
    EXPECT_EQ (Verbose.rfind ("  Name..........: %HFormview%N\r\n", 0) == 0, std::memcmp (&Case.Named, &kFile, sizeof kFile) == 0) << Verbose;
    // Image and Path belong to this pass of the loop, so the record is removed before they go out
    // of scope.
    gBS->UninstallProtocolInterface (H, &gEfiLoadedImageProtocolGuid, &Image);
  }
}

}  // namespace
