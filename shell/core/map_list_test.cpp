// The map list on the emulated machine: default names in device-path text
// order and "path", consistent names from the hardware identity table and
// the serial text of each path, USB media, block devices from sgdisk-made
// images, and the current map found again after a rebuild.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/uefi/machine_test.h"
#include "platform/dxe/device_path_text.h"
#include "platform/storage/block_device.h"
#include "platform/storage/volume.h"
#include "shell/core/buffer_list.h"
#include "shell/core/env_store.h"
#include "shell/core/map_list.h"
#include "shell/lib/command_lib.h"
#include "uefi/guids.h"

namespace {

constexpr const char *kDisk = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
constexpr const char *kPart = "/HD(%d,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x%X,0x800)";

class MapList : public LibraryOnMachine {
 protected:
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    CommandLibConstructor ();
    ASSERT_EQ (EnvCacheLoad (), EFI_SUCCESS);
    char Template[] = "/tmp/map-test-XXXXXX";
    Root = mkdtemp (Template);
  }
  void TearDown () override {
    MapListFree ();
    Volumes.clear ();
    Disks.clear ();
    BufferToFreeListFree ();
    EnvCacheFree ();
    CommandLibDestructor ();
    EXPECT_EQ (std::system (("rm -rf '" + Root + "'").c_str ()), 0);
    LibraryOnMachine::TearDown ();
  }
  static std::string Partition (int Number) {
    char Node[128];
    std::snprintf (Node, sizeof (Node), kPart, Number, 0x800 * Number);
    return std::string (kDisk) + Node;
  }
  void AddVolume (const std::string &Path) {
    Volumes.push_back (std::make_unique<storage::Volume> (Root, (unsigned) Volumes.size (), Path));
    ASSERT_EQ (Volumes.back ()->Install (*Fw), EFI_SUCCESS);
  }
  // Name -> device path text, in list order.
  std::vector<std::pair<std::string, std::string>> Maps () {
    std::vector<std::pair<std::string, std::string>> Out;
    for (LIST_NODE *Link = GetFirstNode (&gShellMapList); !ListIsHead (&gShellMapList, Link);
         Link = ListNextNode (&gShellMapList, Link)) {
      MapNode *Node = BASE_CR (Link, MapNode, Link);
      Out.emplace_back (Narrow (Node->MapName),
                        *dxe::PathToText ((const uint8_t *) Node->DevicePath, 4096, false, false));
    }
    return Out;
  }
  std::string Env (const CHAR16 *Name) {
    const CHAR16 *Value = GetEnv (Name);
    return Value == nullptr ? "<none>" : Narrow (Value);
  }
  std::string ConsistentName (const std::string &PathText) {
    std::vector<uint8_t> Path = *dxe::PathFromText (PathText);
    EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
    EXPECT_EQ (ConsistMapTableBuild (&Table), EFI_SUCCESS);
    CHAR16 *Name = ConsistMapNameFor ((EFI_DEVICE_PATH_PROTOCOL *) Path.data (), Table);
    ConsistMapTableFree (Table);
    std::string Out = Name == nullptr ? "<none>" : Narrow (Name);
    if (Name != nullptr) {
      PoolFree (Name);
    }
    return Out;
  }
  std::string Image () {
    const std::string File = Root + "/disk" + std::to_string (Disks.size ()) + ".img";
    EXPECT_EQ (std::system (("truncate -s 4M " + File + " && sgdisk -o -n1:2048:+1M -t1:ef00 -n2:0:0 " + File +
                             " >/dev/null 2>&1")
                                .c_str ()),
               0)
        << "sgdisk (scripts/deps.sh: gdisk) makes the images";
    return File;
  }
  std::string Root;
  std::vector<std::unique_ptr<storage::Volume>> Volumes;
  std::vector<std::unique_ptr<storage::BlockDevice>> Disks;
};

TEST_F (MapList, FileSystemsTakeDefaultNamesInPathTextOrderAndFillPath) {
  AddVolume (Partition (2));
  AddVolume (Partition (1));
  ASSERT_EQ (BuildInitialMaps (), EFI_SUCCESS);
  const auto M = Maps ();
  ASSERT_EQ (M.size (), 4u);
  EXPECT_EQ (M[0], std::make_pair (std::string ("FS0:"), Partition (1)));
  // The same disk: the same identity index, the partition number last.
  EXPECT_EQ (M[1], std::make_pair (std::string ("HD0a65535a1:"), Partition (1)));
  EXPECT_EQ (M[2], std::make_pair (std::string ("FS1:"), Partition (2)));
  EXPECT_EQ (M[3], std::make_pair (std::string ("HD0a65535a2:"), Partition (2)));
  EXPECT_EQ (Env (u"path"), "FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
  // A rebuild starts the names and "path" again.
  ASSERT_EQ (BuildInitialMaps (), EFI_SUCCESS);
  EXPECT_EQ (Maps (), M);
  EXPECT_EQ (Env (u"path"), "FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
  EXPECT_EQ (MapListFind (u"fs1:"), BASE_CR (ListNextNode (&gShellMapList, ListNextNode (&gShellMapList, GetFirstNode (
                                                                                                   &gShellMapList))),
                                             MapNode, Link));
  EXPECT_EQ (MapListFind (u"FS2:"), nullptr);
}

TEST_F (MapList, TheCurrentMapIsFoundAgainByItsNameAfterARebuild) {
  AddVolume (Partition (1));
  AddVolume (Partition (2));
  ASSERT_EQ (BuildInitialMaps (), EFI_SUCCESS);
  gShellCurMap = MapListFind (u"FS1:");
  ASSERT_NE (gShellCurMap, nullptr);
  ASSERT_EQ (EnvSetVariable (u"cwd", u"FS1:\\dir", TRUE), EFI_SUCCESS);  // read-only to SetEnv
  ASSERT_EQ (BuildInitialMaps (), EFI_SUCCESS);
  ASSERT_NE (gShellCurMap, nullptr);
  EXPECT_EQ (Narrow (gShellCurMap->MapName), "FS1:");
  EXPECT_EQ (gShellCurMap, MapListFind (u"FS1:"));
  // A nested shell's build leaves the shared "path" alone.
  ASSERT_EQ (SetEnv (u"path", u"kept", TRUE), EFI_SUCCESS);
  gShellMapsOwnPath = FALSE;
  EXPECT_EQ (BuildInitialMaps (), EFI_SUCCESS);
  gShellMapsOwnPath = TRUE;
  EXPECT_EQ (Env (u"path"), "kept");
}

TEST_F (MapList, BlockDevicesFromDiskImagesGetOnlyBlockNames) {
  Disks.push_back (std::make_unique<storage::BlockDevice> (Image (), storage::Attachment::Sata, 2));
  ASSERT_EQ (Disks.back ()->Install (*Fw), EFI_SUCCESS);
  ASSERT_EQ (BuildInitialMaps (), EFI_SUCCESS);
  const auto M = Maps ();
  ASSERT_EQ (M.size (), 3u);
  EXPECT_EQ (M[0].first, "BLK0:");
  EXPECT_EQ (M[0].second, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)");
  EXPECT_EQ (M[1].first, "BLK1:");
  EXPECT_EQ (M[1].second.rfind (M[0].second + "/HD(1,GPT,", 0), 0u);
  EXPECT_EQ (M[2].first, "BLK2:");
  EXPECT_EQ (Env (u"path"), "<none>");
}

TEST_F (MapList, NothingToMapIsNotFoundWithAnEmptyList) {
  EXPECT_EQ (BuildInitialMaps (), EFI_NOT_FOUND);
  EXPECT_TRUE (Maps ().empty ());
}

TEST_F (MapList, UsbSticksTakeTheirMediumFromTheInterfaceSubclass) {
  for (uint8_t SubClass : {6, 4, 2}) {
    Disks.push_back (std::make_unique<storage::BlockDevice> (Image (), storage::Attachment::Usb, 3 + Disks.size ()));
    Disks.back ()->UsbSubClass = SubClass;
    ASSERT_EQ (Disks.back ()->Install (*Fw), EFI_SUCCESS);
  }
  // Ports 3, 4, 5: a letter, then the interface number in decimal.
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x3,0x0)"), "HD0d0:");
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x4,0x0)"), "FP0e0:");
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x5,0x0)"), "CD0f0:");
  // A partition on a stick keeps the interface's medium.
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x4,0x0)/HD(1,MBR,0x0,0x800,0x800)"), "FP0e0b:");
  // No USB interface on the path: no name at all.
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x9,0x0)"), "<none>");
}

TEST_F (MapList, SerialTextsAlternateLettersAndDecimalsThroughTheNodes) {
  // A hand-made block device, so its path is in the identity table.
  static EFI_BLOCK_IO_PROTOCOL Io{};
  std::vector<uint8_t> Path = *dxe::PathFromText ("PciRoot(0x0)/Pci(0x2,0x0)/Sata(0x0,0x19,0x0)/MAC(5254001A2B3C,0x1)");
  EFI_HANDLE H = nullptr;
  ASSERT_EQ (gBS->InstallMultipleProtocolInterfaces (&H, &gEfiDevicePathProtocolGuid, Path.data (),
                                                     &gEfiBlockIoProtocolGuid, &Io, nullptr),
             EFI_SUCCESS);
  // Sata: 0 as "a", 25 in decimal, 0 as "a"; then the address in decimal
  // digits with 1 written as 16 and A..C as 10..12.
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x2,0x0)/Sata(0x0,0x19,0x0)/MAC(5254001A2B3C,0x1)"),
             "F0a25a5254001610211312:");
  // Starting in letters: 25 is "ba", the address as letters.
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x2,0x0)/Sata(0x19,0x0,0x0)/HD(1,MBR,0x0,0x800,0x800)"), "HD0ba0a1:");
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x2,0x0)/MAC(5254001A2B3C,0x1)"), "F0fcfeaabkcldm:");
  // Hardware the table does not know gets no name.
  EXPECT_EQ (ConsistentName ("PciRoot(0x0)/Pci(0x7,0x0)/Sata(0x0,0x0,0x0)"), "<none>");
  gBS->UninstallMultipleProtocolInterfaces (H, &gEfiDevicePathProtocolGuid, Path.data (), &gEfiBlockIoProtocolGuid,
                                            &Io, nullptr);
}

TEST_F (MapList, IdentityPathsKeepHardwareNodesAndCountWhatWasSkipped) {
  std::vector<uint8_t> Path = *dxe::PathFromText ("PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0x0,0x0)/Pci(0x2,0x0)");
  EFI_DEVICE_PATH_PROTOCOL *Identity = HardwareIdentityPathOf ((EFI_DEVICE_PATH_PROTOCOL *) Path.data ());
  ASSERT_NE (Identity, nullptr);
  const std::string Text = *dxe::PathToText ((const uint8_t *) Identity, 4096, false, false);
  PoolFree (Identity);
  // The skipped Sata node becomes one end-of-instance before the next
  // hardware node.
  EXPECT_EQ (Text, "PciRoot(0x0)/Pci(0x1,0x0),Pci(0x2,0x0)");
}

}  // namespace
