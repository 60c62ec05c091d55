// The emulated machine's console: text output as a grid of cells
// (character and attribute) with UEFI wrapping and scrolling, text input
// and input-ex from a key source, and the sinks that show it: the cell grid
// and transcript tests read, and a terminal renderer for interactive runs.
//
// Keys come as the bytes a terminal sends (escape sequences for the special
// keys); a key script file is such bytes too.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/simple_text_in_ex.h"
#include "protocol/simple_text_out.h"

namespace console {

struct Cell {
  char16_t Char = u' ';
  uint8_t Attribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK;
};

struct Mode {
  int Columns;
  int Rows;
};

// Turns the bytes a terminal sends into key records.  Feed bytes as they
// come; Finish () settles a trailing escape as the Escape key.
class KeyDecoder {
 public:
  std::vector<EFI_KEY_DATA> Feed (const std::string &Bytes);
  std::vector<EFI_KEY_DATA> Finish ();
  bool Pending () const { return !Partial.empty (); }

 private:
  bool Take (std::vector<EFI_KEY_DATA> &Out, bool AtEnd);
  std::string Partial;
};

// Where output goes besides the grid.
class Renderer {
 public:
  virtual ~Renderer () = default;
  // Called after every change with the grid, the cursor and which rows
  // changed.
  virtual void Show (const std::vector<std::vector<Cell>> &Grid, int CursorColumn, int CursorRow, bool CursorVisible,
                     const std::vector<bool> &DirtyRows) = 0;
};

// ANSI output to a terminal file descriptor: EFI colours remapped to the
// terminal's, box characters as UTF-8, positions by cursor addressing.
class TerminalRenderer : public Renderer {
 public:
  explicit TerminalRenderer (int Fd) : Fd (Fd) {}
  void Show (const std::vector<std::vector<Cell>> &Grid, int CursorColumn, int CursorRow, bool CursorVisible,
             const std::vector<bool> &DirtyRows) override;
  // The escape sequences Show produces, for tests.
  static std::string Render (const std::vector<std::vector<Cell>> &Grid, int CursorColumn, int CursorRow,
                             bool CursorVisible, const std::vector<bool> &DirtyRows);

 private:
  int Fd;
  bool Shown = false;
  int LastColumn = -1, LastRow = -1;
  bool LastVisible = false;
};

class Console {
 public:
  // Modes: 0 is 80 x 25, 1 is 80 x 50, 2 is 100 x 31.
  explicit Console (std::vector<Mode> Modes = {{80, 25}, {80, 50}, {100, 31}});
  ~Console ();
  Console (const Console &) = delete;
  Console &operator= (const Console &) = delete;

  // Installs the output and input protocols on a new handle and makes them
  // the system table's console in, out and standard error.
  void Install (dxe::Firmware &Fw);

  // Observing.
  const std::vector<std::vector<Cell>> &Grid () const { return Cells; }
  std::string Row (int Index) const;     // the row's characters as UTF-8, trailing blanks cut
  std::string Screen () const;           // every row, each ended by "\n"
  std::u16string Transcript;             // every string output, as written
  std::vector<std::string> OutputLog;    // "SetAttribute 0x1F", "ClearScreen", ...

  // Injecting.
  void InjectBytes (const std::string &Bytes);  // as a terminal sends them
  void InjectKey (const EFI_KEY_DATA &Key);
  EFI_STATUS InjectOutputStatus = EFI_SUCCESS;  // OutputString's answer
  // A key script: bytes handed out as the firmware polls for keys.  When
  // the script is used up and no key waits, a wait for a key can never end.
  void SetKeyScript (const std::string &Bytes);
  // Interactive input from a terminal in raw mode.  The terminal's size
  // becomes the current mode (added to the list when no mode has it); its
  // settings are put back however the process ends.
  bool UseTerminal (int InputFd, int OutputFd, std::string &Error);
  void PaneModeUse (int Fd);
  void SetRenderer (std::unique_ptr<Renderer> R) { Out = std::move (R); }
  // Called with every string output, as written (batch runs echo it).
  std::function<void (const std::u16string &)> TextSink;
  // Called when Ctrl-] (0x1D) comes from the terminal: the person at it
  // wants the machine gone, whatever runs on it.
  std::function<void ()> OnHostQuit;

  // Protocol records; the private state follows each interface.
  struct OutputDevice {
    alignas (8) EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    alignas (8) SIMPLE_TEXT_OUTPUT_MODE Mode;
    Console *Owner;
  };
  struct InputDevice {
    alignas (8) EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    Console *Owner;
  };
  struct InputExDevice {
    alignas (8) EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;
    Console *Owner;
  };
  struct Notify {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };

  // Output operations behind the protocol members.
  EFI_STATUS Write (const CHAR16 *Text);
  EFI_STATUS SetModeNumber (UINTN Number);
  void Clear ();
  void Put (char16_t C);
  void Scroll ();
  void Changed ();

  // Input behind the members.
  void Poll ();
  bool WaitForInput (uint64_t TimeoutNs);
  bool TakeKey (EFI_KEY_DATA &Key);
  void Deliver (const EFI_KEY_DATA &Key);
  bool ScriptUsedUp () const;

  // Polls for keys that found none since the script was used up and
  // nothing was written; past both limits the run is stuck.
  uint64_t IdlePollLimit = 100000;
  uint64_t IdleTimeNs = 5000000000ull;
  uint64_t IdlePolls = 0;
  uint64_t IdleSinceNs = 0;

  std::vector<Mode> Modes;
  std::vector<std::vector<Cell>> Cells;
  std::vector<bool> Dirty;
  OutputDevice Output{};
  InputDevice Input{};
  InputExDevice InputEx{};
  std::deque<EFI_KEY_DATA> Keys;
  std::vector<std::unique_ptr<Notify>> Notifies;
  std::unique_ptr<Renderer> Out;
  KeyDecoder Decoder;
  std::string Script;
  size_t ScriptAt = 0;
  bool HaveScript = false;
  int TerminalIn = -1;
  EFI_KEY_TOGGLE_STATE Toggle = EFI_TOGGLE_STATE_VALID;
};

}  // namespace console
