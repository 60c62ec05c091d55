// Runtime services other than variables: the real-time clock on virtual
// time, reset (recorded), and the services the emulated machine declines.
#include <cstring>

#include "platform/dxe/services.h"

namespace dxe {

namespace {

// Computes the wall clock on demand from a base date, the elapsed virtual nanoseconds and an
// offset, so no stored time has to tick. GetTime turns that sum into calendar fields, and SetTime
// moves only the offset and the zone settings, leaving virtual time itself alone. Both rely on the
// day-number conversions, which must remain exact inverses. ResetSystem records the request and
// returns to its caller, while the wakeup, address-map and capsule services report that they are
// unsupported.
constexpr int64_t kNsPerSecond = 1000000000;

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool Leap (int64_t Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

// Month must be 1 to 12, as it indexes the table; ValidTime checks that before calling.
int DaysIn (int64_t Year, int Month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && Leap (Year) ? 29 : kDays[Month - 1];
}

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil (int64_t Y, unsigned M, unsigned D) {
  // Years are counted from March, which puts the leap day last. January and February therefore
  // belong to the year before: 1970-01-01 is worked out in 1969.
  Y -= M <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1.
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned> (Y - Era * 400);
  // March becomes month 0 and January month 10. For 1 January this is (153 * 10 + 2) / 5 = 306,
  // the days since 1 March.
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  // For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
  return Era * 146097 + static_cast<int64_t> (Doe) - 719468;
}

void CivilFromDays (int64_t Z, int64_t &Y, unsigned &M, unsigned &D) {
  Z += 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned> (Z - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  // Day 306 gives (1530 + 2) / 153 = 10, which maps back to January, and the year then gains the 1
  // taken off in DaysFromCivil.
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  Y = static_cast<int64_t> (Yoe) + Era * 400 + (M <= 2);
}

// The fields are taken as they stand; TimeZone and Daylight do not shift the result.
int64_t ToNs (const EFI_TIME &T) {
  int64_t Days = DaysFromCivil (T.Year, T.Month, T.Day);
  return ((Days * 24 + T.Hour) * 60 + T.Minute) * 60 * kNsPerSecond + T.Second * kNsPerSecond + T.Nanosecond;
}

bool ValidTime (const EFI_TIME &T) {
  return T.Year >= 1900 && T.Year <= 9999 && T.Month >= 1 && T.Month <= 12 && T.Day >= 1 &&
         T.Day <= DaysIn (T.Year, T.Month) && T.Hour < 24 && T.Minute < 60 && T.Second < 60 &&
         T.Nanosecond < 1000000000u &&
         ((T.TimeZone >= -1440 && T.TimeZone <= 1440) || T.TimeZone == EFI_UNSPECIFIED_TIMEZONE) &&
         (T.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

}  // namespace

EFI_TIME WallClock (const Firmware &Fw) {
  int64_t Ns = ToNs (Fw.BaseTime) + static_cast<int64_t> (Fw.NowNs) + Fw.TimeOffsetNs;
  int64_t Days = Ns / (86400 * kNsPerSecond);
  int64_t Rest = Ns % (86400 * kNsPerSecond);
  // Times before 1970 leave a negative remainder. For -1 ns, borrowing a day gives day -1 with
  // 86399999999999 ns, the last nanosecond of 1969-12-31.
  if (Rest < 0) {
    Rest += 86400 * kNsPerSecond;
    --Days;
  }
  // Starting from the base carries TimeZone and Daylight into the result.
  EFI_TIME T = Fw.BaseTime;
  int64_t Year;
  unsigned Month, Day;
  CivilFromDays (Days, Year, Month, Day);
  T.Year = static_cast<UINT16> (Year);
  T.Month = static_cast<UINT8> (Month);
  T.Day = static_cast<UINT8> (Day);
  T.Hour = static_cast<UINT8> (Rest / (3600 * kNsPerSecond));
  T.Minute = static_cast<UINT8> (Rest / (60 * kNsPerSecond) % 60);
  T.Second = static_cast<UINT8> (Rest / kNsPerSecond % 60);
  T.Nanosecond = static_cast<UINT32> (Rest % kNsPerSecond);
  return T;
}

EFI_STATUS EFIAPI GetTime (EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  Firmware &Fw = Current ();
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fw.InjectGetTimeStatus) {
    return *Fw.InjectGetTimeStatus;
  }
  // Pumping comes before the clock is read, so any virtual time it adds shows in the answer.
  Fw.Pump ();
  *Time = WallClock (Fw);
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    Capabilities->Accuracy = 50000000;  // 50 ppm, in parts per trillion
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime (EFI_TIME *Time) {
  Firmware &Fw = Current ();
  if (Time == nullptr || !ValidTime (*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fw.InjectSetTimeStatus) {
    return *Fw.InjectSetTimeStatus;
  }
  EFI_TIME Now = WallClock (Fw);
  // Only the difference is added: setting a clock that reads 12:00:00 to 12:00:05 raises the
  // offset by 5000000000.
  Fw.TimeOffsetNs += ToNs (*Time) - ToNs (Now);
  Fw.BaseTime.TimeZone = Time->TimeZone;
  Fw.BaseTime.Daylight = Time->Daylight;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetWakeupTime (BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  if (Enabled == nullptr || Pending == nullptr || Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetWakeupTime (BOOLEAN Enable, EFI_TIME *Time) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetVirtualAddressMap (UINTN, UINTN, UINT32, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConvertPointer (UINTN, VOID **Address) {
  return Address == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

VOID EFIAPI ResetSystem (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  Firmware &Fw = Current ();
  ResetRecord Record{ResetType, ResetStatus, {}};
  // Data above 64 KiB is not copied, but the reset is still recorded, with empty data.
  if (ResetData != nullptr && DataSize != 0 && DataSize <= 0x10000) {
    Record.Data.assign (static_cast<uint8_t *> (ResetData), static_cast<uint8_t *> (ResetData) + DataSize);
  }
  Fw.Resets.push_back (Record);
  // The hook runs after the record is stored, so it can already find this reset in the list.
  if (Fw.OnReset) {
    Fw.OnReset (Record);
  }
}

EFI_STATUS EFIAPI UpdateCapsule (EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryCapsuleCapabilities (EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

}  // namespace dxe
