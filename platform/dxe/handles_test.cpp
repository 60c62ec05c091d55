// The handle database: open-protocol attribute rules and records, notify
// registrations, locate device path, and driver connect and disconnect.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/driver_binding.h"

namespace {

// Exercises the handle database through the boot services table, as an image would, on a firmware
// state that is reset before each test. Two GUIDs and the addresses of a few integers stand as
// protocols and interfaces, so checks compare pointers and not the integers' values. The table
// tests replay short sequences of calls and then look at the status and at what the database kept.
// The last test installs a driver binding whose callbacks add to a shared log, which lets it check
// the order in which connect and disconnect call them.
constexpr EFI_GUID kProtoA = {0xA0A0A0A0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
// Differs from kProtoA in the first field alone, so a comparison that left that field out would
// take the two for one protocol.
constexpr EFI_GUID kProtoB = {0xB0B0B0B0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

class Handles : public testing::Test {
 protected:
  EFI_BOOT_SERVICES *Bs;
  // Their addresses serve as interface pointers. Two distinct members let a test tell which handle
  // an interface came from.
  int InterfaceA = 1, InterfaceB = 2;
  void SetUp () override {
    // The reset has to come first, because the services pointer is read from the state it sets up.
    dxe::Reset ();
    Bs = dxe::Current ().SystemTable.BootServices;
  }
  EFI_HANDLE NewHandleWith (const EFI_GUID &Guid, VOID *Interface) {
    // A null handle asks the install to create a new one and write it back; a handle that is not
    // null would gain the protocol instead.
    EFI_HANDLE Handle = nullptr;
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value, which a function
    // returning a handle cannot do.
    EXPECT_EQ (Bs->InstallProtocolInterface (&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }
  // An agent: any handle carrying a protocol.
  EFI_HANDLE NewAgent () { return NewHandleWith (kProtoB, &InterfaceB); }
};

// Rows open on one handle in order; each gives the status expected.
struct OpenStep {
  int Agent;  // index of the agent handle, 0..2
  // Index 3 is the target itself, which lets a row name a handle as its own child controller.
  int Controller;  // index of the controller handle, -1 for none
  UINT32 Attributes;
  EFI_STATUS Expected;
};

struct OpenRow {
  const char *Note;
  std::vector<OpenStep> Steps;
  // Counts records, not successful opens: two identical gets succeed twice and still leave 1.
  size_t RecordsAfter;
};

TEST_F (Handles, OpenProtocolFollowsTheAttributeRules) {
  // Each list runs from an empty set of opens. In the row with a second driver, the first open
  // leaves one record, the other agent gets EFI_ACCESS_DENIED, and the count stays 1 because a
  // refused open adds nothing.
  const std::vector<OpenRow> Rows = {
    // valid
    {"get twice by one agent counts one record", {{0, -1, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS}, {0, -1, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS}}, 1},
    {"test leaves a record", {{0, -1, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS}}, 1},
    {"by driver, then by the same driver again", {{0, 1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS}, {0, 1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED}}, 1},
    {"by driver, then another driver", {{0, 1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS}, {1, 1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED}}, 1},
    {"exclusive, then by driver", {{0, -1, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_SUCCESS}, {1, 1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED}}, 1},
    {"exclusive twice", {{0, -1, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_SUCCESS}, {1, -1, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_ACCESS_DENIED}}, 1},
    {"by child controller next to a driver", {{0, 1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS}, {0, 2, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_SUCCESS}}, 2},
    {"get beside a driver", {{0, 1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS}, {1, -1, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS}}, 2},
    // invalid
    {"by driver without a controller", {{0, -1, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER}}, 0},
    {"by child controller on itself", {{0, 3, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_INVALID_PARAMETER}}, 0},
    {"two attributes that do not combine", {{0, 1, EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER}}, 0},
    {"no attribute at all", {{0, 1, 0, EFI_INVALID_PARAMETER}}, 0},
  };
  for (const OpenRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // SetUp runs once for the whole test, not once per row, so without a reset here the records of
    // one row would decide the statuses of the next.
    dxe::Reset ();
    Bs = dxe::Current ().SystemTable.BootServices;
    EFI_HANDLE Target = NewHandleWith (kProtoA, &InterfaceA);
    // The agents take slots 0 to 2 and the target slot 3, the order that the indexes in OpenStep
    // rely on.
    EFI_HANDLE Handles[] = {NewAgent (), NewAgent (), NewAgent (), Target};
    for (const OpenStep &Step : Row.Steps) {
      // Cleared for each step, so a pointer left by an earlier open cannot satisfy the check
      // below.
      VOID *Interface = nullptr;
      EFI_STATUS Status = Bs->OpenProtocol (Target, &kProtoA, &Interface, Handles[Step.Agent],
                                            Step.Controller < 0 ? nullptr : Handles[Step.Controller], Step.Attributes);
      EXPECT_EQ (Status, Step.Expected);
      // An open refused with EFI_ALREADY_STARTED still hands back the interface, so it is checked
      // like a success.
      if (Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED) {
        // A test open asks whether the protocol is there and does not deliver the interface.
        if (Step.Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
          EXPECT_EQ (Interface, &InterfaceA);
        }
      }
    }
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
    UINTN Count = 0;
    // Success is expected for the rows that leave no record too: a protocol that nobody has open
    // gives a count of 0, not an error.
    ASSERT_EQ (Bs->OpenProtocolInformation (Target, &kProtoA, &Info, &Count), EFI_SUCCESS);
    EXPECT_EQ (Count, Row.RecordsAfter);
    // The information buffer comes from pool and belongs to the caller.
    Bs->FreePool (Info);
  }
}

TEST_F (Handles, OpenRecordsCarryAgentControllerAttributesAndCount) {
  EFI_HANDLE Target = NewHandleWith (kProtoA, &InterfaceA);
  EFI_HANDLE Agent = NewAgent ();
  EFI_HANDLE Child = NewAgent ();
  VOID *Interface;
  // This open and the next agree in agent, controller and attributes, so they fold into one record
  // with an open count of 2. The third differs in controller and attributes and gets its own,
  // which makes 2 records from 3 opens.
  ASSERT_EQ (Bs->OpenProtocol (Target, &kProtoA, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ (Bs->OpenProtocol (Target, &kProtoA, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ (Bs->OpenProtocol (Target, &kProtoA, &Interface, Agent, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), EFI_SUCCESS);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
  UINTN Count = 0;
  ASSERT_EQ (Bs->OpenProtocolInformation (Target, &kProtoA, &Info, &Count), EFI_SUCCESS);
  // An ASSERT, since the lines below index two entries and must not run on a shorter list.
  ASSERT_EQ (Count, 2u);
  EXPECT_EQ (Info[0].AgentHandle, Agent);
  EXPECT_EQ (Info[0].ControllerHandle, nullptr);
  EXPECT_EQ (Info[0].Attributes, (UINT32) EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EXPECT_EQ (Info[0].OpenCount, 2u);
  EXPECT_EQ (Info[1].ControllerHandle, Child);
  EXPECT_EQ (Info[1].Attributes, (UINT32) EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  Bs->FreePool (Info);
  // Closing removes every record of the agent and controller pair.
  EXPECT_EQ (Bs->CloseProtocol (Target, &kProtoA, Agent, nullptr), EFI_SUCCESS);
  // The first close took the record away whole, although its open count was 2, so a second close
  // finds nothing.
  EXPECT_EQ (Bs->CloseProtocol (Target, &kProtoA, Agent, nullptr), EFI_NOT_FOUND);
  // The record with the child as controller outlived the closes above, because they named a null
  // controller.
  EXPECT_EQ (Bs->CloseProtocol (Target, &kProtoA, Agent, Child), EFI_SUCCESS);
}

TEST_F (Handles, UnsupportedOpenClearsTheInterface) {
  EFI_HANDLE Target = NewHandleWith (kProtoA, &InterfaceA);
  // Starts as a valid pointer, so finding null afterwards proves that the failing open wrote to
  // it.
  VOID *Interface = &InterfaceB;
  EXPECT_EQ (Bs->OpenProtocol (Target, &kProtoB, &Interface, NewAgent (), nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
             EFI_UNSUPPORTED);
  EXPECT_EQ (Interface, nullptr);
}

TEST_F (Handles, StaleHandlesAreRejectedByLookup) {
  EFI_HANDLE Target = NewHandleWith (kProtoA, &InterfaceA);
  // kProtoA is the handle's one protocol, and removing the last protocol deletes the handle.
  ASSERT_EQ (Bs->UninstallProtocolInterface (Target, &kProtoA, &InterfaceA), EFI_SUCCESS);
  VOID *Interface;
  // The status tells the cases apart: a live handle lacking the protocol would give
  // EFI_UNSUPPORTED, a deleted one gives EFI_INVALID_PARAMETER.
  EXPECT_EQ (Bs->HandleProtocol (Target, &kProtoA, &Interface), EFI_INVALID_PARAMETER);
  int Local;
  // The address of a stack variable was never a handle and gets the same answer as a deleted one.
  EXPECT_EQ (Bs->HandleProtocol ((EFI_HANDLE) &Local, &kProtoA, &Interface), EFI_INVALID_PARAMETER);
}

TEST_F (Handles, HandlesKeepCreationOrderAndProtocolsTheirInstallOrder) {
  EFI_HANDLE First = NewHandleWith (kProtoA, &InterfaceA);
  EFI_HANDLE Second = NewHandleWith (kProtoA, &InterfaceB);
  // First is no longer null, so this adds a second protocol to it and creates no handle. A null
  // interface is accepted.
  ASSERT_EQ (Bs->InstallProtocolInterface (&First, &kProtoB, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *List = nullptr;
  ASSERT_EQ (Bs->LocateHandleBuffer (ByProtocol, &kProtoA, nullptr, &Count, &List), EFI_SUCCESS);
  ASSERT_EQ (Count, 2u);
  EXPECT_EQ (List[0], First);
  EXPECT_EQ (List[1], Second);
  Bs->FreePool (List);
  EFI_GUID **Guids = nullptr;
  ASSERT_EQ (Bs->ProtocolsPerHandle (First, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ (Count, 2u);
  // 16 bytes is the size of a GUID.
  EXPECT_EQ (std::memcmp (Guids[0], &kProtoA, 16), 0);
  EXPECT_EQ (std::memcmp (Guids[1], &kProtoB, 16), 0);
  Bs->FreePool (Guids);
  VOID *Found;
  // With no registration given, the search returns the interface on the first handle in creation
  // order, which is why InterfaceA is expected and not InterfaceB.
  ASSERT_EQ (Bs->LocateProtocol (&kProtoA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ (Found, &InterfaceA);
  // A protocol installed twice on one handle is refused.
  EXPECT_EQ (Bs->InstallProtocolInterface (&First, &kProtoA, EFI_NATIVE_INTERFACE, nullptr), EFI_INVALID_PARAMETER);
}

// At namespace scope because the callback is a plain function without access to the fixture. Tests
// that use it must set it to zero themselves.
int NotifyCount;
VOID EFIAPI CountNotify (EFI_EVENT, VOID *) { ++NotifyCount; }

TEST_F (Handles, RegistrationsReportEachNewInterfaceOnce) {
  NotifyCount = 0;
  EFI_EVENT Event;
  ASSERT_EQ (Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &Event), EFI_SUCCESS);
  VOID *Registration = nullptr;
  // Registered before either handle exists, so both installs below count as new for this
  // registration.
  ASSERT_EQ (Bs->RegisterProtocolNotify (&kProtoA, Event, &Registration), EFI_SUCCESS);
  EFI_HANDLE One = NewHandleWith (kProtoA, &InterfaceA);
  EFI_HANDLE Two = NewHandleWith (kProtoA, &InterfaceB);
  // Both notifications have already run when the second install returns; the test does not have to
  // dispatch them.
  EXPECT_EQ (NotifyCount, 2);
  EFI_HANDLE Found[2];
  UINTN Size = sizeof (Found);
  ASSERT_EQ (Bs->LocateHandle (ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_SUCCESS);
  // The buffer has room for two handles, yet a search by registration returns one per call. Size
  // goes in as two handles and comes out as one.
  EXPECT_EQ (Size, sizeof (EFI_HANDLE));
  EXPECT_EQ (Found[0], One);
  VOID *Interface;
  // Draws on the same queue as LocateHandle above. The first handle was used up there, so this
  // yields the second one's interface.
  ASSERT_EQ (Bs->LocateProtocol (&kProtoA, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ (Interface, &InterfaceB);
  (void) Two;
  EXPECT_EQ (Bs->LocateProtocol (&kProtoA, Registration, &Interface), EFI_NOT_FOUND);
  Size = sizeof (Found);
  // Both calls have to report the queue as drained, whichever of them took the last entry.
  EXPECT_EQ (Bs->LocateHandle (ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_NOT_FOUND);
}

// Device paths: PciRoot(0) / Pci(1,0) / Pci(2,0) built from raw nodes.
std::vector<uint8_t> Path (std::initializer_list<std::vector<uint8_t>> Nodes) {
  std::vector<uint8_t> Bytes;
  for (const auto &Node : Nodes) {
    Bytes.insert (Bytes.end (), Node.begin (), Node.end ());
  }
  // The end node, with its length of 4, closes the path. The callers pass the device nodes alone.
  Bytes.insert (Bytes.end (), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}
// The third byte is the node length, here 12. The PCI nodes below are 6 long, and the expected
// offsets of 12 and 18 are sums of these.
const std::vector<uint8_t> kRoot = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
const std::vector<uint8_t> kPci1 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x01};
const std::vector<uint8_t> kPci2 = {0x01, 0x01, 0x06, 0x00, 0x00, 0x02};

TEST_F (Handles, LocateDevicePathTakesTheLongestPrefix) {
  // Kept in named vectors because the installed interfaces point straight at these bytes, which
  // must stay in place as long as the handles are used.
  std::vector<uint8_t> RootPath = Path ({kRoot});
  std::vector<uint8_t> BridgePath = Path ({kRoot, kPci1});
  std::vector<uint8_t> Other = Path ({kRoot, kPci2});
  EFI_HANDLE Root = nullptr, Bridge = nullptr, Sibling = nullptr;
  // The arguments are pairs of GUID and interface, ended by a null GUID. The first nullptr is
  // therefore the interface of kProtoA and the second ends the list.
  ASSERT_EQ (Bs->InstallMultipleProtocolInterfaces (&Root, &gEfiDevicePathProtocolGuid, RootPath.data (), &kProtoA,
                                                    nullptr, nullptr),
             EFI_SUCCESS);
  ASSERT_EQ (Bs->InstallMultipleProtocolInterfaces (&Bridge, &gEfiDevicePathProtocolGuid, BridgePath.data (),
                                                    &kProtoA, nullptr, nullptr),
             EFI_SUCCESS);
  // Carries the device path without kProtoA, so a search for kProtoA has to pass over an exact
  // path match.
  ASSERT_EQ (Bs->InstallMultipleProtocolInterfaces (&Sibling, &gEfiDevicePathProtocolGuid, Other.data (), nullptr),
             EFI_SUCCESS);
  struct Row {
    const char *Note;
    std::vector<uint8_t> Source;
    EFI_STATUS Status;
    EFI_HANDLE *Device;
    // Bytes from the start of the source to where the cursor must end up.
    size_t Consumed;
  };
  // Below the bridge, the source holds 12 + 6 + 6 bytes before its end node; the bridge covers the
  // first 18, so the cursor stops at the last PCI node. For the sibling path only the root
  // qualifies, and the cursor stops at 12.
  const Row Rows[] = {
    {"exact bridge", Path ({kRoot, kPci1}), EFI_SUCCESS, &Bridge, 18},
    {"below the bridge", Path ({kRoot, kPci1, kPci2}), EFI_SUCCESS, &Bridge, 18},
    {"sibling lacks the protocol, root matches", Path ({kRoot, kPci2}), EFI_SUCCESS, &Root, 12},
    {"no prefix at all", Path ({kPci1}), EFI_NOT_FOUND, nullptr, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // The rows are const while the service takes a pointer to a mutable path, so each row works on
    // a copy.
    std::vector<uint8_t> Source = R.Source;
    EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Source.data ();
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ (Bs->LocateDevicePath (&kProtoA, &Cursor, &Device), R.Status);
    if (R.Device != nullptr) {
      EXPECT_EQ (Device, *R.Device);
      EXPECT_EQ ((uint8_t *) Cursor - Source.data (), (ptrdiff_t) R.Consumed);
    }
  }
  // A second handle with the same device path is one device twice.
  EFI_HANDLE Twin = nullptr;
  EXPECT_EQ (Bs->InstallMultipleProtocolInterfaces (&Twin, &gEfiDevicePathProtocolGuid, BridgePath.data (), nullptr),
             EFI_ALREADY_STARTED);
  // A node shorter than its header is refused, not walked.
  std::vector<uint8_t> Broken = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EFI_DEVICE_PATH_PROTOCOL *Cursor = (EFI_DEVICE_PATH_PROTOCOL *) Broken.data ();
  EFI_HANDLE Device;
  EXPECT_EQ (Bs->LocateDevicePath (&kProtoA, &Cursor, &Device), EFI_INVALID_PARAMETER);
}

// A bus driver for tests: Supported when the controller has kProtoA, Start
// opens it by driver and creates one child, Stop undoes both.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  std::vector<std::string> Log;
  // Start sets it and Stop leaves it as it was, so a test can check that the old handle value is
  // refused.
  EFI_HANDLE Child = nullptr;
  int ChildInterface = 0;
};
// The callbacks get just the binding pointer, so they reach the log and the child through this. A
// test must set it before it connects anything.
TestDriver *gDriver;

EFI_STATUS EFIAPI DriverSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Interface;
  EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
  // Opens in the same mode as Start, so a controller that lacks kProtoA or is already held is
  // turned down with the status Start would get. Refusals return before the log entry.
  EFI_STATUS Status = Bs->OpenProtocol (Controller, &kProtoA, &Interface, This->DriverBindingHandle, Controller,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The probe must not stay open, or the open in Start would find the driver already there and
  // fail with EFI_ALREADY_STARTED.
  Bs->CloseProtocol (Controller, &kProtoA, This->DriverBindingHandle, Controller);
  gDriver->Log.push_back ("supported");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
  VOID *Interface;
  // Left open on success: this record marks the driver as managing the controller until Stop
  // closes it.
  EFI_STATUS Status = Bs->OpenProtocol (Controller, &kProtoA, &Interface, This->DriverBindingHandle, Controller,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Null makes the install below create a fresh handle instead of adding to one from an earlier
  // start.
  gDriver->Child = nullptr;
  Bs->InstallProtocolInterface (&gDriver->Child, &kProtoB, EFI_NATIVE_INTERFACE, &gDriver->ChildInterface);
  // Records the child under its parent controller; disconnect learns from such records which
  // children to pass to Stop.
  Bs->OpenProtocol (Controller, &kProtoA, &Interface, This->DriverBindingHandle, gDriver->Child,
                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  gDriver->Log.push_back ("start");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                              EFI_HANDLE *ChildList) {
  EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
  // No children means the final call, which releases the controller itself. Calls with children
  // must leave the driver's own open in place.
  if (Children == 0) {
    Bs->CloseProtocol (Controller, &kProtoA, This->DriverBindingHandle, Controller);
    gDriver->Log.push_back ("stop controller");
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Children; ++Index) {
    // The close matches the child record made in Start. The uninstall after it removes the child's
    // one protocol and so deletes its handle.
    Bs->CloseProtocol (Controller, &kProtoA, This->DriverBindingHandle, ChildList[Index]);
    Bs->UninstallProtocolInterface (ChildList[Index], &kProtoB, &gDriver->ChildInterface);
  }
  gDriver->Log.push_back ("stop " + std::to_string (Children) + " child");
  return EFI_SUCCESS;
}

TEST_F (Handles, ConnectStartsTheDriverAndDisconnectStopsChildrenFirst) {
  TestDriver Driver{{DriverSupported, DriverStart, DriverStop, 0x10, 0, nullptr, nullptr}, {}};
  gDriver = &Driver;
  EFI_HANDLE BindingHandle = nullptr;
  ASSERT_EQ (Bs->InstallProtocolInterface (&BindingHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Driver.Binding),
             EFI_SUCCESS);
  // The handle exists only after the install, yet must be set before connecting, because the
  // callbacks pass it as the agent of their opens.
  Driver.Binding.DriverBindingHandle = BindingHandle;
  Driver.Binding.ImageHandle = BindingHandle;
  EFI_HANDLE Controller = NewHandleWith (kProtoA, &InterfaceA);
  EFI_HANDLE Bystander = NewAgent ();

  // TRUE also connects the children. The new child has no kProtoA, so the driver declines it
  // without a log entry.
  EXPECT_EQ (Bs->ConnectController (Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The bystander carries kProtoB alone, so no driver starts on it.
  EXPECT_EQ (Bs->ConnectController (Bystander, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ (Driver.Log, (std::vector<std::string>{"supported", "start"}));
  ASSERT_NE (Driver.Child, nullptr);

  // Uninstalling a protocol a driver holds disconnects the driver first.
  EXPECT_EQ (Bs->UninstallProtocolInterface (Controller, &kProtoA, &InterfaceA), EFI_SUCCESS);
  EXPECT_EQ (Driver.Log, (std::vector<std::string>{"supported", "start", "stop 1 child", "stop controller"}));
  VOID *Interface;
  // The child handle went away in Stop, so the saved value no longer names a live handle.
  EXPECT_EQ (Bs->HandleProtocol (Driver.Child, &kProtoB, &Interface), EFI_INVALID_PARAMETER);
}

}  // namespace
