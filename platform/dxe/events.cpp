// Events, task priority levels and timers on the virtual clock.
//
// Notifies are queued per TPL and run when the TPL drops below theirs,
// highest level first.  Time moves only when a test advances it, a service
// stalls, or a wait has nothing to do but let the next timer fall due; in
// interactive runs it also follows the host's clock.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/dxe/services.h"
#include "platform/machine/machine.h"

namespace dxe {

namespace {

constexpr UINT32 kEventTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;

// The two special signal types are whole values, not combinations of bits.
bool ValidEventType (UINT32 Type) {
  return Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE ||
         (Type & ~kEventTypeBits) == 0;
}

uint64_t HostNs () {
  return std::chrono::duration_cast<std::chrono::nanoseconds> (
           std::chrono::steady_clock::now ().time_since_epoch ())
    .count ();
}

}  // namespace

EventRecord *Firmware::LookupEvent (EFI_EVENT Event) {
  if (Event == nullptr || LiveEvents.count (Event) == 0) {
    return nullptr;
  }
  return static_cast<EventRecord *> (Event);
}

std::vector<std::pair<EFI_TPL, EFI_TPL>> TplHistory::Recent () const {
  std::vector<std::pair<EFI_TPL, EFI_TPL>> Out;
  size_t Kept = Total < kKept ? Total : kKept;
  for (size_t Index = Total - Kept; Index < Total; ++Index) {
    Out.push_back (Ring[Index % kKept]);
  }
  return Out;
}

namespace {

// Drops the closed events from a list once they are half of it, unless a
// walk of the lists is under way.
void Prune (Firmware &Fw, std::vector<EventRecord *> &List) {
  if (Fw.EventWalks != 0) {
    return;
  }
  size_t Closed = 0;
  for (const EventRecord *Event : List) {
    Closed += Event->Live ? 0 : 1;
  }
  if (Closed * 2 > List.size ()) {
    std::erase_if (List, [] (const EventRecord *Event) { return !Event->Live; });
  }
}

}  // namespace

void Firmware::Signal (EventRecord *Event) {
  if (Event->Signaled) {
    return;
  }
  Event->Signaled = true;
  if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0 && !Event->Queued) {
    Event->Queued = true;
    NotifyQueue[Event->NotifyTpl].push_back (Event);
    QueuedLevels |= 1ull << Event->NotifyTpl;
  }
  DispatchNotifies (Tpl);
}

void Firmware::DispatchNotifies (EFI_TPL Level) {
  if (Level >= TPL_HIGH_LEVEL) {
    return;
  }
  EFI_TPL Saved = Tpl;
  // The highest level with something queued first, looked at again after
  // every notify: one may queue more above.
  for (;;) {
    uint64_t Above = (QueuedLevels >> (Level + 1)) << (Level + 1);
    if (Above == 0) {
      break;
    }
    EFI_TPL Priority = 63 - (EFI_TPL) __builtin_clzll (Above);
    std::deque<EventRecord *> &Queue = NotifyQueue[Priority];
    if (Queue.empty ()) {
      QueuedLevels &= ~(1ull << Priority);
      continue;
    }
    EventRecord *Event = Queue.front ();
    Queue.pop_front ();
    Event->Queued = false;
    if (!Event->Live) {
      continue;
    }
    // A signal-type event is consumed by its notify.
    if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Event->Signaled = false;
    }
    Tpl = Priority;
    Event->Notify (Event, Event->Context);
    Tpl = Saved;
  }
  Tpl = Saved;
}

std::optional<uint64_t> Firmware::NextTimerNs () const {
  std::optional<uint64_t> Next;
  for (const EventRecord *Event : TimerEvents) {
    if (Event->Live && Event->TimerArmed && (!Next || Event->TriggerNs < *Next)) {
      Next = Event->TriggerNs;
    }
  }
  if (WatchdogDeadlineNs && (!Next || *WatchdogDeadlineNs < *Next)) {
    Next = WatchdogDeadlineNs;
  }
  return Next;
}

void Firmware::Advance (uint64_t Ns) {
  uint64_t Target = NowNs + Ns;
  // Step from deadline to deadline, so a periodic timer fires once per
  // period and notifies see the time they fell due.
  for (;;) {
    std::optional<uint64_t> Next = NextTimerNs ();
    uint64_t Step = (Next && *Next <= Target) ? std::max (*Next, NowNs) : Target;
    NowNs = Step;
    bool Fired = false;
    if (WatchdogDeadlineNs && *WatchdogDeadlineNs <= NowNs) {
      WatchdogDeadlineNs.reset ();
      ResetSystem (EfiResetCold, EFI_TIMEOUT, 0, nullptr);
      Fired = true;
    }
    // By index: a notify may create timers.
    ++EventWalks;
    for (size_t Index = 0; Index < TimerEvents.size (); ++Index) {
      EventRecord *Event = TimerEvents[Index];
      if (Event->Live && Event->TimerArmed && Event->TriggerNs <= NowNs) {
        if (Event->PeriodNs != 0) {
          Event->TriggerNs += Event->PeriodNs;
        } else {
          Event->TimerArmed = false;
        }
        Signal (Event);
        Fired = true;
      }
    }
    --EventWalks;
    if (!Fired && NowNs >= Target) {
      break;
    }
  }
}

void Firmware::Pump () {
  static uint64_t HostStart = 0;
  if (RealTime) {
    uint64_t Host = HostNs ();
    if (HostStart == 0) {
      HostStart = Host - NowNs;
    }
    if (Host - HostStart > NowNs) {
      Advance (Host - HostStart - NowNs);
    }
  } else {
    Advance (0);
  }
  for (const InputSource &Input : Inputs) {
    if (Input.Poll) {
      Input.Poll ();
    }
  }
}

void Firmware::Stuck (const std::string &Why) {
  if (OnStuck) {
    OnStuck (Why);
    return;
  }
  std::fprintf (stderr, "emulated machine: %s; nothing can end the wait\n", Why.c_str ());
  std::fflush (stderr);
  if (machine::BeforeHardExit != nullptr) {
    machine::BeforeHardExit ();
  }
  std::_Exit (3);
}

EFI_TPL EFIAPI RaiseTpl (EFI_TPL NewTpl) {
  Firmware &Fw = Current ();
  EFI_TPL Old = Fw.Tpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    Fw.Misused ("RaiseTPL to " + std::to_string (NewTpl) + " from " + std::to_string (Old));
    return Old;
  }
  Fw.TplLog.Add (Old, NewTpl);
  Fw.Tpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTpl (EFI_TPL OldTpl) {
  Firmware &Fw = Current ();
  if (OldTpl > Fw.Tpl) {
    Fw.Misused ("RestoreTPL to " + std::to_string (OldTpl) + " from " + std::to_string (Fw.Tpl));
    return;
  }
  Fw.TplLog.Add (Fw.Tpl, OldTpl);
  // Notifies between the two levels run before the level drops to OldTpl.
  Fw.DispatchNotifies (OldTpl);
  Fw.Tpl = OldTpl;
}

EFI_STATUS EFIAPI CreateEventEx (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                 const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  Firmware &Fw = Current ();
  if (Event == nullptr || !ValidEventType (Type)) {
    return EFI_INVALID_PARAMETER;
  }
  // The two special signal types name a group; they cannot also be given one.
  std::optional<EFI_GUID> Group;
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    Group = gEfiEventExitBootServicesGuid;
  } else if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    Group = gEfiEventVirtualAddressChangeGuid;
  }
  if (EventGroup != nullptr) {
    if (Group) {
      return EFI_INVALID_PARAMETER;
    }
    Group = *EventGroup;
  }
  bool Notifies = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  if ((Type & EVT_NOTIFY_WAIT) != 0 && (Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notifies) {
    if (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto Record = std::make_unique<EventRecord> ();
  Record->Serial = Fw.Events.size () + 1;
  Record->Type = Type;
  Record->NotifyTpl = Notifies ? NotifyTpl : 0;
  Record->Notify = Notifies ? NotifyFunction : nullptr;
  Record->Context = const_cast<VOID *> (NotifyContext);
  Record->Group = Group;
  *Event = Record.get ();
  Fw.LiveEvents.insert (Record.get ());
  if ((Type & EVT_TIMER) != 0) {
    Prune (Fw, Fw.TimerEvents);
    Fw.TimerEvents.push_back (Record.get ());
  }
  if (Group) {
    Prune (Fw, Fw.GroupEvents);
    Fw.GroupEvents.push_back (Record.get ());
  }
  Fw.Events.push_back (std::move (Record));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateEvent (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                               EFI_EVENT *Event) {
  return CreateEventEx (Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI SignalEvent (EFI_EVENT Event) {
  Firmware &Fw = Current ();
  EventRecord *Record = Fw.LookupEvent (Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Record->Group) {
    // Every member of the group, in creation order.
    EFI_GUID Group = *Record->Group;
    EFI_TPL Old = RaiseTpl (TPL_HIGH_LEVEL);
    ++Fw.EventWalks;
    for (size_t Index = 0; Index < Fw.GroupEvents.size (); ++Index) {
      EventRecord *Member = Fw.GroupEvents[Index];
      if (Member->Live && Member->Group && SameGuid (*Member->Group, Group)) {
        Fw.Signal (Member);
      }
    }
    --Fw.EventWalks;
    RestoreTpl (Old);
  } else {
    Fw.Signal (Record);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEvent (EFI_EVENT Event) {
  Firmware &Fw = Current ();
  EventRecord *Record = Fw.LookupEvent (Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Record->Live = false;
  Record->TimerArmed = false;
  Fw.LiveEvents.erase (Event);
  for (auto &Registration : Fw.Registrations) {
    if (Registration->Event == Event) {
      Registration->Live = false;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEvent (EFI_EVENT Event) {
  Firmware &Fw = Current ();
  EventRecord *Record = Fw.LookupEvent (Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Fw.Pump ();
  if (!Record->Signaled && Fw.PollStepNs != 0 && !Fw.RealTime) {
    Fw.Advance (Fw.PollStepNs);
  }
  // A wait-type notify runs while the event is not yet signalled, so it can
  // look for whatever the event waits on.
  if (!Record->Signaled && (Record->Type & EVT_NOTIFY_WAIT) != 0 && Record->Live) {
    if (!Record->Queued) {
      Record->Queued = true;
      Fw.NotifyQueue[Record->NotifyTpl].push_back (Record);
      Fw.QueuedLevels |= 1ull << Record->NotifyTpl;
    }
    Fw.DispatchNotifies (Fw.Tpl);
  }
  if (Record->Signaled) {
    Record->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI WaitForEvent (UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  Firmware &Fw = Current ();
  if (NumberOfEvents == 0 || Event == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fw.Tpl != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  for (;;) {
    for (UINTN Which = 0; Which < NumberOfEvents; ++Which) {
      EFI_STATUS Status = CheckEvent (Event[Which]);
      if (Status != EFI_NOT_READY) {
        *Index = Which;
        return Status;
      }
    }
    // Nothing signalled: let time pass until the next timer, or until an
    // input source delivers.
    std::optional<uint64_t> Next = Fw.NextTimerNs ();
    bool InputMayCome = false;
    for (const Firmware::InputSource &Input : Fw.Inputs) {
      uint64_t Timeout = Next ? (*Next > Fw.NowNs ? *Next - Fw.NowNs : 0) : UINT64_MAX;
      if (Input.Wait && Input.Wait (Fw.RealTime ? Timeout : 0)) {
        InputMayCome = true;
      }
    }
    if (Next) {
      if (!Fw.RealTime) {
        Fw.Advance (*Next > Fw.NowNs ? *Next - Fw.NowNs : 0);
      } else {
        Fw.Pump ();
      }
      continue;
    }
    if (!InputMayCome) {
      Fw.Stuck ("WaitForEvent on " + std::to_string (NumberOfEvents) +
                " event(s) with no timer armed and no input left to deliver");
      return EFI_NOT_READY;
    }
  }
}

EFI_STATUS EFIAPI SetTimer (EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Firmware &Fw = Current ();
  EventRecord *Record = Fw.LookupEvent (Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  Record->TimerArmed = false;
  if (Type == TimerCancel) {
    return EFI_SUCCESS;
  }
  // 100 ns units; a periodic timer of 0 fires on every tick of 1 ms.
  uint64_t Ns = TriggerTime * 100;
  if (Type == TimerPeriodic && Ns == 0) {
    Ns = 1000000;
  }
  Record->TimerArmed = true;
  Record->TriggerNs = Fw.NowNs + Ns;
  Record->PeriodNs = Type == TimerPeriodic ? Ns : 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall (UINTN Microseconds) {
  Firmware &Fw = Current ();
  Fw.StallLog.push_back (Microseconds);
  Fw.Pump ();
  if (!Fw.RealTime) {
    Fw.Advance (uint64_t (Microseconds) * 1000);
  } else {
    uint64_t Until = Fw.NowNs + uint64_t (Microseconds) * 1000;
    while (Fw.NowNs < Until) {
      std::this_thread::sleep_for (std::chrono::nanoseconds (std::min<uint64_t> (Until - Fw.NowNs, 1000000)));
      Fw.Pump ();
    }
  }
  return EFI_SUCCESS;
}

}  // namespace dxe
