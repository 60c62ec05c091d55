// Extended text input: key records with shift and toggle state, and key
// notification.
#pragma once

#include "protocol/simple_text_in.h"

// Describes keyboard input that carries modifier and toggle state along with each key. A caller
// waits on WaitForKeyEx and fetches an EFI_KEY_DATA with ReadKeyStrokeEx, or registers a callback
// that receives the same record. Registration yields a handle, which must be kept because
// unregistering needs it.
struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;

typedef UINT8 EFI_KEY_TOGGLE_STATE;

#pragma pack(push, 1)
struct EFI_KEY_STATE {
  // The pressed bits count only when EFI_SHIFT_STATE_VALID is set: left control alone reads
  // 0x80000008.
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
  UINT8 Pad[3];
};

struct EFI_KEY_DATA {
  // Takes the first 4 bytes, which puts KeyState at 4 and the total at 12.
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
#pragma pack(pop)
static_assert (sizeof (EFI_KEY_STATE) == 8);
static_assert (sizeof (EFI_KEY_DATA) == 12);
static_assert (OFFSET_OF (EFI_KEY_DATA, KeyState) == 4);

#define EFI_SHIFT_STATE_VALID     0x80000000
#define EFI_RIGHT_SHIFT_PRESSED   0x00000001
#define EFI_LEFT_SHIFT_PRESSED    0x00000002
#define EFI_RIGHT_CONTROL_PRESSED 0x00000004
#define EFI_LEFT_CONTROL_PRESSED  0x00000008
#define EFI_RIGHT_ALT_PRESSED     0x00000010
#define EFI_LEFT_ALT_PRESSED      0x00000020
#define EFI_RIGHT_LOGO_PRESSED    0x00000040
#define EFI_LEFT_LOGO_PRESSED     0x00000080
#define EFI_MENU_KEY_PRESSED      0x00000100
#define EFI_SYS_REQ_PRESSED       0x00000200

#define EFI_TOGGLE_STATE_VALID 0x80
// Set through SetState, it asks for partial keystrokes too, such as a shift key pressed alone.
#define EFI_KEY_STATE_EXPOSED  0x40
#define EFI_SCROLL_LOCK_ACTIVE 0x01
#define EFI_NUM_LOCK_ACTIVE    0x02
#define EFI_CAPS_LOCK_ACTIVE   0x04

typedef EFI_STATUS (EFIAPI *EFI_KEY_NOTIFY_FUNCTION) (EFI_KEY_DATA *KeyData);

typedef EFI_STATUS (EFIAPI *EFI_INPUT_RESET_EX) (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                 BOOLEAN ExtendedVerification);
typedef EFI_STATUS (EFIAPI *EFI_INPUT_READ_KEY_EX) (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData);
// Num lock and caps lock together are passed as 0x80 | 0x02 | 0x04 = 0x86.
typedef EFI_STATUS (EFIAPI *EFI_SET_STATE) (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                            EFI_KEY_TOGGLE_STATE *KeyToggleState);
// KeyData is the pattern to match; zero shift and toggle states match the key whatever the
// modifiers.
typedef EFI_STATUS (EFIAPI *EFI_REGISTER_KEYSTROKE_NOTIFY) (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                            EFI_KEY_DATA *KeyData,
                                                            EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                            VOID **NotifyHandle);
typedef EFI_STATUS (EFIAPI *EFI_UNREGISTER_KEYSTROKE_NOTIFY) (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                              VOID *NotificationHandle);

#pragma pack(push, 1)
struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;
  EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;
  EFI_EVENT WaitForKeyEx;
  EFI_SET_STATE SetState;
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};
#pragma pack(pop)
static_assert (sizeof (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 48);
