// The clock commands: date, time and timezone read the real-time clock
// and write it back.  Stored zones count minutes west of UTC (480 is
// "UTC-08:00"); 2047 means the clock keeps local time.
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// Reads the real-time clock into an EFI_TIME and prints it, or changes some fields and writes the
// record back with SetTime. The record goes back whole, so each setter starts from a GetTime
// reading, which keeps the fields the user did not name. Typed dates and times pass IsTimeLikeText
// for their shape, PARTS cuts them at the separator, and values out of range are left for SetTime
// to refuse. The timezone command looks offsets up in kZones instead, where the row number also
// picks the text to print.
constexpr INT16 kLocalZone = 2047;

// The zone table: stored minutes, in the order of strings 62 to 97.
constexpr INT16 kZones[] = {720,  660,  600,  540,  480,  420,  360,  300,  270,  240,  210,  180,
                            120,  60,   0,    -60,  -120, -180, -210, -240, -270, -300, -330, -345,
                            -360, -390, -420, -480, -540, -570, -600, -660, -720, -780, -840, 2047};
// A row number is added to L2_ZONE_FIRST, so rows and strings must keep the same order and count;
// this checks the count alone.
static_assert (ARRAY_SIZE (kZones) == 36);

const ParamItem kDateParams[] = {{u"-sfo", ParamFlag}, {NULL, ParamKindEnd}};
const ParamItem kTimeParams[] = {{u"-d", ParamValue}, {u"-tz", ParamValue}, {NULL, ParamKindEnd}};
const ParamItem kTimeZoneParams[] = {
  {u"-l", ParamFlag}, {u"-f", ParamFlag}, {u"-s", ParamTimeValue}, {NULL, ParamKindEnd}};

// A number that fits Limit, else Limit itself (which the clock refuses).
UINTN Field (const CHAR16 *Text, UINTN Limit) {
  // The limit is applied before the callers narrow the value: 256 cast to UINT8 would be 0, a
  // valid hour, but here it becomes 255.
  UINTN Value = ShellParseUintn (Text);
  return Value > Limit ? Limit : Value;
}

// Splits Text at Separator into at most Count pool parts (missing ones
// NULL).
struct PARTS {
  CHAR16 *Part[3] = {NULL, NULL, NULL};
  ~PARTS () {
    for (CHAR16 *P : Part) {
      if (P != NULL) {
        PoolFree (P);
      }
    }
  }
  // Call this once per object, since the destructor frees just the parts held at the end. "12::30"
  // gives "12", "" and "30", while "12:30" leaves Part[2] NULL. Text after the third part is
  // dropped, so callers check the number of separators first.
  BOOLEAN Split (const CHAR16 *Text, CHAR16 Separator) {
    for (UINTN Index = 0; Index < 3 && Text != NULL; Index++) {
      INTN End = Level2Find (Text, Separator);
      Part[Index] = Level2CopyN (Text, End < 0 ? StrLen (Text) : (UINTN) End);
      if (Part[Index] == NULL) {
        return FALSE;
      }
      Text = End < 0 ? NULL : Text + End + 1;
    }
    return TRUE;
  }
  // An empty or missing part reads as invalid.
  UINTN Number (UINTN Index, UINTN Limit) const {
    return Part[Index] == NULL || Part[Index][0] == 0 ? Limit : Field (Part[Index], Limit);
  }
};

// Prints the sign and hours:minutes of a stored zone through Id.
VOID PrintOffset (EFI_STRING_ID Id, INT16 Zone) {
  // A stored zone above 0 lies west and prints with "-": 480 gives "-", 8 and 0, and -330 gives
  // "+", 5 and 30.
  INTN Minutes = Zone < 0 ? -Zone : Zone;
  LEVEL2_PRINT (Id, Zone > 0 ? u"-" : u"+", (UINTN) (Minutes / 60), (UINTN) (Minutes % 60));
}

VOID PrintTimeLine (const EFI_TIME &Now) {
  // The local marker must be caught first; taken as minutes, 2047 would print as 34:07.
  if (Now.TimeZone == kLocalZone) {
    LEVEL2_PRINT (L2_TIME_LOCAL_LINE, (UINTN) Now.Hour, (UINTN) Now.Minute, (UINTN) Now.Second);
    return;
  }
  INTN Minutes = Now.TimeZone < 0 ? -Now.TimeZone : Now.TimeZone;
  LEVEL2_PRINT (L2_TIME_ZONE_LINE, (UINTN) Now.Hour, (UINTN) Now.Minute, (UINTN) Now.Second,
                Now.TimeZone > 0 ? u"-" : u"+", (UINTN) (Minutes / 60), (UINTN) (Minutes % 60));
}

// Returns the row of a stored zone, or -1 when the table lacks it: 480 is row 4, kLocalZone is row
// 35, and 90 has none.
INTN ZoneRow (INT16 Zone) {
  for (UINTN Index = 0; Index < ARRAY_SIZE (kZones); Index++) {
    if (kZones[Index] == Zone) {
      return (INTN) Index;
    }
  }
  return -1;
}

}  // namespace

// Accepts digits and separators with a digit first and the separator count within bounds; NULL and
// empty text fail. Just the shape is checked: with ':' and 1 to 2 separators, "99:99" and "12::30"
// pass and ":30" does not. Values and empty parts are judged later, through PARTS::Number and
// SetTime.
BOOLEAN IsTimeLikeText (const CHAR16 *Text, CHAR16 Separator, UINTN MaxSeparators, UINTN MinSeparators,
                        BOOLEAN MinusAllowed) {
  if (Text == NULL) {
    return FALSE;
  }
  if (MinusAllowed && *Text == u'-') {
    Text++;
  }
  if (*Text < u'0' || *Text > u'9') {
    return FALSE;
  }
  UINTN Separators = 0;
  for (; *Text != 0; Text++) {
    if (*Text == Separator) {
      Separators++;
    } else if (*Text < u'0' || *Text > u'9') {
      return FALSE;
    }
  }
  return Separators <= MaxSeparators && Separators >= MinSeparators;
}

SHELL_STATUS EFIAPI DateCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"date", kDateParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (2) != NULL) {
    LEVEL2_PRINT (L2_TOO_MANY, u"date");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Now;
  const CHAR16 *Date = Params.Raw (1);
  // Both uses need this reading: printing shows it, and setting keeps its hour, minute and second.
  EFI_STATUS Status = gRT->GetTime (&Now, NULL);
  if (Date == NULL) {
    if (EFI_ERROR (Status)) {
      LEVEL2_PRINT (L2_UEFI_FUNC_FAILED, u"date", u"gRT->GetTime", Status);
      return SHELL_DEVICE_ERROR;
    }
    if (Params.Has (u"-sfo")) {
      LEVEL2_PRINT (L2_SFO_HEADER, u"date");
      LEVEL2_PRINT (L2_DATE_SFO, (UINTN) Now.Day, (UINTN) Now.Month, (UINTN) Now.Year);
    } else {
      LEVEL2_PRINT (L2_DATE_LINE, (UINTN) Now.Month, (UINTN) Now.Day, (UINTN) Now.Year);
    }
    return SHELL_SUCCESS;
  }
  PARTS Split;
  // Malformed text and a failed read, split or write each leave this FALSE and end in the
  // invalid-argument message.
  BOOLEAN Set = FALSE;
  if (IsTimeLikeText (Date, u'/', 2, 2, FALSE)) {
    if (EFI_ERROR (Status)) {
      LEVEL2_PRINT (L2_UEFI_FUNC_FAILED, u"date", u"gRT->GetTime", Status);
    } else if (Split.Split (Date, u'/')) {
      Now.Month = (UINT8) Split.Number (0, 0xFF);
      Now.Day = (UINT8) Split.Number (1, 0xFF);
      UINTN Year = Split.Number (2, 0xFFFF);
      // Two-digit years fall in 1998 to 2097: 97 becomes 2097 and 98 becomes 1998. An empty year
      // arrives as 0xFFFF and is not shifted.
      if (Year < 100) {
        Year += Year <= 97 ? 2000 : 1900;
      }
      Now.Year = (UINT16) Year;
      Set = !EFI_ERROR (gRT->SetTime (&Now));
    }
  }
  if (!Set) {
    LEVEL2_PRINT (L2_INVALID_ARG, u"date", Date);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI TimeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"time", kTimeParams, Params, TRUE);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  EFI_TIME Now;
  EFI_STATUS Status = gRT->GetTime (&Now, NULL);
  if (EFI_ERROR (Status)) {
    LEVEL2_PRINT (L2_UEFI_FUNC_FAILED, u"time", u"gRT->GetTime", Status);
    return SHELL_DEVICE_ERROR;
  }
  if (Params.Raw (2) != NULL) {
    LEVEL2_PRINT (L2_TOO_MANY, u"time");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Clock = Params.Raw (1);
  const CHAR16 *Zone = Params.Value (u"-tz");
  const CHAR16 *Daylight = Params.Value (u"-d");
  if (Clock == NULL && Zone == NULL && Daylight == NULL) {
    PrintTimeLine (Now);
    // A bare -d has no value, so it does not count as a change and asks for the daylight state
    // instead.
    if (Params.Has (u"-d")) {
      static const EFI_STRING_ID kLines[] = {L2_DST_NOT_AFFECTED, L2_DST_AFFECTED, L2_DST_ADJUSTED, L2_DST_BOTH};
      // Daylight is used as an index, so a value of 4 or more from the firmware must not reach
      // kLines.
      if (Now.Daylight < ARRAY_SIZE (kLines)) {
        LEVEL2_PRINT (kLines[Now.Daylight]);
      } else {
        LEVEL2_PRINT (L2_UEFI_BAD_VALUE, u"time", u"gRT->GetTime", u"TheTime.Daylight", (UINTN) Now.Daylight);
      }
    } else {
      LEVEL2_PRINT (L2_LINE_END);
    }
    return SHELL_SUCCESS;
  }
  // NewZone counts minutes east, the reverse of the stored sign: a stored 480 is held as -480 and
  // turned back before the write. The local marker is passed through without a sign change.
  INTN NewZone = Now.TimeZone == kLocalZone ? kLocalZone : -(INTN) Now.TimeZone;
  if (Zone != NULL) {
    if (Level2StriColl (Zone, u"_local") == 0) {
      NewZone = kLocalZone;
    } else {
      const CHAR16 *Digits = Zone[0] == u'-' || Zone[0] == u'+' ? Zone + 1 : Zone;
      // Text that is no number becomes MAX_UINTN, then 0x7FFFFFFF, which the range check refuses.
      // "-480" stays -480 and is stored as 480.
      UINTN Value = ShellIsNumberText (Digits, FALSE, FALSE) ? ShellParseUintn (Digits) : MAX_UINTN;
      NewZone = Value > 2047 ? 0x7FFFFFFF : (Zone[0] == u'-' ? -(INTN) Value : (INTN) Value);
    }
    // The range is one day each way. A typed 2047 equals kLocalZone and so means local time as
    // well.
    if (!(NewZone == kLocalZone || (NewZone >= -1440 && NewZone <= 1440))) {
      LEVEL2_PRINT (L2_BAD_FLAG_VALUE, u"time", Zone, u"-tz");
      return SHELL_INVALID_PARAMETER;
    }
  }
  // A daylight value already in the clock is kept unchecked. Typed ones must be 0, 1 or 3,
  // although the clock may also report 2.
  UINTN NewDaylight = Now.Daylight;
  if (Daylight != NULL) {
    NewDaylight = Daylight[0] == u'-' || !ShellIsNumberText (Daylight, FALSE, FALSE) ? MAX_UINTN
                                                                                    : ShellParseUintn (Daylight);
    if (NewDaylight != 0 && NewDaylight != 1 && NewDaylight != 3) {
      LEVEL2_PRINT (L2_BAD_FLAG_VALUE, u"time", Daylight, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Clock != NULL && !IsTimeLikeText (Clock, u':', 2, 1, FALSE)) {
    LEVEL2_PRINT (L2_INVALID_ARG, u"time", Clock);
    return SHELL_INVALID_PARAMETER;
  }
  // This second reading supplies hour, minute and second when no clock text is given, so the write
  // does not put back the older time read before the checks.
  Status = gRT->GetTime (&Now, NULL);
  if (EFI_ERROR (Status)) {
    LEVEL2_PRINT (L2_UEFI_FUNC_FAILED, u"time", u"gRT->GetTime", Status);
    LEVEL2_PRINT (L2_INVALID_ARG, u"time", Clock != NULL ? Clock : u"");
    return SHELL_INVALID_PARAMETER;
  }
  PARTS Split;
  if (Clock != NULL) {
    if (!Split.Split (Clock, u':')) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Now.Hour = (UINT8) Split.Number (0, 0xFF);
    Now.Minute = (UINT8) Split.Number (1, 0xFF);
    // "12:30" sets the seconds to 0. "12:30:" has an empty third part instead, which reads as 0xFF
    // and is refused by SetTime.
    Now.Second = Split.Part[2] == NULL ? 0 : (UINT8) Split.Number (2, 0xFF);
  }
  Now.TimeZone = (INT16) (NewZone == kLocalZone ? kLocalZone : -NewZone);
  Now.Daylight = (UINT8) NewDaylight;
  if (EFI_ERROR (gRT->SetTime (&Now))) {
    LEVEL2_PRINT (L2_INVALID_ARG, u"time", Clock != NULL ? Clock : (Zone != NULL ? Zone : Daylight));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI TimeZoneCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"timezone", kTimeZoneParams, Params, TRUE);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (1) != NULL) {
    LEVEL2_PRINT (L2_TOO_MANY, u"timezone");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN List = Params.Has (u"-l"), Full = Params.Has (u"-f");
  if (Params.Has (u"-s")) {
    if (List || Full) {
      LEVEL2_PRINT (L2_INVALID_ARG, u"timezone", u"-l or -f");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Value = Params.Value (u"-s");
    if (Value == NULL) {
      LEVEL2_PRINT (L2_MISSING_FLAG_VALUE, u"timezone", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    // 0x7FFFFFFF marks an unusable value; no INT16 zone can equal it.
    INTN Zone = 0x7FFFFFFF;
    if (Level2StriColl (Value, u"_local") == 0) {
      Zone = kLocalZone;
    } else if (IsTimeLikeText (Value[0] == u'+' ? Value + 1 : Value, u':', 1, 1, TRUE)) {
      // "+05:30" is taken as the table and the help write it.
      PARTS Split;
      BOOLEAN Minus = Value[0] == u'-';
      if (!Split.Split (Minus || Value[0] == u'+' ? Value + 1 : Value, u':')) {
        return SHELL_OUT_OF_RESOURCES;
      }
      UINTN Hours = Split.Number (0, 100), Minutes = Split.Number (1, 100);
      // The typed sign is turned round, and the minutes follow the sign of the hours: "-03:30"
      // gives 180 + 30 = 210, and "+05:30" gives -300 - 30 = -330.
      Zone = Minus ? (INTN) Hours * 60 : -(INTN) Hours * 60;
      Zone += Zone < 0 ? -(INTN) Minutes : (INTN) Minutes;
      // The minutes need their own test because a sum can land on a row by accident: "-07:60"
      // makes 480, the same as "-08:00".
      if (ZoneRow ((INT16) Zone) < 0 || Hours >= 100 || Minutes >= 60) {
        Zone = 0x7FFFFFFF;
      }
    }
    EFI_TIME Now;
    // The order matters: GetTime fills all of Now, so the zone is assigned after it and before
    // SetTime. An unusable value stops the chain before the clock is read or written.
    if (Zone == 0x7FFFFFFF || EFI_ERROR (gRT->GetTime (&Now, NULL)) ||
        (Now.TimeZone = (INT16) Zone, EFI_ERROR (gRT->SetTime (&Now)))) {
      LEVEL2_PRINT (L2_INVALID_ARG, u"timezone", Value);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  if (List) {
    for (UINTN Index = 0; Index < ARRAY_SIZE (kZones); Index++) {
      LEVEL2_PRINT ((EFI_STRING_ID) (L2_ZONE_FIRST + Index));
    }
    return SHELL_SUCCESS;
  }
  EFI_TIME Now;
  EFI_STATUS Status = gRT->GetTime (&Now, NULL);
  if (EFI_ERROR (Status)) {
    LEVEL2_PRINT (L2_UEFI_FUNC_FAILED, u"timezone", u"gRT->GetTime", Status);
    return SHELL_DEVICE_ERROR;
  }
  INTN Row = ZoneRow (Now.TimeZone);
  // Local time has a row too, so -f prints it from the table and L2_ZONE_LOCAL serves the plain
  // form. A zone with no row prints as an offset, with a note added under -f.
  if (Row >= 0 && Full) {
    LEVEL2_PRINT ((EFI_STRING_ID) (L2_ZONE_FIRST + Row));
  } else if (Now.TimeZone == kLocalZone) {
    LEVEL2_PRINT (L2_ZONE_LOCAL);
  } else {
    PrintOffset (L2_ZONE_OFFSET, Now.TimeZone);
    if (Row < 0 && Full) {
      LEVEL2_PRINT (L2_ZONE_NO_INFO);
    }
  }
  return SHELL_SUCCESS;
}
