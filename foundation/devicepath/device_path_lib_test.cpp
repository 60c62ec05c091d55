// Device-path helpers on the emulated machine: node accessors on raw bytes,
// whole paths through the platform's utilities, the local size walk on
// broken paths, handles, file paths and the text form.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/devicepath/device_path.h"
#include "foundation/uefi/machine_test.h"

namespace {

using ByteList = std::vector<uint8_t>;

// PciRoot(0x0)/Pci(0x1F,0x2), then the end node.
const ByteList kPciPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                           0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
const ByteList kEnd = {0x7F, 0xFF, 0x04, 0x00};
// Closes one instance of a multi-instance path; more nodes follow it.
const ByteList kEndInstance = {0x7F, 0x01, 0x04, 0x00};

// Plain concatenation: end nodes are neither added nor removed, so a path that is to be continued
// goes through Body first.
ByteList Join (std::initializer_list<ByteList> Parts) {
  ByteList Out;
  for (const ByteList &P : Parts) {
    Out.insert (Out.end (), P.begin (), P.end ());
  }
  return Out;
}

// The bytes of a path without its end node.
ByteList Body (const ByteList &Path) { return ByteList (Path.begin (), Path.end () - 4); }

// Fixture that turns byte lists into paths and returned paths back into byte lists, so whole
// results can be compared at once. P and HandleWithPath hand out the list's own storage without
// copying it, so the list must outlive every use of the pointer or handle.
class DevicePathLib : public LibraryOnMachine {
 protected:
  // Takes a pool path the routine returned: its bytes, and the block freed.
  ByteList Take (EFI_DEVICE_PATH_PROTOCOL *Path) {
    // A refused path becomes an empty list, so a comparison with expected bytes fails cleanly
    // instead of reading through NULL.
    if (Path == nullptr) {
      return {};
    }
    // The bytes are copied before the block is freed. The size comes from the local walk, so the
    // check does not lean on the utilities under test; a malformed path measures 0 and also gives
    // an empty list.
    ByteList Out = Bytes (Path, DevicePathSizeLocal (Path));
    PoolFree (Path);
    return Out;
  }
  const EFI_DEVICE_PATH_PROTOCOL *P (const ByteList &B) { return (const EFI_DEVICE_PATH_PROTOCOL *) B.data (); }
  EFI_HANDLE HandleWithPath (const ByteList &Path) {
    EFI_HANDLE Handle = nullptr;
    // A NULL handle makes the firmware create a new one. What gets installed is the address of
    // Path's bytes, which is why the handle test can compare pointers.
    EXPECT_EQ (gBS->InstallProtocolInterface (&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                              (VOID *) Path.data ()),
               EFI_SUCCESS);
    return Handle;
  }
};

// ---- node accessors -----------------------------------------------------------

struct NodeRow {
  const char *Note;
  ByteList Node;
  UINT8 Type, SubType;
  UINTN Length;
  // EndType holds for both kinds of end node, End only for the one that closes the entire path.
  bool EndType, End;
};

TEST_F (DevicePathLib, NodeAccessorsReadTheHeaderAtAnyAlignment) {
  // The length is little-endian, so 0x34 0x12 reads as 0x1234. That row stores only a header:
  // finding the next node computes an address and reads nothing there.
  const NodeRow Rows[] = {
    {"end of the entire path", kEnd, 0x7F, 0xFF, 4, true, true},
    {"end of an instance is an end type but not the end", kEndInstance, 0x7F, 0x01, 4, true, false},
    {"PCI node", {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F}, 1, 1, 6, false, false},
    {"length with a high byte", {0x04, 0x04, 0x34, 0x12}, 4, 4, 0x1234, false, false},
    {"end type with another sub-type", {0x7F, 0x02, 0x04, 0x00}, 0x7F, 0x02, 4, true, false},
  };
  for (const NodeRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // The length field sits two bytes into the node, so offsets 1 and 3 put it at an odd position
    // in the buffer.
    for (size_t Offset : {0, 1, 3}) {
      ByteList Buffer (Offset, 0xEE);
      Buffer.insert (Buffer.end (), Row.Node.begin (), Row.Node.end ());
      const VOID *Node = Buffer.data () + Offset;
      EXPECT_EQ (DevicePathType (Node), Row.Type);
      EXPECT_EQ (DevicePathSubType (Node), Row.SubType);
      EXPECT_EQ (DevicePathNodeLengthGet (Node), Row.Length);
      EXPECT_EQ ((const UINT8 *) DevicePathNextNode (Node), (const UINT8 *) Node + Row.Length);
      EXPECT_EQ (DevicePathIsEndType (Node), Row.EndType);
      EXPECT_EQ (IsDevicePathEnd (Node), Row.End);
    }
  }
}

TEST_F (DevicePathLib, EndNodeSetAndLengthSetWriteUnaligned) {
  UINT8 Buffer[12];
  std::memset (Buffer, 0xEE, sizeof Buffer);
  EXPECT_EQ (DevicePathEndNodeSet (Buffer + 1), Buffer + 1);
  // The 0xEE bytes on both sides show that exactly four bytes were written.
  EXPECT_EQ (Bytes (Buffer, 6), (ByteList{0xEE, 0x7F, 0xFF, 0x04, 0x00, 0xEE}));
  // 0xFFFF and 4 are the two ends of the accepted range. The node starts at byte 5, so its length
  // field is at bytes 7 and 8.
  EXPECT_EQ (DevicePathNodeLengthSet (Buffer + 5, 0xFFFF), 0xFFFF);
  EXPECT_EQ (Bytes (Buffer + 7, 2), (ByteList{0xFF, 0xFF}));
  EXPECT_EQ (DevicePathNodeLengthSet (Buffer + 5, 4), 4);
  EXPECT_EQ (Bytes (Buffer + 7, 2), (ByteList{0x04, 0x00}));
}

TEST_F (DevicePathLib, LengthSetAssertsOnLengthsNoNodeCanHave) {
  ContinueAfterAssertions ();
  UINT8 Buffer[4] = {};
  // 0 and 3 are smaller than the four-byte header, and 0x10000 is the first value that does not
  // fit 16 bits.
  for (UINTN Length : {(UINTN) 0, (UINTN) 3, (UINTN) 0x10000}) {
    // Each pass compares the whole list, so the previous length's assertion must go first.
    machine::Current ().Assertions.clear ();
    DevicePathNodeLengthSet (Buffer, Length);
    EXPECT_EQ (AssertionTexts (),
               std::vector<std::string>{"(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)"});
  }
}

TEST_F (DevicePathLib, AccessorsAssertOnNullNodes) {
  ContinueAfterAssertions ();
  // This accessor checks for NULL again after its assertion, so it can be called in Continue mode
  // and returns NULL.
  EXPECT_EQ (FvFileNodeNameGuid (nullptr), nullptr);
  EXPECT_EQ (AssertionTexts (), std::vector<std::string>{"FvDevicePathNode != ((void *) 0)"});
  // DevicePathType reads the node right after its assertion, so here the assertion has to end the
  // run. The child switches back to Abort mode for that.
  EXPECT_EXIT (
    {
      machine::Current ().Asserts = machine::AssertMode::Abort;
      (void) DevicePathType (nullptr);
    },
    testing::ExitedWithCode (134), "Node != \\(\\(void \\*\\) 0\\)");
}

// ---- firmware-volume file nodes ---------------------------------------------------

TEST_F (DevicePathLib, FvFileNodeNameGuidGivesTheNameOfFvFileNodesOnly) {
  const EFI_GUID Name = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
  // 0x14 is 20 bytes: the four-byte header and the 16-byte GUID.
  ByteList FvFile = {0x04, 0x06, 0x14, 0x00};
  FvFile.insert (FvFile.end (), (const uint8_t *) &Name, (const uint8_t *) &Name + 16);
  ByteList FvVolume = FvFile;
  // Only the sub-type differs from the valid node, so it alone causes the refusal.
  FvVolume[1] = 0x07;
  // All 16 GUID bytes are present here, but the header claims 19 bytes instead of 20. The declared
  // length decides, not what happens to lie in memory.
  ByteList Short = {0x04, 0x06, 0x13, 0x00};
  Short.insert (Short.end (), FvFile.begin () + 4, FvFile.end ());

  EFI_GUID *Found = FvFileNodeName (FvFile.data ());
  // The result points into the node itself and is not a copy.
  ASSERT_EQ ((UINT8 *) Found, FvFile.data () + 4);
  EXPECT_EQ (std::memcmp (Found, &Name, 16), 0);
  // malformed or other kinds
  EXPECT_EQ (FvFileNodeNameGuid (FvVolume.data ()), nullptr);
  EXPECT_EQ (FvFileNodeNameGuid (kPciPath.data ()), nullptr);
  EXPECT_EQ (FvFileNodeNameGuid (Short.data ()), nullptr) << "a node too short for its GUID";
}

// ---- whole paths through the utilities ----------------------------------------------

TEST_F (DevicePathLib, WholePathOperationsGoThroughTheUtilities) {
  // Four header bytes, then the UTF-16 name "a" with its NUL: 8 bytes in all.
  const ByteList FileNode = {0x04, 0x04, 0x08, 0x00, 'a', 0, 0, 0};
  const ByteList FilePath = Join ({FileNode, kEnd});

  EXPECT_EQ (DevicePathSize (P (kPciPath)), kPciPath.size ());
  EXPECT_EQ (DevicePathSize (nullptr), 0u);
  EXPECT_EQ (Take (DevicePathDuplicate (P (kPciPath))), kPciPath);
  EXPECT_EQ (Take (DevicePathAppend (P (kPciPath), P (FilePath))), Join ({Body (kPciPath), FilePath}));
  EXPECT_EQ (Take (DevicePathAppend (nullptr, P (FilePath))), FilePath);
  // FileNode has no end node of its own; the result gets one, so it equals the append of the
  // complete FilePath.
  EXPECT_EQ (Take (DevicePathAppendNode (P (kPciPath), P (FileNode))), Join ({Body (kPciPath), FilePath}));

  // The first path's closing node turns into an end-instance node; only the last instance keeps
  // the end of the entire path.
  ByteList Multi = Join ({Body (kPciPath), kEndInstance, FilePath});
  EXPECT_EQ (Take (DevicePathAppendInstance (P (kPciPath), P (FilePath))), Multi);

  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Multi.data ();
  UINTN Size = 0;
  // The copy is closed with an end-of-entire-path node, although in Multi this instance ends with
  // an end-instance node. It therefore equals kPciPath again.
  EXPECT_EQ (Take (DevicePathNextInstance (&Cursor, &Size)), kPciPath);
  EXPECT_EQ (Size, kPciPath.size ());
  // 18 bytes of nodes and the 4-byte end-instance node put the cursor 22 bytes in, on the file
  // node.
  EXPECT_EQ ((UINT8 *) Cursor, Multi.data () + Body (kPciPath).size () + 4);
  EXPECT_EQ (Take (DevicePathNextInstance (&Cursor, &Size)), FilePath);
  EXPECT_EQ (Cursor, nullptr);
}

TEST_F (DevicePathLib, WholePathOperationsGiveNullWhenMemoryRunsOut) {
  // One refused allocation for each of the four calls below.
  FailAllocations (4);
  EXPECT_EQ (DevicePathDuplicate (P (kPciPath)), nullptr);
  EXPECT_EQ (DevicePathAppend (P (kPciPath), P (kPciPath)), nullptr);
  EXPECT_EQ (DevicePathAppendNode (P (kPciPath), P (kPciPath)), nullptr);
  EXPECT_EQ (DevicePathAppendInstance (P (kPciPath), P (kPciPath)), nullptr);
}

// ---- local size walk -----------------------------------------------------------

struct SizeRow {
  const char *Note;
  ByteList Path;
  // MAX_UINTN stands for no bound; such rows are also run through the overload that takes no
  // maximum.
  UINTN Maximum;
  // 0 means that the path is rejected.
  UINTN Expected;
};

TEST_F (DevicePathLib, DevicePathSizeLocalMeasuresValidPathsAndRejectsBrokenOnes) {
  // The multi-instance row measures 18 + 4 + 22 = 44. In the bounded rows the first two nodes of
  // kPciPath take 18 bytes: a bound of 22 leaves exactly the end node's four, while 21 leaves 3
  // and 20 leaves 2, too few for a header. The node that claims 0x40 bytes fails on its length,
  // because only 8 are allowed.
  const SizeRow Rows[] = {
    // valid
    {"end node alone", kEnd, MAX_UINTN, 4},
    {"two nodes and the end", kPciPath, MAX_UINTN, 22},
    {"an instance end does not end the walk", Join ({Body (kPciPath), kEndInstance, kPciPath}), MAX_UINTN, 44},
    {"exactly the bytes allowed", kPciPath, 22, 22},
    // malformed
    {"zero-length node", Join ({{0x01, 0x01, 0x00, 0x00}, kEnd}), MAX_UINTN, 0},
    {"node of three bytes", Join ({{0x01, 0x01, 0x03, 0x00}, kEnd}), MAX_UINTN, 0},
    {"zero-length end node", {0x7F, 0xFF, 0x00, 0x00}, MAX_UINTN, 0},
    {"end node one byte past the bound", kPciPath, 21, 0},
    {"header past the bound", kPciPath, 20, 0},
    {"node longer than the bytes allowed", {0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00}, 8, 0},
    {"no room even for a header", kEnd, 3, 0},
  };
  for (const SizeRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (DevicePathSizeLocal (P (Row.Path), Row.Maximum), Row.Expected);
    if (Row.Maximum == MAX_UINTN) {
      EXPECT_EQ (DevicePathSizeLocal (P (Row.Path)), Row.Expected);
    }
    // The firmware's utilities are asked only about well-formed paths; they are not handed the
    // broken ones.
    if (Row.Expected != 0) {
      EXPECT_EQ (DevicePathSize (P (Row.Path)), Row.Expected) << "the utilities agree";
    }
  }
  EXPECT_EQ (DevicePathSizeLocal (nullptr), 0u);
}

// ---- handles and file paths ---------------------------------------------------------

TEST_F (DevicePathLib, HandleDevicePathGetGivesTheInstalledPathOrNull) {
  EFI_HANDLE Device = HandleWithPath (kPciPath);
  EXPECT_EQ ((const VOID *) HandleDevicePathGet (Device), (const VOID *) kPciPath.data ());
  EXPECT_EQ ((const VOID *) DevicePathFromHandle (Device), (const VOID *) kPciPath.data ());
  int Other = 0;
  // A handle that exists but carries only some other protocol, as opposed to the NULL handle
  // tested last.
  EFI_HANDLE Bare = nullptr;
  const EFI_GUID Guid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  ASSERT_EQ (gBS->InstallProtocolInterface (&Bare, &Guid, EFI_NATIVE_INTERFACE, &Other), EFI_SUCCESS);
  EXPECT_EQ (HandleDevicePathGet (Bare), nullptr);
  EXPECT_EQ (HandleDevicePathGet (nullptr), nullptr);
}

TEST_F (DevicePathLib, FilePathDevicePathBuildWithoutDeviceIsTheFileNodeAlone) {
  // The node length 8 counts the header, the character and its two-byte NUL; the end node follows
  // outside that count.
  EXPECT_EQ (Take (FilePathDevicePathBuild (nullptr, u"a")),
             (ByteList{0x04, 0x04, 0x08, 0x00, 0x61, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}));
}

TEST_F (DevicePathLib, FilePathDevicePathBuildFollowsTheDevicePath) {
  EFI_HANDLE Device = HandleWithPath (kPciPath);
  ByteList Node = {0x04, 0x04, 0x12, 0x00};
  // UTF-16 characters are stored low byte first.
  for (char16_t C : std::u16string (u"\\EFI\\x.efi")) {
    Node.push_back (C & 0xFF);
    Node.push_back (C >> 8);
  }
  Node.push_back (0);
  Node.push_back (0);
  // Replaces the provisional length byte once the node is complete: 4 + 10 * 2 + 2 = 26, or 0x1A.
  // The high byte stays 0 because the node is shorter than 256 bytes.
  Node[2] = (uint8_t) Node.size ();
  EXPECT_EQ (Take (FilePathDevicePathBuild (Device, u"\\EFI\\x.efi")), Join ({Body (kPciPath), Node, kEnd}));

  // A device handle without a path gives the file node alone.
  int Other = 0;
  EFI_HANDLE Bare = nullptr;
  const EFI_GUID Guid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  ASSERT_EQ (gBS->InstallProtocolInterface (&Bare, &Guid, EFI_NATIVE_INTERFACE, &Other), EFI_SUCCESS);
  EXPECT_EQ (Take (FilePathDevicePathBuild (Bare, u"\\EFI\\x.efi")), Join ({Node, kEnd}));
}

TEST_F (DevicePathLib, FilePathDevicePathBuildGivesNullWhenMemoryRunsOut) {
  // The builder allocates twice. 0 refuses its first request, and 1 lets that pass and refuses the
  // one for the joined result.
  for (uint64_t After : {0, 1}) {
    SCOPED_TRACE (After == 0 ? "the node" : "the joined path");
    FailAllocations (1, After);
    EXPECT_EQ (FilePathDevicePathBuild (nullptr, u"name"), nullptr);
  }
}

TEST_F (DevicePathLib, FilePathDevicePathBuildRefusesANameLongerThanOneNode) {
  ContinueAfterAssertions ();
  std::u16string Long (0x7FFD, u'x');  // 0xFFFC bytes with its NUL: no room for the header
  EXPECT_EQ (FilePathDevicePathBuild (nullptr, Long.c_str ()), nullptr);
  // The limit for the name is 0xFFFF - 4 = 0xFFFB bytes, and 0xFFFC is just past it. The builder
  // reports the same text as DevicePathNodeLengthSet.
  EXPECT_EQ (AssertionTexts (),
             std::vector<std::string>{"(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)"});
  // Name sizes are even, so 0xFFFA is the largest that fits, and a node of 0xFFFF bytes cannot
  // arise.
  std::u16string Longest (0x7FFC, u'x');  // 0xFFFA bytes: a node of 0xFFFE
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathDevicePathBuild (nullptr, Longest.c_str ());
  ASSERT_NE (Path, nullptr);
  EXPECT_EQ (DevicePathNodeLengthGet (Path), 0xFFFEu);
  PoolFree (Path);
}

// ---- text ---------------------------------------------------------------------------

TEST_F (DevicePathLib, DevicePathToTextUsesThePlatformConverter) {
  CHAR16 *Text = DevicePathToText (P (kPciPath), FALSE, FALSE);
  EXPECT_EQ (Narrow (Text), "PciRoot(0x0)/Pci(0x1F,0x2)");
  PoolFree (Text);
}

TEST_F (DevicePathLib, DevicePathToTextWithoutTheConverterIsNullAndLooksAgainLater) {
  VOID *ToText = nullptr;
  ASSERT_EQ (gBS->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, nullptr, &ToText), EFI_SUCCESS);
  // The protocol is removed from the handle that carries it and later put back on the same one.
  EFI_HANDLE Owner = Fw->HostImage;
  ASSERT_EQ (gBS->UninstallProtocolInterface (Owner, &gEfiDevicePathToTextProtocolGuid, ToText), EFI_SUCCESS);
  // This needs the library's converter pointer to be unset, since a pointer found earlier is used
  // without another lookup.
  EXPECT_EQ (DevicePathToText (P (kPciPath), FALSE, FALSE), nullptr);

  ASSERT_EQ (gBS->InstallProtocolInterface (&Owner, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE, ToText),
             EFI_SUCCESS);
  // The failed lookup left nothing behind, so this call searches again and finds the converter.
  // Both flags are set here, and the text of this path stays the same.
  CHAR16 *Text = DevicePathToText (P (kPciPath), TRUE, TRUE);
  EXPECT_EQ (Narrow (Text), "PciRoot(0x0)/Pci(0x1F,0x2)");
  PoolFree (Text);
}

TEST_F (DevicePathLib, DevicePathDebugPrintWritesTheTextToTheDebugPort) {
  // Drops whatever was printed before, so only this call's text is compared.
  machine::Current ().Debug->Output.clear ();
  DevicePathDebugPrint (P (kPciPath));
  // The text is printed as it is, with no line ending added.
  EXPECT_EQ (machine::Current ().Debug->Output, "PciRoot(0x0)/Pci(0x1F,0x2)");
}

}  // namespace
