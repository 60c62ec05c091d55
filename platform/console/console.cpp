// The console's protocol members: text output on the cell grid, and text
// input and input-ex over a queue of keys fed by the key script or the
// terminal.
#include "platform/console/console.h"

#include "platform/machine/machine.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

// Used by the constructor and by OutReset, so a reset console has the same colours as a new one.
constexpr uint8_t kDefaultAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK;

// The caller names the device record its protocol sits in. The cast is unchecked, so a wrong
// Device still compiles and reads Owner from the wrong place.
template <typename Device, typename Protocol>
Console &Of (Protocol *This) {
  // The interface is the first member of its device record.
  return *reinterpret_cast<Device *> (This)->Owner;
}

Console &OfOutput (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return Of<Console::OutputDevice> (This);
}

// The longest result is "0x", sixteen digits and the terminator, 19 characters, so 24 are enough
// for a 64-bit value.
std::string Hex (UINTN Value) {
  char Text[24];
  std::snprintf (Text, sizeof Text, "0x%llX", static_cast<unsigned long long> (Value));
  return Text;
}

// The attribute is set before the mode because SetModeNumber clears the grid with the current
// attribute. In the other order the blank cells would keep the old colours.
EFI_STATUS EFIAPI OutReset (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  Console &C = OfOutput (This);
  C.OutputLog.push_back ("Reset");
  C.Output.Mode.Attribute = kDefaultAttribute;
  return C.SetModeNumber (0);
}

EFI_STATUS EFIAPI OutString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return OfOutput (This).Write (String);
}

// The grid holds one 16-bit unit per cell, so a character that needs a surrogate pair (0xD800 to
// 0xDFFF) cannot be shown. Every other unit passes, with no look at whether a terminal font has
// it.
EFI_STATUS EFIAPI OutTestString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (; *String != 0; ++String) {
    if (*String >= 0xD800 && *String <= 0xDFFF) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutQueryMode (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  Console &C = OfOutput (This);
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= C.Modes.size ()) {
    return EFI_UNSUPPORTED;
  }
  *Columns = C.Modes[ModeNumber].Columns;
  *Rows = C.Modes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetMode (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  Console &C = OfOutput (This);
  C.OutputLog.push_back ("SetMode " + std::to_string (ModeNumber));
  return C.SetModeNumber (ModeNumber);
}

// The call is logged even when it is refused. An accepted value colours only what is written or
// cleared afterwards; cells already on the grid keep their own attribute.
EFI_STATUS EFIAPI OutSetAttribute (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  Console &C = OfOutput (This);
  C.OutputLog.push_back ("SetAttribute " + Hex (Attribute));
  // Only bits 0 to 6 may be set. For example 0x1F passes, while 0x80 gives 0xFF here and is
  // refused, leaving the old attribute in force.
  if ((Attribute | 0x7F) != 0x7F) {
    return EFI_UNSUPPORTED;
  }
  C.Output.Mode.Attribute = static_cast<INT32> (Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutClearScreen (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Console &C = OfOutput (This);
  C.OutputLog.push_back ("ClearScreen");
  C.Clear ();
  C.Changed ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetCursorPosition (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  Console &C = OfOutput (This);
  C.OutputLog.push_back ("SetCursorPosition " + std::to_string (Column) + "," + std::to_string (Row));
  const Mode &M = C.Modes[C.Output.Mode.Mode];
  // Positions count from zero, so an 80 by 25 mode takes columns 0 to 79 and rows 0 to 24. Put
  // indexes the grid with the stored position unchecked, so nothing outside the grid may get past
  // this test.
  if (Column >= static_cast<UINTN> (M.Columns) || Row >= static_cast<UINTN> (M.Rows)) {
    return EFI_UNSUPPORTED;
  }
  C.Output.Mode.CursorColumn = static_cast<INT32> (Column);
  C.Output.Mode.CursorRow = static_cast<INT32> (Row);
  C.Changed ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutEnableCursor (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  Console &C = OfOutput (This);
  C.OutputLog.push_back (Visible ? "EnableCursor 1" : "EnableCursor 0");
  C.Output.Mode.CursorVisible = Visible ? TRUE : FALSE;
  C.Changed ();
  return EFI_SUCCESS;
}

// Both input protocols read the one queue in Console, so a reset through either drops the keys
// waiting for both. Key script bytes not yet decoded are kept and still arrive later.
EFI_STATUS EFIAPI InReset (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  Of<Console::InputDevice> (This).Keys.clear ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InReadKey (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Console &C = Of<Console::InputDevice> (This);
  EFI_KEY_DATA Data;
  // A key that is only a change of shift state has nothing to report here.
  do {
    // TakeKey removes the key it returns, so a skipped shift-only key is lost to InExReadKey too.
    // The loop ends with the first key that has a scan code or a character, or when the queue runs
    // dry.
    if (!C.TakeKey (Data)) {
      return EFI_NOT_READY;
    }
  } while (Data.Key.ScanCode == SCAN_NULL && Data.Key.UnicodeChar == 0);
  *Key = Data.Key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InExReset (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  Of<Console::InputExDevice> (This).Keys.clear ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InExReadKey (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Console &C = Of<Console::InputExDevice> (This);
  return C.TakeKey (*KeyData) ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS EFIAPI InExSetState (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *State) {
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((*State & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  Of<Console::InputExDevice> (This).Toggle = *State;
  return EFI_SUCCESS;
}

// Registering the same key, states and function again returns the existing handle, so a function
// is not called twice for one key. The states must be equal here; a zero state acts as a wildcard
// only when Deliver matches keys. The handle is the address of the heap-allocated Notify, which
// stays put when the vector of pointers grows.
EFI_STATUS EFIAPI InExRegisterNotify (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                      EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle) {
  if (KeyData == nullptr || Function == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Console &C = Of<Console::InputExDevice> (This);
  for (auto &N : C.Notifies) {
    if (N->Function == Function && std::memcmp (&N->Key.Key, &KeyData->Key, sizeof (EFI_INPUT_KEY)) == 0 &&
        N->Key.KeyState.KeyShiftState == KeyData->KeyState.KeyShiftState &&
        N->Key.KeyState.KeyToggleState == KeyData->KeyState.KeyToggleState) {
      *Handle = N.get ();
      return EFI_SUCCESS;
    }
  }
  C.Notifies.push_back (std::make_unique<Console::Notify> (Console::Notify{*KeyData, Function}));
  *Handle = C.Notifies.back ().get ();
  return EFI_SUCCESS;
}

// The handle is only compared with the registered addresses, never followed, so an unknown or
// already removed one just yields EFI_INVALID_PARAMETER. Erasing the entry frees the Notify, and
// the handle is dead from then on.
EFI_STATUS EFIAPI InExUnregisterNotify (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *Handle) {
  Console &C = Of<Console::InputExDevice> (This);
  for (auto It = C.Notifies.begin (); It != C.Notifies.end (); ++It) {
    if (It->get () == Handle) {
      C.Notifies.erase (It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// Wait-type notify of WaitForKey and WaitForKeyEx: signals once a key waits.
VOID EFIAPI KeyWaitNotify (EFI_EVENT Event, VOID *Context) {
  Console &C = *static_cast<Console *> (Context);
  C.Poll ();
  dxe::Firmware &Fw = dxe::Current ();
  if (!C.Keys.empty ()) {
    Fw.BootServices.SignalEvent (Event);
    return;
  }
  // A program that polls for keys (CheckEvent in a loop) after the key
  // script is used up, and shows nothing new, waits for a key that cannot
  // come: the same end as a blocking wait that nothing can end.
  if (C.ScriptUsedUp ()) {
    // The first idle poll starts the clock. Both limits must be reached: the count alone would
    // trip on a fast loop within moments, the time alone on a program that polls rarely. Deliver
    // and a non-empty Write set the count back to zero, which also restarts the clock.
    if (C.IdlePolls++ == 0) {
      C.IdleSinceNs = Fw.NowNs;
    }
    if (C.IdlePolls >= C.IdlePollLimit && Fw.NowNs - C.IdleSinceNs >= C.IdleTimeNs) {
      // Cleared first, so that if Stuck comes back, the idle stretch is measured anew instead of
      // tripping on the next poll.
      C.IdlePolls = 0;
      Fw.Stuck ("polling for keys after the key script was used up, with nothing new shown");
    }
  }
}

// Kept at file scope because exit and signal handlers get no context pointer. Hence one terminal
// per process: a second UseTerminal overwrites what the first one saved.
termios gSavedTerminal;
int gSavedTerminalFd = -1;
int gSavedOutputFd = -1;
volatile sig_atomic_t gTerminalRestored = 0;

// Puts the terminal back as it was found: its settings, the colours, the
// cursor shown.  Safe in a signal handler, and done once.
void RestoreTerminal () {
  if (gSavedTerminalFd < 0 || gTerminalRestored) {
    return;
  }
  // Set before the work, so that a signal arriving in the middle, or the exit handler running
  // after a signal handler, does not restore a second time.
  gTerminalRestored = 1;
  tcsetattr (gSavedTerminalFd, TCSANOW, &gSavedTerminal);
  const char Reset[] = "\x1B[0m\x1B[?25h\r\n";
  ssize_t Ignored = write (gSavedOutputFd, Reset, sizeof Reset - 1);
  (void) Ignored;  // nothing left to report to at exit
}

// The signals that end the process: the terminal is put back, then the
// signal does what it would have done.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE};

// With the default action back in place, the raised signal ends the process as that signal would,
// so a parent sees the true cause of death and not an ordinary exit.
void EndingSignal (int Number) {
  RestoreTerminal ();
  signal (Number, SIG_DFL);
  raise (Number);
}

void EndingSignalsCatch () {
  for (int Number : kEndingSignals) {
    // The first sigaction call only reads the present action, which has to be known before it is
    // replaced.
    struct sigaction Old{};
    sigaction (Number, nullptr, &Old);
    // A signal someone chose to ignore stays ignored.
    if (Old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction Action{};
    Action.sa_handler = EndingSignal;
    sigemptyset (&Action.sa_mask);
    Action.sa_flags = SA_RESETHAND;
    sigaction (Number, &Action, nullptr);
  }
}

}  // namespace

// Fills the protocol tables and points each device record's Owner back at this object, which is
// how the static members find their console. The object must therefore stay at one address while
// the protocols are in use.
Console::Console (std::vector<Mode> List) : Modes (std::move (List)) {
  Output.Protocol = {OutReset,       OutString,       OutTestString,        OutQueryMode,   OutSetMode,
                     OutSetAttribute, OutClearScreen, OutSetCursorPosition, OutEnableCursor, &Output.Mode};
  Output.Mode.MaxMode = static_cast<INT32> (Modes.size ());
  Output.Mode.Attribute = kDefaultAttribute;
  Output.Mode.CursorVisible = TRUE;
  Output.Owner = this;
  Input.Protocol.Reset = InReset;
  Input.Protocol.ReadKeyStroke = InReadKey;
  Input.Owner = this;
  InputEx.Protocol.Reset = InExReset;
  InputEx.Protocol.ReadKeyStrokeEx = InExReadKey;
  InputEx.Protocol.SetState = InExSetState;
  InputEx.Protocol.RegisterKeyNotify = InExRegisterNotify;
  InputEx.Protocol.UnregisterKeyNotify = InExUnregisterNotify;
  InputEx.Owner = this;
  // Comes last because it allocates the grid and clears it with the attribute set above. The list
  // needs at least one mode, or the call fails and the grid stays empty.
  SetModeNumber (0);
}

Console::~Console () = default;

// Puts all three protocols on one handle and makes it the console in, console out and standard
// error of the system table, so error text lands on the same grid as normal output. The wait
// events, the table and the input hooks all hold pointers into this object, so it must outlive the
// firmware's use of them.
void Console::Install (dxe::Firmware &Fw) {
  EFI_BOOT_SERVICES &Bs = Fw.BootServices;
  Bs.CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyWaitNotify, this, &Input.Protocol.WaitForKey);
  Bs.CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyWaitNotify, this, &InputEx.Protocol.WaitForKeyEx);
  EFI_HANDLE Handle = nullptr;
  Bs.InstallMultipleProtocolInterfaces (&Handle, &gEfiSimpleTextOutProtocolGuid, &Output.Protocol,
                                        &gEfiSimpleTextInProtocolGuid, &Input.Protocol,
                                        &gEfiSimpleTextInputExProtocolGuid, &InputEx.Protocol, nullptr);
  Fw.SystemTable.ConsoleInHandle = Handle;
  Fw.SystemTable.ConIn = &Input.Protocol;
  Fw.SystemTable.ConsoleOutHandle = Handle;
  Fw.SystemTable.ConOut = &Output.Protocol;
  Fw.SystemTable.StandardErrorHandle = Handle;
  Fw.SystemTable.StdErr = &Output.Protocol;
  // The table's fields have just changed, so its checksum has to be computed again after the last
  // assignment.
  Fw.UpdateTableCrcs ();
  Fw.Inputs.push_back ({[this] { Poll (); }, [this] (uint64_t Timeout) { return WaitForInput (Timeout); }});
}

// An unknown number changes nothing. A valid one, even the current mode, rebuilds the grid, which
// loses its text and homes the cursor.
EFI_STATUS Console::SetModeNumber (UINTN Number) {
  if (Number >= Modes.size ()) {
    return EFI_UNSUPPORTED;
  }
  Output.Mode.Mode = static_cast<INT32> (Number);
  Cells.assign (Modes[Number].Rows, std::vector<Cell> (Modes[Number].Columns));
  Clear ();
  Changed ();
  return EFI_SUCCESS;
}

void Console::Clear () {
  for (auto &Line : Cells) {
    for (Cell &C : Line) {
      C = Cell{u' ', static_cast<uint8_t> (Output.Mode.Attribute)};
    }
  }
  Dirty.assign (Cells.size (), true);
  Output.Mode.CursorColumn = 0;
  Output.Mode.CursorRow = 0;
}

// Drops the top line and adds a blank one in the current attribute. Every row now shows different
// text, so all are marked dirty. The cursor is left alone, which keeps it on the bottom row when
// NextLine calls this.
void Console::Scroll () {
  Cells.erase (Cells.begin ());
  Cells.push_back (std::vector<Cell> (Modes[Output.Mode.Mode].Columns,
                                      Cell{u' ', static_cast<uint8_t> (Output.Mode.Attribute)}));
  Dirty.assign (Cells.size (), true);
}

// A line feed keeps the column, so text needs "\r\n" to start at the left. A backspace only moves
// the cursor: it erases nothing and stops at column 0.
void Console::Put (char16_t C) {
  SIMPLE_TEXT_OUTPUT_MODE &M = Output.Mode;
  const int Columns = Modes[M.Mode].Columns, Rows = Modes[M.Mode].Rows;
  auto NextLine = [&] {
    if (M.CursorRow + 1 >= Rows) {
      Scroll ();
    } else {
      ++M.CursorRow;
    }
  };
  switch (C) {
    case CHAR_CARRIAGE_RETURN:
      M.CursorColumn = 0;
      return;
    case CHAR_LINEFEED:
      NextLine ();
      return;
    case CHAR_BACKSPACE:
      if (M.CursorColumn > 0) {
        --M.CursorColumn;
      }
      return;
    case 0xFFF0:  // narrow and wide markers of the glyph stream
    case 0xFFF1:
      return;
    default:
      break;
  }
  Cells[M.CursorRow][M.CursorColumn] = Cell{C, static_cast<uint8_t> (M.Attribute)};
  Dirty[M.CursorRow] = true;
  // Writing the last column moves on to the start of the next line.
  if (++M.CursorColumn >= Columns) {
    M.CursorColumn = 0;
    NextLine ();
  }
}

// An injected status is returned before anything is recorded or drawn. Otherwise the transcript
// and the sink get the raw text, control characters included, and the renderer is called once for
// the whole string.
EFI_STATUS Console::Write (const CHAR16 *Text) {
  if (InjectOutputStatus != EFI_SUCCESS) {
    return InjectOutputStatus;
  }
  const CHAR16 *Start = Text;
  for (; *Text != 0; ++Text) {
    Transcript.push_back (*Text);
    Put (*Text);
  }
  if (TextSink) {
    TextSink (std::u16string (Start, Text));
  }
  if (Text != Start) {
    IdlePolls = 0;
  }
  Changed ();
  return EFI_SUCCESS;
}

// The dirty flags are cleared even with no renderer attached, so a renderer attached later cannot
// rely on them; UseTerminal marks every row for that reason.
void Console::Changed () {
  if (Out) {
    Out->Show (Cells, Output.Mode.CursorColumn, Output.Mode.CursorRow, Output.Mode.CursorVisible, Dirty);
  }
  Dirty.assign (Cells.size (), false);
}

// Encodes each cell as UTF-8 in one, two or three bytes. For example 0x2500 becomes E2 94 80.
std::string Console::Row (int Index) const {
  std::string Out;
  for (const Cell &C : Cells[Index]) {
    char16_t Ch = C.Char;
    if (Ch < 0x80) {
      Out.push_back (static_cast<char> (Ch));
    } else if (Ch < 0x800) {
      Out.push_back (static_cast<char> (0xC0 | (Ch >> 6)));
      Out.push_back (static_cast<char> (0x80 | (Ch & 0x3F)));
    } else {
      Out.push_back (static_cast<char> (0xE0 | (Ch >> 12)));
      Out.push_back (static_cast<char> (0x80 | ((Ch >> 6) & 0x3F)));
      Out.push_back (static_cast<char> (0x80 | (Ch & 0x3F)));
    }
  }
  // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole row is erased
  // and an empty string results.
  Out.erase (Out.find_last_not_of (' ') + 1);
  return Out;
}

std::string Console::Screen () const {
  std::string Out;
  for (size_t Index = 0; Index < Cells.size (); ++Index) {
    Out += Row (static_cast<int> (Index)) + "\n";
  }
  return Out;
}

void Console::InjectKey (const EFI_KEY_DATA &Key) {
  Deliver (Key);
}

void Console::InjectBytes (const std::string &Bytes) {
  for (const EFI_KEY_DATA &Key : Decoder.Feed (Bytes)) {
    Deliver (Key);
  }
  // Flushes what the decoder still holds, so bytes ending in a lone escape give their key now and
  // do not merge with later input.
  for (const EFI_KEY_DATA &Key : Decoder.Finish ()) {
    Deliver (Key);
  }
}

// Replaces the script and starts at its beginning; keys already queued stay. An empty script still
// counts as one, so ScriptUsedUp can be true at once.
void Console::SetKeyScript (const std::string &Bytes) {
  Script = Bytes;
  ScriptAt = 0;
  HaveScript = true;
}

// With a terminal attached this is never true, since a person may still type. A half-decoded
// sequence or an untaken key also counts as input to come.
bool Console::ScriptUsedUp () const {
  return HaveScript && TerminalIn < 0 && ScriptAt >= Script.size () && !Decoder.Pending () && Keys.empty ();
}

void Console::Deliver (const EFI_KEY_DATA &Key) {
  IdlePolls = 0;
  Keys.push_back (Key);
  // Registered notifies see a key that matches their character and scan
  // code, and their shift and toggle state where they gave one.
  for (size_t Index = 0; Index < Notifies.size (); ++Index) {
    const EFI_KEY_DATA &Want = Notifies[Index]->Key;
    if (Want.Key.ScanCode != Key.Key.ScanCode || Want.Key.UnicodeChar != Key.Key.UnicodeChar) {
      continue;
    }
    if (Want.KeyState.KeyShiftState != 0 && Want.KeyState.KeyShiftState != Key.KeyState.KeyShiftState) {
      continue;
    }
    if (Want.KeyState.KeyToggleState != 0 && Want.KeyState.KeyToggleState != Key.KeyState.KeyToggleState) {
      continue;
    }
    // Each function gets its own copy, since it takes a non-const pointer and could alter what the
    // next one sees. The key was queued before this loop, so a notified key can still be read as
    // well.
    EFI_KEY_DATA Copy = Key;
    Notifies[Index]->Function (&Copy);
  }
}

bool Console::TakeKey (EFI_KEY_DATA &Key) {
  Poll ();
  if (Keys.empty ()) {
    return false;
  }
  Key = Keys.front ();
  Keys.pop_front ();
  return true;
}

void Console::Poll () {
  // The script hands out one key at a time, when the last was taken, so a
  // key notify fires when the program could have seen the key typed.
  if (HaveScript && Keys.empty ()) {
    // Feeds one byte at a time until the decoder yields a key. A three-byte escape sequence takes
    // three rounds and then stops the loop, leaving the rest of the script for a later call. Once
    // the bytes run out, Finish settles what is pending.
    while (ScriptAt < Script.size () || Decoder.Pending ()) {
      std::vector<EFI_KEY_DATA> Got = ScriptAt < Script.size () ? Decoder.Feed (Script.substr (ScriptAt++, 1))
                                                                 : Decoder.Finish ();
      if (!Got.empty ()) {
        for (const EFI_KEY_DATA &Key : Got) {
          Deliver (Key);
        }
        break;
      }
    }
  }
  if (TerminalIn >= 0) {
    char Buffer[256];
    for (;;) {
      pollfd P{TerminalIn, POLLIN, 0};
      if (::poll (&P, 1, 0) <= 0) {
        break;
      }
      ssize_t Count = read (TerminalIn, Buffer, sizeof Buffer);
      if (Count <= 0) {
        break;
      }
      if (OnHostQuit && std::memchr (Buffer, 0x1D, static_cast<size_t> (Count)) != nullptr) {
        OnHostQuit ();
      }
      for (const EFI_KEY_DATA &Key : Decoder.Feed (std::string (Buffer, static_cast<size_t> (Count)))) {
        Deliver (Key);
      }
    }
    // A lone escape that nothing followed at once is the Escape key.
    if (Decoder.Pending ()) {
      // Waits up to 30 ms for the rest of a sequence. If more bytes arrive, they are left unread
      // and the next Poll joins them to the pending part.
      pollfd P{TerminalIn, POLLIN, 0};
      if (::poll (&P, 1, 30) == 0) {
        for (const EFI_KEY_DATA &Key : Decoder.Finish ()) {
          Deliver (Key);
        }
      }
    }
  }
}

// True means the caller should poll again, not that a key is there: with a terminal it is returned
// after a timeout as well. False means that neither script nor terminal can supply anything more.
bool Console::WaitForInput (uint64_t TimeoutNs) {
  if (!Keys.empty () || (HaveScript && (ScriptAt < Script.size () || Decoder.Pending ()))) {
    return true;
  }
  if (TerminalIn >= 0) {
    // UINT64_MAX becomes -1, which blocks without limit. Other times are cut to whole milliseconds
    // and capped at one second: 2,500,000 ns gives 2, and five seconds give 1000.
    int Ms = TimeoutNs == UINT64_MAX ? -1 : static_cast<int> (std::min<uint64_t> (TimeoutNs / 1000000, 1000));
    pollfd P{TerminalIn, POLLIN, 0};
    ::poll (&P, 1, Ms);
    return true;
  }
  return false;
}

// Takes the window's size as the text mode, reusing a listed mode of that size or appending one,
// so existing mode numbers keep their meaning. If the size cannot be read or is zero, the current
// mode stays.
void Console::PaneModeUse (int Fd) {
  winsize Size{};
  if (ioctl (Fd, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0 || Size.ws_row == 0) {
    return;
  }
  Mode Pane{Size.ws_col, Size.ws_row};
  size_t Number = 0;
  while (Number < Modes.size () && (Modes[Number].Columns != Pane.Columns || Modes[Number].Rows != Pane.Rows)) {
    ++Number;
  }
  if (Number == Modes.size ()) {
    Modes.push_back (Pane);
    Output.Mode.MaxMode = static_cast<INT32> (Modes.size ());
  }
  SetModeNumber (Number);
}

bool Console::UseTerminal (int InputFd, int OutputFd, std::string &Error) {
  if (!isatty (InputFd)) {
    Error = "standard input is not a terminal";
    return false;
  }
  termios Raw;
  if (tcgetattr (InputFd, &Raw) != 0) {
    Error = "cannot read the terminal's settings";
    return false;
  }
  // The settings are saved before the handlers are hooked up and before Raw is changed, so a
  // restore at any later point has the original values to put back.
  gSavedTerminal = Raw;
  gSavedTerminalFd = InputFd;
  gSavedOutputFd = OutputFd;
  gTerminalRestored = 0;
  // Every way out puts the terminal back: a return from main or exit (),
  // an ending signal, and the machine's immediate exits.
  std::atexit (RestoreTerminal);
  EndingSignalsCatch ();
  machine::BeforeHardExit = RestoreTerminal;
  // Control keys (Ctrl-C, Ctrl-S) arrive as characters, not signals or flow
  // control.
  Raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  Raw.c_iflag &= ~(IXON | ICRNL | INLCR | BRKINT | ISTRIP);
  Raw.c_cflag |= CS8;
  // With both values zero, read returns at once with whatever is there, possibly nothing, so Poll
  // cannot hang on it.
  Raw.c_cc[VMIN] = 0;
  Raw.c_cc[VTIME] = 0;
  if (tcsetattr (InputFd, TCSANOW, &Raw) != 0) {
    Error = "cannot put the terminal into raw mode";
    return false;
  }
  TerminalIn = InputFd;
  PaneModeUse (OutputFd);
  Out = std::make_unique<TerminalRenderer> (OutputFd);
  const char Clear[] = "\x1B[2J";
  ssize_t Ignored = write (OutputFd, Clear, sizeof Clear - 1);
  (void) Ignored;  // a terminal that takes no output shows nothing either way
  // PaneModeUse ran before the renderer existed, and its Changed call cleared the flags without
  // drawing. Marking every row makes this first Show paint the whole screen.
  Dirty.assign (Cells.size (), true);
  Changed ();
  return true;
}

}  // namespace console
