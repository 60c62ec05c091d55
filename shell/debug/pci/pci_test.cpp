// pci against configuration spaces captured from QEMU (q35 with PCI Express
// ports, a switch and endpoints; i440fx) and from this machine, served by
// the emulated root bridge, each decoded function compared with
// `lspci -F <dump> -vvv` on the same bytes and the listing with `lspci -nD`.
// Synthetic spaces cover the capabilities QEMU lacks and malformed lists.
//
// Systematic differences the decoder chooses, not compared:
//   - lspci names classes from pci.ids; the listing compares codes only.
//   - lspci prints link speeds as "16GT/s", the decoder as "16.0 GT/s", and
//     an undefined code as "unknown" where the decoder says "Reserved";
//     lspci's "(overdriven)"/"(downgraded)" notes have no counterpart.
//   - the decoder's capability titles are its own ("Serial Number" for
//     "Device Serial Number", "ACS" for "Access Control Services", ...);
//     IDs it has no decoder for (ATS, SR-IOV, ...) print as unknown.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "platform/dxe/io_protocols.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci.h"
#include "shell/debug/debug1/debug1_test.h"

namespace {

using debug1_test::Debug1Test;
using debug1_test::HostCommand;

// Bdf packs bus, device and function into one number and Bytes starts at register 0. Bytes may be
// shorter than the full 4096-byte space, since Place pads the rest, but Serve needs a length that
// is a multiple of 16.
struct Captured {
  uint32_t Bdf;
  std::vector<uint8_t> Bytes;
};

// The captured functions of one machine ("q35", "i440fx", "host").
std::vector<Captured> Fixtures (const std::string &Machine) {
  // A directory that cannot be opened gives an empty list rather than an error, so a caller has to
  // check for emptiness itself, as CAPTURE_TEST does. Otherwise a comparison loop over no
  // functions would pass.
  std::vector<Captured> Result;
  DIR *Dir = opendir (PCI_FIXTURES);
  if (Dir == nullptr) {
    return Result;
  }
  std::vector<std::string> Names;
  while (dirent *Entry = readdir (Dir)) {
    std::string Name = Entry->d_name;
    if (Name.rfind (Machine + "-", 0) == 0 && Name.size () > 4 && Name.substr (Name.size () - 4) == ".bin") {
      Names.push_back (Name);
    }
  }
  closedir (Dir);
  // readdir promises no order. Sorting the names, whose numbers are zero-padded as in q35-00-02-0,
  // puts the functions in bus, device, function order, so the dump and the failure traces come out
  // the same on each run.
  std::sort (Names.begin (), Names.end ());
  for (const std::string &Name : Names) {
    unsigned Bus, Dev, Fn;
    // The scan starts just after the machine name and its dash. For "q35-00-1f-2.bin" it skips 4
    // characters and reads 0, 0x1F and 2, the last number ending at the dot. A name without three
    // hexadecimal numbers is passed over.
    if (std::sscanf (Name.c_str () + Machine.size () + 1, "%x-%x-%x", &Bus, &Dev, &Fn) != 3) {
      continue;
    }
    std::ifstream In (std::string (PCI_FIXTURES) + "/" + Name, std::ios::binary);
    std::vector<uint8_t> Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
    Result.push_back ({machine::PciBdf (Bus, Dev, Fn), Bytes});
  }
  return Result;
}

// Unpacks the function number the way lspci writes it: bus in bits 15:8, device in bits 7:3,
// function in bits 2:0. For example 0xFA becomes "00:1f.2". The result serves as the dump's slot
// name, as lspci's -s argument and, with its punctuation replaced, as part of a fixture name.
std::string BdfText (uint32_t Bdf) {
  char Text[16];
  std::snprintf (Text, sizeof Text, "%02x:%02x.%x", Bdf >> 8, (Bdf >> 3) & 0x1F, Bdf & 7);
  return Text;
}

// All lines of Text that match Pattern, each as its groups.
std::vector<std::smatch> Matches (const std::string &Text, const std::string &Pattern) {
  // The returned matches hold iterators into Text, not copies of it, so Text must outlive them.
  // CompareListing may be handed a temporary string because that temporary lasts until the call
  // has returned.
  std::vector<std::smatch> Result;
  std::regex Re (Pattern);
  for (auto It = std::sregex_iterator (Text.begin (), Text.end (), Re); It != std::sregex_iterator (); ++It) {
    Result.push_back (*It);
  }
  return Result;
}

// The bit our decoder printed on the line that starts with Label (after the
// section that begins with From).
int OurBit (const std::string &Out, const std::string &From, const std::string &Label) {
  // Bit labels such as "(04)" occur in both the command and the status section, so the search for
  // Label begins at From. A missing section or label gives -1, a value no printed bit can have.
  size_t Start = Out.find (From);
  if (Start == std::string::npos) {
    return -1;
  }
  size_t At = Out.find (Label, Start);
  if (At == std::string::npos) {
    return -1;
  }
  // Labels contain digits themselves, so the value is looked for behind the colon that follows the
  // label. In "(04)New Capabilities linked list:   1" the search passes over the 0 of "(04)" and
  // stops at the final 1. Two fields share a line, which is why the line's end cannot be used
  // instead.
  size_t Colon = Out.find (':', At + Label.size ());
  size_t Digit = Out.find_first_of ("01", Colon);
  return Out[Digit] - '0';
}

// lspci's flag "Name+" or "Name-" on its line Line.
int PeerFlag (const std::string &Line, const std::string &Name) {
  // The name must follow a space or, for the first flag behind some lspci labels such as
  // "DevSta:", a tab. Without that separator "SERR" would also match inside ">SERR". The sign is
  // the character right after the name, and a name with any other character there gives -1 just as
  // an absent one does.
  size_t At = Line.find (" " + Name);
  if (At == std::string::npos) {
    At = Line.find ("\t" + Name);
  }
  if (At == std::string::npos) {
    return -1;
  }
  char Sign = Line[At + 1 + Name.size ()];
  return Sign == '+' ? 1 : Sign == '-' ? 0 : -1;
}

// Cuts from Start to the end of that line, without the newline. Values lspci prints on
// continuation lines are therefore not included, and a label that is not found gives "", on which
// PeerFlag returns -1 and Group returns "".
std::string PeerLine (const std::string &Peer, const std::string &Start) {
  size_t At = Peer.find (Start);
  if (At == std::string::npos) {
    return "";
  }
  return Peer.substr (At, Peer.find ('\n', At) - At);
}

// The text after the first match of Pattern's group 1, or "".
std::string Group (const std::string &Text, const std::string &Pattern) {
  // Returns what group 1 itself captured in the first match, so Pattern must contain a group. ""
  // can mean either no match or an empty capture.
  std::smatch M;
  return std::regex_search (Text, M, std::regex (Pattern)) ? M[1].str () : "";
}

// Fixture that puts emulated root bridges under the pci command and compares its output with
// lspci's. Run leaves the command's text in Out, replacing the previous one, so a test must copy
// Out before the next Run if it needs both.
class Pci : public Debug1Test {
 protected:
  void SetUp () override {
    Debug1Test::SetUp ();
    // The chipset's own functions would answer for what no fixture holds.
    SavedChip = std::move (machine::Current ().Chip);
  }
  void TearDown () override {
    machine::Current ().Chip = std::move (SavedChip);
    for (const std::string &Path : Dumps) {
      std::remove (Path.c_str ());
    }
    Debug1Test::TearDown ();
  }
  dxe::PciRootBridge &AddBridge (uint32_t Segment = 0, uint64_t MaxBus = 0xFF) {
    // The bridge claims buses 0 to MaxBus of its segment, and a bus outside that window has no
    // bridge to answer for it. Holding the bridges by pointer keeps the returned reference valid
    // when a later call makes the vector grow.
    Bridges.push_back (std::make_unique<dxe::PciRootBridge> (
        Segment, std::vector<dxe::PciRootBridge::Window>{{ACPI_ADDRESS_SPACE_TYPE_BUS, 0, MaxBus}}));
    // The number passed along is the count after the push, so the first bridge gets 1, the second
    // 2, and no two bridges of a test share one.
    EXPECT_EQ (Bridges.back ()->Install (*Fw, (uint32_t) Bridges.size ()), EFI_SUCCESS);
    return *Bridges.back ();
  }
  // A function whose bytes past what was captured read as all ones.
  static void Place (dxe::PciRootBridge &Bridge, uint32_t Bdf, const std::vector<uint8_t> &Bytes) {
    auto &Space = Bridge.Functions[Bdf];
    // Filling first also wipes whatever an earlier Place left at this Bdf, so tests can reuse one
    // function number for several spaces. A 256-byte capture thus reads as ones from 0x100 on, and
    // the copy is bounded should Bytes be longer than the space.
    Space.fill (0xFF);
    std::memcpy (Space.data (), Bytes.data (), std::min (Bytes.size (), Space.size ()));
  }
  // Serves the machine's capture and writes it in lspci's -xxxx format.
  std::string Serve (const std::string &Machine) { return Serve (Machine, Fixtures (Machine)); }
  // Feeds both sides from the same bytes: the bridge for our command and a dump file for lspci.
  // The stream closes when this function returns, which flushes the file, so the path is ready for
  // lspci as soon as the caller has it. TearDown removes the file.
  std::string Serve (const std::string &Name, const std::vector<Captured> &Functions) {
    dxe::PciRootBridge &Bridge = AddBridge ();
    // Other test runs on the machine write their own dumps: one name per process.
    std::string Path = testing::TempDir () + "pci_" + Name + "_" + std::to_string (getpid ()) + ".dump";
    std::ofstream Dump (Path);
    for (const Captured &F : Functions) {
      Place (Bridge, F.Bdf, F.Bytes);
      Dump << "0000:" << BdfText (F.Bdf) << " Device\n";
      // Each row is an offset and sixteen bytes, for example "10: 00 ...". The inner loop reads
      // sixteen bytes without checking the length, hence the need for a multiple of 16. The
      // largest offset, "ff0:", fits the 8-byte buffer.
      for (size_t Row = 0; Row < F.Bytes.size (); Row += 16) {
        char Line[8];
        std::snprintf (Line, sizeof Line, "%02zx:", Row);
        Dump << Line;
        for (size_t Col = 0; Col < 16; Col++) {
          std::snprintf (Line, sizeof Line, " %02x", F.Bytes[Row + Col]);
          Dump << Line;
        }
        Dump << "\n";
      }
      Dump << "\n";
    }
    Dumps.push_back (Path);
    return Path;
  }
  // One decoded function against lspci's -vvv text of it.
  void CompareFunction (const std::string &Dump, const Captured &F) {
    std::string Bdf = BdfText (F.Bdf);
    SCOPED_TRACE (Bdf);
    char Line[64];
    // The command takes its numbers in hexadecimal, so 00:1f.2 becomes "pci 0 1f 2 -i". The text
    // is plain ASCII, which lets the next line widen it character by character to UTF-16.
    std::snprintf (Line, sizeof Line, "pci %x %x %x -i", F.Bdf >> 8, (F.Bdf >> 3) & 0x1F, F.Bdf & 7);
    std::u16string Command (Line, Line + std::strlen (Line));
    ASSERT_EQ (Run (PciCommandHandler, Command), SHELL_SUCCESS);
    std::string Peer = HostCommand ("lspci -F " + Dump + " -vvv -s " + Bdf);
    // The print engine writes hexadecimal in upper case.
    std::string Low = Lower (Out);
    // Stops here if lspci printed nothing usable for this function. Going on would compare against
    // empty lines and bury the cause under many failed fields.
    ASSERT_NE (Peer.find ("Control:"), std::string::npos) << Peer;

    // Command register.
    const std::pair<const char *, const char *> CommandBits[] = {
      {"I/O", "(00)"},     {"Mem", "(01)"},      {"BusMaster", "(02)"}, {"SpecCycle", "(03)"}, {"MemWINV", "(04)"},
      {"VGASnoop", "(05)"}, {"ParErr", "(06)"}, {"Stepping", "(07)"},  {"SERR", "(08)"},      {"FastB2B", "(09)"}};
    std::string Control = PeerLine (Peer, "Control:");
    for (const auto &[Name, Ours] : CommandBits) {
      EXPECT_EQ (OurBit (Out, "Command(", Ours), PeerFlag (Control, Name)) << Name;
    }
    // Status register.
    const std::pair<const char *, const char *> StatusBits[] = {
      {"Cap", "(04)"},     {"66MHz", "(05)"},   {"FastB2B", "(07)"}, {"ParErr", "(08)"}, {">TAbort", "(11)"},
      {"<TAbort", "(12)"}, {"<MAbort", "(13)"}, {">SERR", "(14)"},   {"<PERR", "(15)"}};
    std::string Status = PeerLine (Peer, "Status:");
    for (const auto &[Name, Ours] : StatusBits) {
      EXPECT_EQ (OurBit (Out, "Status(", Ours), PeerFlag (Status, Name)) << Name;
    }
    std::string Devsel = Group (Status, "DEVSEL=(\\w+)");
    std::string OurDevsel = Group (Out, "DEVSEL timing:\\s+(\\w+)");
    // Our decoder writes "Medium" where lspci writes "medium".
    std::transform (OurDevsel.begin (), OurDevsel.end (), OurDevsel.begin (), ::tolower);
    EXPECT_EQ (OurDevsel, Devsel);
    // This field is checked against the captured byte itself rather than against lspci's text. The
    // lower-case copy is used because BytesHex gives lower-case digits.
    EXPECT_EQ (Group (Low, "header type\\(0e\\):\\s+(\\w+)"), BytesHex (F.Bytes[0x0E]));

    // Takes the port type out of lines such as "Express (v2) Root Port (Slot+), ...", giving "Root
    // Port". The optional group absorbs the slot note, so the same pattern works for types without
    // one. No match means the function has no PCI Express capability, and then our output must not
    // show that structure either.
    std::string Express = Group (Peer, "Express \\(v\\d\\) ([^,(]+?)(?: \\(Slot.\\))?, ");
    if (Express.empty ()) {
      EXPECT_EQ (Out.find ("Pci Express device capability structure"), std::string::npos);
      return;
    }
    const std::map<std::string, std::string> PortTypes = {
      {"Endpoint", "PCI Express Endpoint"},
      {"Legacy Endpoint", "Legacy PCI Express Endpoint"},
      {"Root Port", "Root Port of PCI Express Root Complex"},
      {"Upstream Port", "Upstream Port of PCI Express Switch"},
      {"Downstream Port", "Downstream Port of PCI Express Switch"},
      {"PCI-Express to PCI/PCI-X Bridge", "PCI Express to PCI/PCI-X Bridge"},
      {"Root Complex Integrated Endpoint", "Root Complex Integrated Endpoint"}};
    // A type missing from the table fails with its name here, before at() could throw on it. A new
    // capture with another port type needs a row above.
    ASSERT_TRUE (PortTypes.count (Express)) << Express;
    EXPECT_EQ (Group (Out, "Device/PortType\\(7:4\\):\\s+([^\\r]+)"), PortTypes.at (Express));
    EXPECT_EQ (Group (Out, "Max_Payload_Size Supported\\(2:0\\):\\s+(\\d+) bytes"),
               Group (PeerLine (Peer, "DevCap:"), "MaxPayload (\\d+) bytes"));
    EXPECT_EQ (Group (Out, "Phantom Functions Supported\\(4:3\\):\\s+(\\d+)"),
               Group (PeerLine (Peer, "DevCap:"), "PhantFunc (\\d+)"));
    // Keeps everything from "DevCtl:" onward instead of one line, because lspci puts the payload
    // and read request sizes on a continuation line. Cutting off what comes before matters as
    // well: the DevCap line has a "MaxPayload" of its own, which would match first.
    std::string DevCtl = Peer.substr (Peer.find ("DevCtl:"));
    EXPECT_EQ (Group (Out, "Max_Payload_Size\\(7:5\\):\\s+(\\d+) bytes"), Group (DevCtl, "MaxPayload (\\d+) bytes"));
    EXPECT_EQ (Group (Out, "Max_Read_Request_Size\\(14:12\\):\\s+(\\d+) bytes"),
               Group (DevCtl, "MaxReadReq (\\d+) bytes"));
    std::string DevSta = PeerLine (Peer, "DevSta:");
    EXPECT_EQ (OurBit (Out, "Device Status(", "Correctable Error Detected(0)"), PeerFlag (DevSta, "CorrErr"));
    EXPECT_EQ (OurBit (Out, "Device Status(", "Transactions Pending(5)"), PeerFlag (DevSta, "TransPend"));
    std::string LnkCap = PeerLine (Peer, "LnkCap:");
    // An integrated endpoint has no link, so for that type the test asks that no link speed be
    // decoded. For the others lspci prints the port number in decimal and our decoder in
    // hexadecimal: "Port #16" is turned into "10" before comparing.
    if (Express != "Root Complex Integrated Endpoint") {
      EXPECT_EQ (Group (Low, "port number\\(31:24\\):\\s+0x(\\w+)"),
                 BytesHex ((uint8_t) std::stoi (Group (LnkCap, "Port #(\\d+)"))));
      EXPECT_EQ (Speed (Group (Out, "Maximum Link Speed\\(3:0\\):\\s+([^\\r]+)")), Group (LnkCap, "Speed ([^, ]+)"));
      EXPECT_EQ (Group (Out, "Maximum Link Width\\(9:4\\):\\s+x(\\d+)"), Group (LnkCap, "Width x(\\d+)"));
      std::string LnkSta = PeerLine (Peer, "LnkSta:");
      EXPECT_EQ (Speed (Group (Out, "Current Link Speed\\(3:0\\):\\s+([^\\r]+)")), Group (LnkSta, "Speed ([^, ]+)"));
      EXPECT_EQ (Group (Out, "Negotiated Link Width\\(9:4\\):\\s+x(\\d+)"), Group (LnkSta, "Width x(\\d+)"));
    } else {
      EXPECT_EQ (Out.find ("Maximum Link Speed"), std::string::npos);
    }
    // "(Slot+)" is lspci's sign that the port implements a slot. With it, the number and the
    // hot-plug bit must agree; without it, the decoder must leave the slot fields undecoded.
    if (Peer.find ("(Slot+)") != std::string::npos) {
      EXPECT_EQ (Group (Out, "Physical Slot Number\\(31:19\\):\\s+(\\d+)"),
                 Group (Peer, "Slot #(\\d+), PowerLimit"));
      EXPECT_EQ (OurBit (Out, "Slot Capabilities(", "Hot-Plug Capable(6)"),
                 PeerFlag (PeerLine (Peer, "SltCap:"), "HotPlug"));
    } else {
      EXPECT_EQ (Out.find ("Physical Slot Number"), std::string::npos);
    }
    // Compares two truth values: both root register texts are present exactly when the type is a
    // root port. This catches a missing decoding on root ports as well as a superfluous one
    // elsewhere.
    EXPECT_EQ (Out.find ("Root Control(1C):") != std::string::npos && Out.find ("PME Requester ID") != std::string::npos,
               Express == "Root Port");

    // The extended capability list, in order.
    const std::map<std::string, std::string> Titles = {
      {"Advanced Error Reporting", "  Advanced Error Reporting"},
      {"Device Serial Number", "  Serial Number"},
      {"Access Control Services", "  ACS"},
      {"Alternative Routing-ID Interpretation (ARI)", "  ARI"},
      {"Latency Tolerance Reporting", "  Latency Tolerance Reporting"},
      {"Secondary PCI Express", "  Secondary PCI Express Extended Capability"},
      {"Vendor Specific Information", "  VendorSpecific"},
      {"Power Budgeting", "  Power Budgeting"},
      {"Virtual Channel", "  Virtual (Multi) Channel Capability"},
      {"Multi-Function Virtual Channel", "  Virtual (Multi) Channel Capability"},
      {"Physical Resizable BAR", "  Resizeable Bar Capability [1]"},
      {"Dynamic Power Allocation", "  DPA"},
      {"Transaction Processing Hints", "  TPH"},
      {"Multicast", "  MultiCast Capability"},
      {"Root Complex Link", "  Link Declaration"},
      {"Root Complex Internal Link", "  Link Control"},
      {"Root Complex Event Collector Endpoint Association", "  Event Collector Endpoint Association"},
      {"Root Complex Register Block", "  RCRB"},
      {"Address Translation Service (ATS)", "unknown pcie extended capability id (000fh)"},
      {"Single Root I/O Virtualization (SR-IOV)", "unknown pcie extended capability id (0010h)"}};
    std::vector<std::string> Expected, Got;
    // The name's character set has no colon or digits, so data printed behind it is left out:
    // "Vendor Specific Information: ID=..." gives "Vendor Specific Information". The offset in
    // group 1 is hexadecimal, and those below 0x100 belong to the ordinary list and are dropped.
    for (const std::smatch &M : Matches (Peer, "Capabilities: \\[(\\w+) v\\d+\\] ([A-Za-z][A-Za-z /()-]*[A-Za-z)])")) {
      if (std::stoul (M[1].str (), nullptr, 16) >= 0x100) {
        std::string Name = M[2].str ();
        ASSERT_TRUE (Titles.count (Name)) << Name;
        Expected.push_back (Titles.at (Name));
      }
    }
    // Titles: the lines after the register decoding without a colon.
    size_t From = Out.find ("Root Status(20)");
    From = From == std::string::npos ? Out.find ("Pci Express device capability structure") : From;
    for (size_t At = From; At != std::string::npos && At < Out.size ();) {
      size_t End = Out.find ("\r\n", At);
      std::string Line = Out.substr (At, End == std::string::npos ? std::string::npos : End - At);
      // A title has exactly two spaces and then a letter; deeper lines have a third space and fail
      // the letter test. Lines with a colon are fields, and lines with a bracket are numbered
      // items such as "  Virtual Channel Capability Extended Item[1]". The first resizable BAR is
      // let through by name because its title itself carries an index, and later ones stay out so
      // the capability counts once.
      if ((Line.rfind ("  ", 0) == 0 && Line.size () > 2 && std::isalpha ((unsigned char) Line[2]) &&
           Line.find (':') == std::string::npos &&
           (Line.find ('[') == std::string::npos || Line == "  Resizeable Bar Capability [1]")) ||
          Line.rfind ("Unknown PCIe", 0) == 0) {
        // "Unknown PCIe extended capability ID (000Fh).  No interpretation available." is reduced
        // to "unknown pcie extended capability id (000fh)", the form used in Titles.
        Got.push_back (Line.rfind ("Unknown", 0) == 0 ? Lower (Line.substr (0, Line.find (')') + 1)) : Line);
      }
      At = End == std::string::npos ? End : End + 2;
    }
    // Vectors rather than sets, so a capability that is lost, repeated or out of list order is a
    // failure.
    EXPECT_EQ (Got, Expected);
    std::string Serial = Group (Peer, "Device Serial Number ([0-9a-f-]+)");
    if (!Serial.empty ()) {
      // lspci separates the bytes of the number with dashes and our decoder prints one unbroken
      // number, so the dashes go before comparing.
      Serial.erase (std::remove (Serial.begin (), Serial.end (), '-'), Serial.end ());
      std::string Ours = Group (Low, "serialnumber\\s+(\\w+)");
      EXPECT_EQ (Ours, Serial);
    }
  }
  static std::string Lower (std::string Text) {
    // The unsigned char parameter is needed because tolower is undefined for negative values,
    // which a plain char can hold.
    std::transform (Text.begin (), Text.end (), Text.begin (), [] (unsigned char C) { return std::tolower (C); });
    return Text;
  }
  static std::string BytesHex (uint8_t Value) {
    char Text[4];
    std::snprintf (Text, sizeof Text, "%02x", Value);
    return Text;
  }
  // Our speed text in lspci's spelling.
  static std::string Speed (std::string Text) {
    // Maps "16.0 GT/s" to "16GT/s", "2.5 GT/s" to "2.5GT/s" and "Reserved" to "unknown". A
    // trailing ".0" is removed but other decimals stay, and a text without a space is returned as
    // it came, so an unexpected wording shows up in the failure message.
    if (Text == "Reserved") {
      return "unknown";
    }
    size_t Space = Text.find (' ');
    std::string Number = Text.substr (0, Space);
    if (Number.size () > 2 && Number.substr (Number.size () - 2) == ".0") {
      Number.resize (Number.size () - 2);
    }
    return Space == std::string::npos ? Text : Number + "GT/s";
  }
  std::shared_ptr<machine::Chipset> SavedChip;
  std::vector<std::unique_ptr<dxe::PciRootBridge>> Bridges;
  std::vector<std::string> Dumps;
};

// Our listing against `lspci -nmmD` on the same dump: functions, vendor
// and device IDs, programming interface.
void CompareListing (const std::string &Out, const std::string &Peer) {
  // Both listings are reduced to strings of one form and compared as sets, so the order in which
  // the two programs print does not matter. A function at 0:1.0 with interface 1 becomes
  // "0000:00:01.0 8086:1234 01" on either side.
  std::set<std::string> Ours, Theirs;
  for (const std::smatch &M : Matches (Out, "    (\\w\\w)   (\\w\\w)   (\\w\\w)    (\\w\\w) ==> [^\\r]*\\r\\n +Vendor "
                                            "(\\w{4}) Device (\\w{4}) Prog Interface (\\w+)")) {
    char Text[64];
    // Reads the fields as hexadecimal and prints them at fixed width, because our listing shows a
    // two-digit segment and an unpadded interface ("1") while lspci writes four and two digits.
    std::snprintf (Text, sizeof Text, "%04lx:%02lx:%02lx.%lx %04lx:%04lx %02lx", std::stoul (M[1].str (), nullptr, 16),
                   std::stoul (M[2].str (), nullptr, 16), std::stoul (M[3].str (), nullptr, 16),
                   std::stoul (M[4].str (), nullptr, 16), std::stoul (M[5].str (), nullptr, 16),
                   std::stoul (M[6].str (), nullptr, 16), std::stoul (M[7].str (), nullptr, 16));
    Ours.insert (Text);
  }
  // The interface is an optional "-p" field in lspci's line, and when it is missing "00" is put in
  // its place. The lazy middle part steps over other fields such as a revision until it meets
  // either "-p" or the next quoted field.
  for (const std::smatch &M :
       Matches (Peer, "(\\w{4}:\\w\\w:\\w\\w\\.\\w) \"\\w{4}\" \"(\\w{4})\" \"(\\w{4})\"[^\\n]*?(?: -p(\\w\\w))?(?: \"|\\n)")) {
    Theirs.insert (M[1].str () + " " + M[2].str () + ":" + M[3].str () + " " + (M[4].matched ? M[4].str () : "00"));
  }
  // Two empty sets would be equal, so an lspci run that printed nothing has to fail here.
  EXPECT_FALSE (Theirs.empty ());
  EXPECT_EQ (Ours, Theirs);
}

// Every captured function of one machine, listed and decoded.
#define CAPTURE_TEST(Name, Machine)                                       \
  TEST_F (Pci, Name) {                                                    \
    std::vector<Captured> Functions = Fixtures (Machine);                 \
    ASSERT_FALSE (Functions.empty ());                                    \
    std::string Dump = Serve (Machine);                                   \
    ASSERT_EQ (Run (PciCommandHandler, u"pci"), SHELL_SUCCESS);           \
    CompareListing (Out, HostCommand ("lspci -F " + Dump + " -nmmD"));      \
    for (const Captured &F : Functions) {                                 \
      CompareFunction (Dump, F);                                          \
    }                                                                     \
  }

// In each of these tests the listing is compared before the functions are decoded, since each
// decoding overwrites Out. An empty fixture list fails the test, and the quoted name must be the
// prefix of the fixture files.
CAPTURE_TEST (Q35PortsSwitchAndEndpointsDecodeAsLspciReadsThem, "q35")
CAPTURE_TEST (I440fxFunctionsDecodeAsLspciReadsThem, "i440fx")
CAPTURE_TEST (ThisMachinesFunctionsDecodeAsLspciReadsThem, "host")

// A live q35 machine as the bridge's configuration space: QEMU paused under
// qtest, no firmware, its ECAM window opened and bridges numbered as
// tests/fixtures/pci/capture_pci.py does, every access one qtest command.
class QtestPci : public dxe::PciRootBridge::ConfigBackend {
 public:
  // The window covers 256 buses of 1 MiB each, 256 MiB in total. The base is a multiple of that
  // size, so Address can combine it with the bus, device and register bits by OR without any of
  // them overlapping.
  static constexpr uint64_t kEcam = 0xB0000000;

  // Starts QEMU with its standard input and output connected to two pipes and opens the
  // configuration window. Failures are not reported from here: Started stays false, and a user
  // must check it before the first Read or Write.
  explicit QtestPci (const std::vector<std::string> &Devices) {
    int ToQemu[2], FromQemu[2];
    if (pipe (ToQemu) != 0 || pipe (FromQemu) != 0) {
      return;
    }
    // The qtest protocol runs over standard input and output. -S keeps the processor stopped so
    // nothing but these commands touches the devices, and -nodefaults keeps out devices the test
    // did not ask for.
    std::vector<std::string> Args = {"qemu-system-x86_64", "-M", "q35", "-qtest", "stdio", "-qtest-log", "/dev/null",
                                     "-accel", "tcg", "-S", "-display", "none", "-nodefaults", "-m", "128"};
    Args.insert (Args.end (), Devices.begin (), Devices.end ());
    Pid = fork ();
    if (Pid == 0) {
      dup2 (ToQemu[0], 0);
      dup2 (FromQemu[1], 1);
      // The pointers refer into Args, which stays alive until execvp replaces the process, and the
      // list must end with a null pointer. execvp returns only on failure, and _exit then leaves
      // the child without running the parent's exit handlers or flushing its copied stream
      // buffers.
      std::vector<char *> Argv;
      for (std::string &A : Args) {
        Argv.push_back (A.data ());
      }
      Argv.push_back (nullptr);
      execvp (Argv[0], Argv.data ());
      _exit (127);
    }
    // The parent gives up the ends that belong to the child. Were its copy of the reply pipe's
    // write end left open, fgets in Command would wait forever after QEMU had exited instead of
    // seeing the end of the stream.
    close (ToQemu[0]);
    close (FromQemu[1]);
    In = fdopen (ToQemu[1], "w");
    Out = fdopen (FromQemu[0], "r");
    // Ports 0xCF8 and 0xCFC select and access a configuration register of the host bridge at
    // 0:0.0. The upper half of the window's base, register 0x64, is cleared first. The lower half
    // at 0x60 follows with its enable bit set, 0xB0000001, so the window opens only once the whole
    // address is in place. The empty reply to the first command also proves that QEMU is
    // answering.
    if (Pid > 0 && In != nullptr && Out != nullptr && Command ("outl 0xcf8 0x80000064") == "") {
      Command ("outl 0xcfc 0x0");
      Command ("outl 0xcf8 0x80000060");
      Command ("outl 0xcfc 0x" + Hex (kEcam | 1));
      Started = true;
    }
  }
  ~QtestPci () override {
    if (In != nullptr) {
      fclose (In);
    }
    if (Out != nullptr) {
      fclose (Out);
    }
    // The test for a positive value matters: Pid is -1 when no process was started, and kill with
    // -1 would signal each process the user may signal. waitpid collects the child so it does not
    // remain as a zombie.
    if (Pid > 0) {
      kill (Pid, SIGTERM);
      waitpid (Pid, nullptr, 0);
    }
  }
  bool Started = false;

  // Width is a byte count of 1, 2, 4 or 8 and indexes the verb directly. The reply is hexadecimal,
  // with or without a "0x" prefix, and an empty one is returned as all ones, which is how an
  // absent function reads.
  uint64_t Read (uint32_t Bdf, uint32_t Register, unsigned Width) override {
    static const char *const Verbs[] = {"", "readb", "readw", "", "readl", "", "", "", "readq"};
    std::string Reply = Command (std::string (Verbs[Width]) + " 0x" + Hex (Address (Bdf, Register)));
    return Reply.empty () ? ~0ull : std::stoull (Reply, nullptr, 16);
  }
  void Write (uint32_t Bdf, uint32_t Register, unsigned Width, uint64_t Value) override {
    static const char *const Verbs[] = {"", "writeb", "writew", "", "writel", "", "", "", "writeq"};
    Command (std::string (Verbs[Width]) + " 0x" + Hex (Address (Bdf, Register)) + " 0x" + Hex (Value));
  }

  // Gives every bridge below Bus its secondary and subordinate numbers;
  // the next free bus number.
  uint32_t Number (uint32_t Bus, uint32_t Next) {
    for (uint32_t Dev = 0; Dev < 32; Dev++) {
      for (uint32_t Fn = 0; Fn < 8; Fn++) {
        uint32_t Bdf = machine::PciBdf ((uint8_t) Bus, (uint8_t) Dev, (uint8_t) Fn);
        // A vendor ID of 0xFFFF means nothing is there. Function 0 must exist in every PCI device,
        // so its absence ends the device, while a gap among the higher functions is merely
        // skipped.
        if ((Read (Bdf, 0, 2) & 0xFFFF) == 0xFFFF) {
          if (Fn == 0) {
            break;
          }
          continue;
        }
        uint8_t Header = (uint8_t) Read (Bdf, 0x0E, 1);
        // Header type 1 is a PCI-to-PCI bridge. Bit 7 is masked off because it only says whether
        // the device has several functions.
        if ((Header & 0x7F) == 1) {
          uint32_t Secondary = Next;
          // The subordinate number is first set to 0xFF so that the bridge forwards accesses to
          // any bus below it during the scan, then narrowed to the highest one used. For a root
          // port leading to one endpoint, Number (0, 1) writes 0x00FF0100, the inner call returns
          // 2, and the final value is 0x00010100: primary 0, secondary 1, subordinate 1.
          Write (Bdf, 0x18, 4, Bus | Secondary << 8 | 0xFF << 16);
          Next = Number (Secondary, Secondary + 1);
          Write (Bdf, 0x18, 4, Bus | Secondary << 8 | (Next - 1) << 16);
        }
        // Bit 7 of function 0 decides for the whole device. When it is clear the other seven
        // functions are not probed.
        if (Fn == 0 && (Header & 0x80) == 0) {
          break;
        }
      }
    }
    return Next;
  }

 private:
  static std::string Hex (uint64_t Value) {
    char Text[24];
    std::snprintf (Text, sizeof Text, "%llx", (unsigned long long) Value);
    return Text;
  }
  // Places the bus at bit 20, the device at bit 15 and the function at bit 12, leaving 12 bits for
  // the register. Register 0x18 of 0:2.0 is therefore at 0xB0010018. Register must be below 0x1000
  // or it would run into the function bits.
  static uint64_t Address (uint32_t Bdf, uint32_t Register) {
    return kEcam | (uint64_t) (Bdf >> 8) << 20 | (uint64_t) ((Bdf >> 3) & 0x1F) << 15 | (uint64_t) (Bdf & 7) << 12 |
           Register;
  }
  // One command; the value of its "OK" reply ("" for none), or "FAIL".
  std::string Command (const std::string &Line) {
    // The stream is buffered, so without the flush QEMU would not see the command and the read
    // below would wait forever.
    std::fprintf (In, "%s\n", Line.c_str ());
    std::fflush (In);
    char Reply[256];
    // Lines that begin with neither "OK" nor "FAIL", such as interrupt notices, are not replies
    // and are skipped. From "OK 0x12" the text behind the space is returned without its line end.
    // If the stream ends first, the result is "FAIL".
    while (std::fgets (Reply, sizeof Reply, Out) != nullptr) {
      std::string Text = Reply;
      if (Text.rfind ("OK", 0) == 0) {
        size_t Space = Text.find (' ');
        return Space == std::string::npos ? "" : Text.substr (Space + 1, Text.find_last_not_of ("\r\n") - Space);
      }
      if (Text.rfind ("FAIL", 0) == 0) {
        return "FAIL";
      }
    }
    return "FAIL";
  }
  pid_t Pid = -1;
  // The names are QEMU's view: In is written to by this class and becomes QEMU's standard input,
  // and Out delivers what QEMU prints.
  FILE *In = nullptr;
  FILE *Out = nullptr;
};

// The bridge over the live machine lists and dumps what lspci reads of the
// same functions, and each function shows as its committed capture does.
TEST_F (Pci, ALiveQemuMachineServesTheBridgeAsItsCaptureDoes) {
  auto Live = std::make_shared<QtestPci> (std::vector<std::string>{
    "-device", "pcie-root-port,id=rp1,chassis=1,slot=1,bus=pcie.0,addr=0x2", "-device",
    "nvme,serial=fixture0001,bus=rp1", "-device", "e1000e,bus=pcie.0,addr=0x3"});
  ASSERT_TRUE (Live->Started) << "qemu-system-x86_64 did not start under qtest";
  // Bus 1 cannot be reached until the root port has its numbers, so this must come before the
  // endpoint at 1:0.0 is read.
  Live->Number (0, 1);
  // What the live machine holds, read through its own back end.
  std::vector<Captured> Functions;
  // The list has to name each function the machine shows. CompareListing compares whole sets, so
  // one left out here would be in our listing but not in lspci's. The last entry is the endpoint
  // behind the root port, which Number put on bus 1.
  for (uint32_t Bdf : {machine::PciBdf (0, 0, 0), machine::PciBdf (0, 2, 0), machine::PciBdf (0, 3, 0),
                       machine::PciBdf (0, 0x1F, 0), machine::PciBdf (0, 0x1F, 2), machine::PciBdf (0, 0x1F, 3),
                       machine::PciBdf (1, 0, 0)}) {
    std::vector<uint8_t> Bytes (4096);
    for (uint32_t Reg = 0; Reg < 4096; Reg += 4) {
      uint32_t Value = (uint32_t) Live->Read (Bdf, Reg, 4);
      std::memcpy (&Bytes[Reg], &Value, 4);
    }
    Functions.push_back ({Bdf, Bytes});
  }
  std::string Dump = Serve ("live", Functions);
  // Serve wrote the dump but also placed the bytes in the bridge. They are removed so that the
  // listing below can come only from the live back end.
  Bridges.back ()->Functions.clear ();
  Bridges.back ()->Live = Live;
  ASSERT_EQ (Run (PciCommandHandler, u"pci"), SHELL_SUCCESS);
  std::string Listing = Out;
  EXPECT_NE (Listing.find ("01   00    00 ==> "), std::string::npos) << Listing;
  CompareListing (Listing, HostCommand ("lspci -F " + Dump + " -nmmD"));
  const std::pair<const char16_t *, const char *> Shown[] = {
    {u"pci 0 2 0 -i", "q35-00-02-0"}, {u"pci 0 3 0 -i", "q35-00-03-0"}, {u"pci 1 0 0 -i", "q35-01-00-0"}};
  for (const auto &[Line, Capture] : Shown) {
    SCOPED_TRACE (Capture);
    ASSERT_EQ (Run (PciCommandHandler, Line), SHELL_SUCCESS);
    std::string FromLive = Out;
    std::vector<Captured> Saved = Fixtures ("q35");
    auto It = std::find_if (Saved.begin (), Saved.end (), [&] (const Captured &C) {
      // Turns "01:00.0" into "01-00-0" by replacing the colon at position 2 and the dot at
      // position 5, which gives the fixture's name without its extension.
      return "q35-" + std::string (BdfText (C.Bdf)).replace (2, 1, "-").replace (5, 1, "-") == Capture;
    });
    ASSERT_NE (It, Saved.end ());
    dxe::PciRootBridge &Bridge = *Bridges.back ();
    // The same bridge is switched from the live machine to the stored capture and the command is
    // run again. FromLive was copied before this because the second run replaces Out. Afterwards
    // the stored function is removed and the back end attached again, so the next row starts from
    // the live machine.
    Bridge.Live = nullptr;
    Place (Bridge, It->Bdf, It->Bytes);
    ASSERT_EQ (Run (PciCommandHandler, Line), SHELL_SUCCESS);
    EXPECT_EQ (FromLive, Out);
    Bridge.Functions.clear ();
    Bridge.Live = Live;
  }
}

}  // namespace

namespace {

// A synthetic configuration space: all ones past the header, like a device
// that decodes nothing there.
struct Space {
  // The 4096 bytes start at zero, so a register a test does not set reads as 0. An untouched word
  // at 0x100 is thus a header with ID 0 and version 0, and an untouched next pointer ends its
  // list.
  std::vector<uint8_t> Bytes = std::vector<uint8_t> (4096, 0);
  Space (uint16_t Vendor, uint32_t ClassCode, uint8_t HeaderType = 0) {
    // The class code is split into its three bytes: 0x010601 puts interface 01 at offset 9,
    // subclass 06 at 10 and base class 01 at 11. The device ID is the same for each synthetic
    // function, which is why the expected listings show 1234.
    Put (0, 2, Vendor);
    Put (2, 2, 0x1234);
    Put (9, 1, ClassCode & 0xFF);
    Put (10, 1, (ClassCode >> 8) & 0xFF);
    Put (11, 1, ClassCode >> 16);
    Put (0x0E, 1, HeaderType);
  }
  Space &Put (size_t Offset, size_t Width, uint64_t Value) {
    // Copies the low Width bytes of Value, which gives the little-endian order of configuration
    // space on a little-endian host. Width may be at most 8, and the range must lie within the
    // 4096 bytes since nothing checks it. The returned reference allows chained calls, in which a
    // later Put overrides an earlier one.
    std::memcpy (&Bytes[Offset], &Value, Width);
    return *this;
  }
  // Turns on the capability list and puts a PCI Express capability of
  // PortType at Offset (the list's first entry).
  Space &Express (size_t Offset, unsigned PortType, uint32_t DevCap = 0, uint32_t LinkCap = 0x11) {
    // This replaces the whole status register, so other status bits must be set after this call.
    // The entry's next pointer is not written and stays 0, which ends the list here. PortType goes
    // into bits 7:4 beside version 2, so an upstream port, 5, gives 0x0052, with the slot bit
    // clear. The default link capability 0x11 means speed code 1 and width x1.
    Put (6, 2, 0x0010);
    Put (0x34, 1, Offset);
    Put (Offset, 1, 0x10);
    Put (Offset + 2, 2, 0x0002 | PortType << 4);
    Put (Offset + 4, 4, DevCap);
    Put (Offset + 0x0C, 4, LinkCap);
    return *this;
  }
  // An extended capability header.
  Space &Extended (size_t Offset, uint16_t Id, unsigned Version, size_t Next) {
    // The ID takes bits 15:0, the version bits 19:16 and the next offset bits 31:20. Extended
    // (0x100, 1, 2, 0x148) writes 0x14820001. The rest of the capability is left untouched, so a
    // header can be rewritten without losing its data.
    return Put (Offset, 4, Id | Version << 16 | (uint64_t) Next << 20);
  }
};

size_t Count (const std::string &Text, const std::string &Part) {
  // The search resumes one character after each hit, so overlapping occurrences count as well.
  size_t Found = 0;
  for (size_t At = Text.find (Part); At != std::string::npos; At = Text.find (Part, At + 1)) {
    Found++;
  }
  return Found;
}

TEST_F (Pci, ArgumentErrorsAndMissingBridges) {
  // This has to run before AddBridge, since the error appears only while no bridge is installed.
  // The rows after it need one, so that the arguments are what fails.
  EXPECT_EQ (Run (PciCommandHandler, u"pci"), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "pci: Protocol - PciRootBridgeIo not found.\r\n");
  AddBridge ();
  const Expected Rows[] = {
    {u"pci 0", SHELL_INVALID_PARAMETER, "pci: Too few arguments.\r\n"},
    {u"pci 0 0 0 0 0", SHELL_INVALID_PARAMETER, "pci: Too many arguments.\r\n"},
    {u"pci 100 0", SHELL_INVALID_PARAMETER, "pci: Invalid argument - '100'\r\n"},
    {u"pci 0 20", SHELL_INVALID_PARAMETER, "pci: Invalid argument - '20'\r\n"},
    {u"pci 0 0 8", SHELL_INVALID_PARAMETER, "pci: Invalid argument - '8'\r\n"},
    {u"pci zz 0", SHELL_INVALID_PARAMETER, "pci: Invalid parameter - 'zz'. Must be hexadecimal.\r\n"},
    {u"pci 0 0 -ec xy", SHELL_INVALID_PARAMETER, "pci: Invalid parameter - 'xy'. Must be hexadecimal.\r\n"},
    {u"pci 0 0 -s", SHELL_INVALID_PARAMETER, "pci: Missing argument for flag - '-s'\r\n"},
    {u"pci 0 0 -x", SHELL_INVALID_PARAMETER, "pci: Unknown flag - '-x'\r\n"},
    {u"pci 0 0 -s 1", SHELL_NOT_FOUND, "pci: Cannot find protocol interface for segment 1, bus 0.\r\n"},
  };
  ExpectRows (PciCommandHandler, Rows);
}

TEST_F (Pci, AbsentFunctionDumpsOnesAndReadFailureIsDenied) {
  // The window ends at bus 0x7F, which makes bus 0x80 the first one without a bridge. Bus 0 is
  // inside the window but holds nothing, and that is no error: the command dumps ones and does not
  // go on to the extended space.
  dxe::PciRootBridge &Bridge = AddBridge (0, 0x7F);
  EXPECT_EQ (Run (PciCommandHandler, u"pci 80 0"), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "pci: Cannot find protocol interface for segment 0, bus 80.\r\n");
  EXPECT_EQ (Run (PciCommandHandler, u"pci 0 0"), SHELL_SUCCESS);
  EXPECT_EQ (Out.substr (0, 60), "  PCI Segment 00 Bus 00 Device 00 Func 00 [EFI 0000000000]\r\n");
  EXPECT_NE (Out.find ("  000000F0: FF FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF  *................*"),
             std::string::npos);
  EXPECT_EQ (Out.find ("extended"), std::string::npos);
  Bridge.FailPci = EFI_DEVICE_ERROR;
  EXPECT_EQ (Run (PciCommandHandler, u"pci 0 0"), SHELL_ACCESS_DENIED);
  EXPECT_EQ (Out, "pci: Cannot read configuration data.\r\n");
}

TEST_F (Pci, ListingFollowsMultiFunctionBitAndUnsupportedConfigurationScansAllBuses) {
  dxe::PciRootBridge &Bridge = AddBridge ();
  Place (Bridge, machine::PciBdf (0, 1, 0), Space (0x8086, 0x010601).Bytes);
  Place (Bridge, machine::PciBdf (0, 1, 1), Space (0x8086, 0x020000).Bytes);  // hidden: single function
  // The 0x80 in the header type marks device 2 as multi-function, so function 3 is found although
  // 1 and 2 are absent. Device 1 lacks the bit, and its function 1 must not be listed.
  Place (Bridge, machine::PciBdf (0, 2, 0), Space (0x8086, 0x140000, 0x80).Bytes);
  Place (Bridge, machine::PciBdf (0, 2, 3), Space (0x8086, 0x0F0000).Bytes);
  // No bridge header leads to bus 0x90, so it can only be found by a scan that tries each bus of
  // the window instead of following bridges.
  Place (Bridge, machine::PciBdf (0x90, 0x1F, 0), Space (0x1AF4, 0x0C0330).Bytes);
  EXPECT_EQ (Run (PciCommandHandler, u"pci"), SHELL_SUCCESS);
  const char *Listing =
    "   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n"
    "    00   00   01    00 ==> Mass Storage Controller - Serial ATA controller\r\n"
    "             Vendor 8086 Device 1234 Prog Interface 1\r\n"
    "    00   00   02    00 ==> UNDEFINED - UNDEFINED\r\n"
    "             Vendor 8086 Device 1234 Prog Interface 0\r\n"
    "    00   00   02    03 ==> Satellite Communications Controllers - UNDEFINED\r\n"
    "             Vendor 8086 Device 1234 Prog Interface 0\r\n";
  EXPECT_EQ (Out, std::string (Listing) +
                    "    00   90   1F    00 ==> Serial Bus Controllers - USB\r\n"
                    "             Vendor 1AF4 Device 1234 Prog Interface 30\r\n");
  Bridge.ConfigurationUnsupported = true;
  EXPECT_EQ (Run (PciCommandHandler, u"pci"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("   90   1F    00"), std::string::npos);
  RequestBreak ();
  EXPECT_EQ (Run (PciCommandHandler, u"pci"), SHELL_ABORTED);
}

TEST_F (Pci, ClassNamesAndHeaderFields) {
  dxe::PciRootBridge &Bridge = AddBridge ();
  const struct {
    uint32_t ClassCode;
    const char *Text;
  } Rows[] = {
    {0x010601, "Class: Mass Storage Controller - Serial ATA controller - AHCI\r\n"},
    {0x020000, "Class: Network Controller - Ethernet controller - \r\n"},
    {0x020001, "Class: Network Controller - Ethernet controller - UNDEFINED\r\n"},
    {0x010700, "Class: Mass Storage Controller - Serial Attached SCSI (SAS) controller  - \r\n"},
    {0x0D0110, "Class: Wireless Controllers -  - UWB Radio controller\r\n"},
    {0x010500, "Class: Mass Storage Controller - ATA controller with ADMA interface - UNDEFINED\r\n"},
    {0xFFFF00, "Class: Device does not fit in any defined classes - UNDEFINED - UNDEFINED\r\n"},
  };
  for (const auto &Row : Rows) {
    // 0x0290 sets bits 9, 7 and 4 of the status register: medium DEVSEL timing, fast back-to-back
    // and a capability list. Since each row uses it, the field checks after the loop hold for the
    // text the last row left in Out.
    Place (Bridge, machine::PciBdf (1, 0, 0), Space (0x8086, Row.ClassCode).Put (6, 2, 0x0290).Bytes);
    ASSERT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
    EXPECT_NE (Out.find (Row.Text), std::string::npos) << Row.Text;
  }
  EXPECT_NE (Out.find ("  (04)New Capabilities linked list:   1  (05)66MHz Capable:                  0\r\n"
                       "  (07)Fast Back-to-Back Capable:      1  (08)Master Data Parity Error:       0\r\n"
                       "  (09)DEVSEL timing:             Medium  (11)Signaled Target Abort:          0\r\n"),
             std::string::npos);
  EXPECT_NE (Out.find ("BIST(0F):  Incapable\r\n"), std::string::npos);
  EXPECT_NE (Out.find ("Header Type(0E):    00, Single function, PCI device\r\n"), std::string::npos);
}

TEST_F (Pci, PortTypeGatesTheRegisterDecoding) {
  dxe::PciRootBridge &Bridge = AddBridge ();
  // An endpoint: L0s acceptable latency 4, L1 acceptable latency 6.
  Place (Bridge, machine::PciBdf (1, 0, 0),
         Space (0x8086, 0x010802).Express (0x40, 0, 4u << 6 | 6u << 9 | 1u << 28).Extended (0x100, 0, 0, 0).Bytes);
  ASSERT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("  Endpoint L0s Acceptable Latency(8:6):     Maximum of 1 us\r\n"
                       "  Endpoint L1 Acceptable Latency(11:9):     Maximum of 64 us\r\n"),
             std::string::npos);
  EXPECT_NE (Out.find ("  Function Level Reset Capability(28):      1\r\n"), std::string::npos);
  EXPECT_EQ (Out.find ("Captured Slot Power"), std::string::npos);
  EXPECT_NE (Out.find ("  Link Disable"), 0u);
  EXPECT_EQ (Out.find ("  Link Disable"), std::string::npos);
  // An upstream switch port: captured slot power instead.
  Place (Bridge, machine::PciBdf (1, 0, 0), Space (0x8086, 0x060400, 1).Express (0x40, 5, 0x12u << 18 | 2u << 26).Bytes);
  ASSERT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("  Captured Slot Power Limit Value(25:18):   0x12\r\n"
                       "  Captured Slot Power Limit Scale(27:26):   0.01x\r\n"),
             std::string::npos);
  EXPECT_EQ (Out.find ("Endpoint L0s"), std::string::npos);
  EXPECT_EQ (Out.find ("Function Level Reset"), std::string::npos);
  // A root port without a slot: slot registers shown, not decoded; root decoded.
  Place (Bridge, machine::PciBdf (1, 0, 0), Space (0x8086, 0x060400, 1).Express (0x40, 4).Bytes);
  ASSERT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("Slot Capabilities(14):        00000000\r\nSlot Control(18):"), std::string::npos);
  EXPECT_NE (Out.find ("  PME Requester ID(15:0):"), std::string::npos);
  EXPECT_NE (Out.find ("  Link Disable(4):"), std::string::npos);
}

TEST_F (Pci, ExtendedCapabilitiesDecodeFilterAndEndCleanly) {
  dxe::PciRootBridge &Bridge = AddBridge ();
  uint32_t Bdf = machine::PciBdf (1, 0, 0);
  auto Decode = [&] (const Space &S, const char16_t *Line) {
    Place (Bridge, Bdf, S.Bytes);
    EXPECT_EQ (Run (PciCommandHandler, Line), SHELL_SUCCESS);
    // Returns just the text from the last register line on, so that the searches below cannot be
    // satisfied by the register decoding in front of it.
    return Out.substr (Out.find ("Root Status(20)"));
  };
  // AER, then serial number; the filter decodes only the first.
  Space Two = Space (0x8086, 0x020000).Express (0x40, 0);
  // The number is stored with its low byte first, so the dump expected below shows EF CD AB 89 and
  // so on while the decoded field reads in the usual order.
  Two.Extended (0x100, 1, 2, 0x148).Extended (0x148, 3, 1, 0).Put (0x14C, 8, 0x0123456789ABCDEFull);
  std::string All = Decode (Two, u"pci 1 0 -i");
  EXPECT_NE (All.find ("  Advanced Error Reporting\r\n"), std::string::npos);
  EXPECT_NE (All.find ("  Serial Number\r\n    SerialNumber                    123456789ABCDEF\r\n"
                       "    00000148: 03 00 01 00 EF CD AB 89-67 45 23 01              *........gE#.*\r\n"),
             std::string::npos);
  std::string Filtered = Decode (Two, u"pci 1 0 -i -ec 1");
  EXPECT_NE (Filtered.find ("  Advanced Error Reporting\r\n"), std::string::npos);
  EXPECT_EQ (Filtered.find ("Serial Number"), std::string::npos);

  // ACS egress control vectors: size 0 means 256 bits, 32 bytes.
  Space Acs = Space (0x8086, 0x060400, 1).Express (0x40, 4);
  // Bit 5 of 0x0020 announces the egress control vector and bits 15:8 hold its size in bits. With
  // 32 vector bytes behind the 8 bytes of header and registers the capability ends at 0x127, so
  // the row at 0x120 is half full and none follows at 0x130.
  Acs.Extended (0x100, 0x0D, 1, 0).Put (0x104, 2, 0x0020);
  std::string Wide = Decode (Acs, u"pci 1 0 -i");
  EXPECT_EQ (Count (Wide, "EgressControlVectorByte["), 32u);
  EXPECT_NE (Wide.find ("\r\n    00000120: 00 00 00 00 00 00 00 00-    "), std::string::npos);
  EXPECT_NE (Wide.find ("    EgressControlVectorByte[20]     00\r\n"), std::string::npos);
  EXPECT_EQ (Wide.find ("\r\n    00000130:"), std::string::npos);
  // The size is now 0x10 bits, two bytes, so the dump stops after ten bytes.
  Acs.Put (0x104, 2, 0x1020);
  std::string Narrow = Decode (Acs, u"pci 1 0 -i");
  EXPECT_EQ (Count (Narrow, "EgressControlVectorByte["), 2u);
  EXPECT_NE (Narrow.find ("    00000100: 0D 00 01 00 20 10 00 00-00 00  "), std::string::npos);

  // A loop back to the first header, a pointer past the space and a header
  // of version 0 each end the walk; every capability is shown once.
  Space Loop = Space (0x8086, 0x020000).Express (0x40, 0);
  Loop.Extended (0x100, 0x18, 1, 0x140).Extended (0x140, 0x0E, 1, 0x100);
  std::string Looped = Decode (Loop, u"pci 1 0 -i");
  EXPECT_EQ (Count (Looped, "  Latency Tolerance Reporting\r\n"), 1u);
  EXPECT_EQ (Count (Looped, "  ARI\r\n"), 1u);
  // A four-byte header does not fit at 0xFFF. Only the header at 0x140 is rewritten, so the walk
  // still reaches ARI and shows it before meeting the bad pointer.
  Loop.Extended (0x140, 0x0E, 1, 0xFFF);
  EXPECT_EQ (Count (Decode (Loop, u"pci 1 0 -i"), "  ARI\r\n"), 1u);
  Loop.Extended (0x140, 0x0E, 0, 0);
  EXPECT_EQ (Decode (Loop, u"pci 1 0 -i").find ("  ARI"), std::string::npos);

  // Lengths from the device are cut at the end of the space: a vendor
  // capability claiming 0xFFF bytes near the end, a TPH table past it.
  Space Long = Space (0x8086, 0x020000).Express (0x40, 0);
  // Bits 31:20 of the vendor header claim 0xFFF bytes, and from 0x100 that would run to 0x10FE.
  // The last dump row must be 0xFF0. The second capability starts its table at 0xF8C, where 0x74
  // bytes are left, far fewer than the largest table size set in bits 26:16 asks for.
  Long.Extended (0x100, 0x0B, 1, 0xF80).Put (0x104, 4, 0xFFF00000).Extended (0xF80, 0x17, 1, 0);
  Long.Put (0xF84, 4, 0x07FF0000);
  std::string Cut = Decode (Long, u"pci 1 0 -i");
  EXPECT_NE (Cut.find ("    VendorSpecificHeader           FFF00000\r\n"), std::string::npos);
  EXPECT_NE (Cut.find ("\r\n    00000FF0: "), std::string::npos);
  EXPECT_EQ (Cut.find ("\r\n    00001000:"), std::string::npos);
  EXPECT_NE (Cut.find ("    TphTable (optional):\r\n        00000F8C: "), std::string::npos);
  EXPECT_EQ (Cut.find ("00001000:"), std::string::npos);
  EXPECT_EQ (Cut.find ("\r\nUnknown"), std::string::npos);

  // An ID without a decoder.
  Space Ats = Space (0x8086, 0x020000).Express (0x40, 0);
  Ats.Extended (0x100, 0x0F, 1, 0);
  EXPECT_NE (Decode (Ats, u"pci 1 0 -i").find ("Unknown PCIe extended capability ID (000Fh).  No interpretation "
                                               "available.\r\n"),
             std::string::npos);
}

TEST_F (Pci, CapabilityListsThatLoopOrLeaveTheHeaderEnd) {
  dxe::PciRootBridge &Bridge = AddBridge ();
  uint32_t Bdf = machine::PciBdf (1, 0, 0);
  // 0x40 -> 0x50 -> 0x40 without a PCI Express entry.
  Space Loop (0x8086, 0x020000);
  // Each word holds the ID in its low byte and the next pointer in its high byte: 0x5005 is ID 05
  // leading to 0x50, and 0x4011 is ID 11 leading back to 0x40. That Run returns at all is the main
  // check here.
  Loop.Put (6, 2, 0x10).Put (0x34, 1, 0x40).Put (0x40, 2, 0x5005).Put (0x50, 2, 0x4011);
  Place (Bridge, Bdf, Loop.Bytes);
  EXPECT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
  EXPECT_EQ (Out.find ("Start dumping"), std::string::npos);
  // A pointer into the header or off a dword, and no capability-list bit.
  for (uint8_t Pointer : {0x10, 0x41}) {
    Place (Bridge, Bdf, Space (0x8086, 0x020000).Express (0x40, 0).Put (0x34, 1, Pointer).Bytes);
    EXPECT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
    EXPECT_EQ (Out.find ("Start dumping"), std::string::npos);
  }
  Place (Bridge, Bdf, Space (0x8086, 0x020000).Express (0x40, 0).Put (6, 2, 0).Bytes);
  EXPECT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
  EXPECT_EQ (Out.find ("Start dumping"), std::string::npos);
  // The capability in the last dword: its registers run on into the
  // extended space, as configuration space does.
  Place (Bridge, Bdf, Space (0x8086, 0x020000).Express (0xFC, 0).Put (0x100, 4, 0x11223344).Bytes);
  EXPECT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("Start dumping PCIex extended configuration space (0x100 - 0xFFF).\r\n\r\n"
                       "  00000100: 44 33 22 11 "),
             std::string::npos);
  EXPECT_NE (Out.find ("Device Capabilities( 4):      11223344\r\n"), std::string::npos);
  // A break before the extended dump skips both it and the decoding.
  Place (Bridge, Bdf, Space (0x8086, 0x020000).Express (0x40, 0).Bytes);
  // The break does not make the command fail: it still succeeds and shows the header fields, which
  // are printed before the point where it stops.
  RequestBreak ();
  EXPECT_EQ (Run (PciCommandHandler, u"pci 1 0 -i"), SHELL_SUCCESS);
  EXPECT_EQ (Out.find ("Start dumping"), std::string::npos);
  EXPECT_EQ (Out.find ("Pci Express device"), std::string::npos);
  EXPECT_NE (Out.find ("Class: Network Controller"), std::string::npos);
}

// Capabilities QEMU does not emulate, in one synthetic endpoint, decoded
// by both.
TEST_F (Pci, SyntheticExtendedCapabilitiesDecodeAsLspciReadsThem) {
  // The link capability 0x41 is speed code 1 with width x4. The width matters below: the
  // equalization dump is expected to show 8 bytes, two for each of the four lanes.
  Space S = Space (0x8086, 0x020000).Express (0x40, 0, 0, 0x41);
  // The capabilities lie end to end, each offset being the previous one plus its length: 0x100 +
  // 0x24 is 0x124. Lengthening one means moving those behind it and the register offsets written
  // below. The loop after the table links each header to the next and ends the list with 0.
  const struct {
    uint16_t Offset, Id, Length;
  } Caps[] = {{0x100, 0x02, 0x24}, {0x124, 0x18, 0x08}, {0x12C, 0x19, 0x14}, {0x140, 0x04, 0x10},
              {0x150, 0x15, 0x10}, {0x160, 0x16, 0x14}, {0x174, 0x17, 0x10}, {0x184, 0x12, 0x30},
              {0x1B4, 0x0E, 0x08}, {0x1BC, 0x0B, 0x10}, {0x1CC, 0x05, 0x14}, {0x1E0, 0x06, 0x0C},
              {0x1EC, 0x07, 0x08}, {0x1F4, 0x0A, 0x14}, {0x208, 0x08, 0x1C}};
  for (size_t Index = 0; Index < std::size (Caps); Index++) {
    S.Extended (Caps[Index].Offset, Caps[Index].Id, 1, Index + 1 < std::size (Caps) ? Caps[Index + 1].Offset : 0);
  }
  S.Put (0x104, 4, 1);                      // one extended virtual channel
  S.Put (0x1C0, 4, 0x01011234);             // vendor capability of 0x10 bytes
  S.Put (0x1D0, 4, 0x0100);                 // one link entry
  S.Put (0x158, 4, 0x20);                   // one resizable BAR
  // The field holds the highest substate number, so 1 means substates 0 and 1 and two allocation
  // entries are expected in the output.
  S.Put (0x164, 4, 1);                      // two power allocation substates
  S.Put (0x178, 4, 0x00020000);             // a steering-tag table of two entries
  std::string Dump = Serve ("synthetic", {{machine::PciBdf (1, 0, 0), S.Bytes}});
  // The function and bytes must be those just served, since the header type is checked against
  // them. The checks below read the text this call left in Out and cover tables and repeated
  // items, which the comparison of titles does not look into.
  CompareFunction (Dump, {machine::PciBdf (1, 0, 0), S.Bytes});
  EXPECT_NE (Out.find ("  Virtual Channel Capability Extended Item[1]\r\n"), std::string::npos);
  EXPECT_EQ (Count (Out, "    DpaPowerAllocationArray["), 2u);
  EXPECT_NE (Out.find ("    TphTable (optional):\r\n        00000180: 00 00 00 00  "), std::string::npos);
  EXPECT_NE (Out.find ("    EqualizationControl:\r\n        00000138: 00 00 00 00 00 00 00 00-  "),
             std::string::npos);
  EXPECT_NE (Out.find ("    LinkEntry[1]                   00000000\r\n"), std::string::npos);
}

}  // namespace
