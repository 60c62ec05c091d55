// The Level2 set's string package: the messages its commands print and the
// help pages of its commands, in ascending id order.
#include "shell/commands/level2/level2.h"

// Help pages: title line, then the sections.
#define PAGE_HEAD(Name, Title) u".TH " Name u" 0 \"" Title u"\"\r\n.SH NAME\r\n" Name u" - " Title u"\r\n"
// Starts a section of a help page with a line such as ".SH OPTIONS". Name must be a u"" literal,
// since the pieces are joined by the compiler and not at run time. PAGE_HEAD already writes the
// NAME section, so a page goes on from SYNOPSIS. No commas may stand between the macros of a page:
// together they form the one text of its row, and a comma would start another initializer.
#define SECTION(Name) u".SH " Name u"\r\n"
// Ends a line of a page with carriage return and line feed; UEFI text output needs both, as a line
// feed alone moves down without going back to the first column. Text must be a u"" literal, and
// leading spaces in it are kept, which is how the option columns line up. A backslash has to be
// doubled, so "fs0:\\> cd efi\\boot" is shown as "fs0:\> cd efi\boot", and a quote needs a
// backslash before it.
#define LINE(Text) Text u"\r\n"

// Ids 1, 133 and 134 hold empty strings: a package without gaps is one
// every HII database takes (some refuse skip blocks).
const SHELL_STRING_ROW gLevel2Strings[] = {
  {1, u""},
  {L2_NO_MEM, u"%H%s%N: Memory is not available.\r\n"},
  {L2_TOO_MANY, u"%H%s%N: Too many arguments.\r\n"},
  {L2_TOO_FEW, u"%H%s%N: Too few arguments.\r\n"},
  {L2_INVALID_ARG, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
  {L2_UNKNOWN_FLAG, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
  {L2_BAD_FLAG_VALUE, u"%H%s%N: Bad value - '%H%s%N' for flag - '%H%s%N'\r\n"},
  {L2_INVALID_ATTRIB, u"%H%s%N: Invalid argument - '%H-a%s%N'\r\n"},
  {L2_MISSING_FLAG_VALUE, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
  {L2_ACCESS_DENIED, u"%H%s%N: Access denied.\r\n"},
  {L2_FILE_ERROR, u"%H%s%N: File '%H%s%N' error - %r\r\n"},
  {L2_STATUS, u"%H%s%N: Status: %r\r\n"},
  {L2_PARAMS_CONFLICT, u"%H%s%N: Parameters conflict.\r\n"},
  {L2_FLAGS_CONFLICT, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
  {L2_FILE_OPEN_FAIL, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
  {L2_FILE_CLOSE_FAIL, u"%H%s%N: Cannot close file - '%H%s%N'\r\n"},
  {L2_FILE_ACCESS_ERROR, u"%H%s%N: File access error - '%H%s%N'\r\n"},
  {L2_FILE_NOT_FOUND, u"%H%s%N: File not found - '%H%s%N'\r\n"},
  {L2_LINE_END, u"\r\n"},
  {L2_NO_CWD, u"%H%s%N: Current directory not specified.\r\n"},
  {L2_DIR_NOT_FOUND, u"%H%s%N: Directory not found - '%H%s%N'\r\n"},
  {L2_OK, u"- [ok]\r\n"},
  {L2_NOT_DIR, u"%H%s%N: '%H%s%N' is not a directory.\r\n"},
  {L2_NOT_FILE, u"%H%s%N: '%H%s%N' is not a file.\r\n"},
  {L2_SFO_HEADER, u"ShellCommand,\"%s\"\r\n"},
  {L2_DEST_AMBIGUOUS, u"%H%s%N: The destination '%H%s%N' is ambiguous.\r\n"},
  {L2_DEST_EXISTS_FILE, u"%H%s%N: The destination is an existing file '%H%s%N'.\r\n"},
  {L2_UEFI_BAD_VALUE, u"%H%s%N: UEFI function '%H%s%N' returned an incorrect value for: %s (%x).\r\n"},
  {L2_UEFI_FUNC_FAILED, u"%H%s%N: UEFI function '%H%s%N' returned: %r\r\n"},
  {L2_OVERWRITE_PROMPT, u"Destination file already exists.  Overwrite? %BY%Nes, %BN%No, %BA%Nll, %BC%Nancel "},
  {L2_CP_NO_SPACE, u"%H%s%N: Copy failure: insufficient capacity on destination media.\r\n"},
  {L2_CP_READ_ERROR, u"%H%s%N: reading '%B%s%N': IO Error \r\n"},
  {L2_CP_WRITE_ERROR, u"%H%s%N: writing '%B%s%N': IO Error \r\n"},
  {L2_ALLOC_FAILED, u"%H%s%N: Memory allocation was not successful.\r\n"},
  {L2_SET_DISPLAY, u"%V%8s %N= %H%s%N\r\n"},
  {L2_SET_NOT_DEFINED, u"%H%s%N: Environment Variable '%H%s%N' not defined.\r\n"},
  {L2_SET_NOT_DELETED, u"%H%s%N: Environment Variable '%H%s%N' could not be deleted.\r\n"},
  {L2_SET_FAILED, u"%H%s%N: Unable to set %H%s%N\r\n"},
  {L2_CD_PRINT, u"%s\r\n"},
  {L2_NO_MAPPING, u"%H%s%N: No mapping found.\r\n"},
  {L2_MAP_NO_DEVICE, u"%H%s%N: Cannot find mapped device - '%H%s%N'\r\n"},
  {L2_MAP_NO_TARGET, u"%H%s%N: No mappable target found - '%H%s%N'\r\n"},
  {L2_MAP_SFO, u"Mappings,\"%s\",\"%s\",\"%s\"\r\n"},
  {L2_MAP_HEADER, u"%EMapping table%N\r\n"},
  {L2_MAP_ENTRY, u"%E%10s%N %HAlias(s):%N%s\r\n          %s\r\n"},
  {L2_MAP_VERBOSE, u"         Handle:      [%H%02x%N]\r\n         Media Type:  %s\r\n         Removable:   %s\r\n"
                   u"         Current Dir: %s\r\n"},
  {L2_ATTRIB_LINE, u"Attrib: %1c%1c%1c%1c%1c %s\r\n"},
  {L2_MEDIA_FLOPPY, u"Floppy"},
  {L2_MEDIA_UNKNOWN, u"Unknown"},
  {L2_MEDIA_HARDDISK, u"HardDisk"},
  {L2_MEDIA_CDROM, u"CD-Rom"},
  {L2_MKDIR_EXISTS, u"Directory '%B%s%N' already exists.\r\n"},
  {L2_MKDIR_FAILED, u"Directory '%B%s%N' unable to create.\r\n"},
  {L2_DATE_LINE, u"%02d/%02d/%04d\r\n"},
  {L2_DATE_SFO, u"Date,\"%02d\",\"%02d\",\"%04d\"\r\n"},
  {L2_TIME_ZONE_LINE, u"%02d:%02d:%02d (UTC%1s%02d:%02d)"},
  {L2_TIME_LOCAL_LINE, u"%02d:%02d:%02d (LOCAL)"},
  {L2_DST_NOT_AFFECTED, u" DST: Not Affected\r\n"},
  {L2_DST_AFFECTED, u" DST: Affected\r\n"},
  {L2_DST_ADJUSTED, u" DST: Adjusted\r\n"},
  {L2_DST_BOTH, u" DST: Affected and Adjusted\r\n"},
  {62, u"UTC-12:00, International Date Line West\r\n"},
  {63, u"UTC-11:00, Midway Island, Samoa\r\n"},
  {64, u"UTC-10:00, Hawaii\r\n"},
  {65, u"UTC-09:00, Alaska\r\n"},
  {66, u"UTC-08:00, Pacific Time(US & Canada), Tijuana, Portland\r\n"},
  {67, u"UTC-07:00, Arizona, Chihuahua, La Paz, Mazatlan, Mountain Time (US & Canada)\r\n"},
  {68, u"UTC-06:00, Central America, Central Time(US & Canada)\r\n"},
  {69, u"UTC-05:00, Bogota, Lima, Quito, Eastern Time(US & Canada)\r\n"},
  {70, u"UTC-04:30, Caracas\r\n"},
  {71, u"UTC-04:00, Atlantic Time(Canada), Caracas, Santiago, Georgetown\r\n"},
  {72, u"UTC-03:30, Newfoundland\r\n"},
  {73, u"UTC-03:00, Brasilia, Buenos Aires, Greenland\r\n"},
  {74, u"UTC-02:00, Mid-Atlantic\r\n"},
  {75, u"UTC-01:00, Azores, Cape Verde Is.\r\n"},
  {76, u"UTC      , Greenwich Mean Time, Casablanca, Monrovia, Dublin, London\r\n"},
  {77, u"UTC+01:00, Amsterdam, Berlin, Bern, Rome, Paris, West Central Africa\r\n"},
  {78, u"UTC+02:00, Athens, Bucharest, Cairo, Jerusalem\r\n"},
  {79, u"UTC+03:00, Baghdad, Kuwait, Riyadh, Moscow, Nairobi, Istanbul\r\n"},
  {80, u"UTC+03:30, Tehran\r\n"},
  {81, u"UTC+04:00, Abu Dhabi, Muscat, Baku, Tbilisi, Yerevan\r\n"},
  {82, u"UTC+04:30, Kabul\r\n"},
  {83, u"UTC+05:00, Ekaterinburg, Islamabad, Karachi, Tashkent\r\n"},
  {84, u"UTC+05:30, Chennai, Kolkata, Mumbai, New Delhi\r\n"},
  {85, u"UTC+05:45, Kathmandu\r\n"},
  {86, u"UTC+06:00, Almaty, Astana, Dhaka, Sri Jayawardenepura\r\n"},
  {87, u"UTC+06:30, Rangoon\r\n"},
  {88, u"UTC+07:00, Bangkok, Hanio, Jakarta, Krasnoyarsk, Novosibirsk\r\n"},
  {89, u"UTC+08:00, Beijing, Chongqing, Hong Kong, Urumqi, Taipei, Perth\r\n"},
  {90, u"UTC+09:00, Osaka, Sapporo, Tokyo, Seoul, Yakutsk\r\n"},
  {91, u"UTC+09:30, Adelaide, Darwin\r\n"},
  {92, u"UTC+10:00, Canberra, Melbourne, Sydney, Guam, Hobart, Vladivostok\r\n"},
  {93, u"UTC+11:00, Magadan, Solomon Is., New Caledonia\r\n"},
  {94, u"UTC+12:00, Auckland, Wellington, Fiji, Kamchatka, Marshall Is.\r\n"},
  {95, u"UTC+13:00, Nuku'alofa\r\n"},
  {96, u"UTC+14:00, Line Islands\r\n"},
  {97, u"LOCAL    , Local Time\r\n"},
  {L2_ZONE_OFFSET, u"UTC%1s%02d:%02d\r\n"},
  {L2_ZONE_LOCAL, u"LOCAL\r\n"},
  {L2_ZONE_NO_INFO, u"No additional information known."},
  {L2_LOAD_NOT_IMAGE, u"Image '%s' is not an image.\r\n"},
  {L2_LOAD_NOT_DRIVER, u"Image '%s' is not a driver.\r\n"},
  {L2_LOAD_LOADED, u"Image '%s' loaded at %x - %r\r\n"},
  {L2_LOAD_START_ERROR, u"Image '%s' error in StartImage: %r\r\n"},
  {L2_LS_LINE, u"%t %5s %1c % ,L11d  "},
  {L2_LS_NAME, u"%s\r\n"},
  {L2_LS_NAME_EXEC, u"%V%s%N\r\n"},
  {L2_LS_NAME_DIR, u"%B%s%N\r\n"},
  {L2_LS_SUMMARY, u"% ,L11d File(s) % ,L11d bytes\r\n% ,L11d Dir(s)\r\n"},
  {L2_LS_HEADER, u"Directory of: %H%s%N\r\n"},
  {L2_LS_NOT_FOUND, u"%H%s%N: File Not Found - '%H%s%N'\r\n"},
  {L2_LS_SFO_VOLUME, u"VolumeInfo,\"%s\",\"%Ld\",\"%5s\",\"%Ld\",\"%Ld\"\r\n"},
  {L2_LS_SFO_FILE, u"FileInfo,\"%s\",\"%Ld\",\"%Ld\",\"%s%s%s%s%s\",\"%02d:%02d:%02d\",\"%02d.%02d.%04d\","
                   u"\"%02d:%02d:%02d\",\"%02d.%02d.%04d\",\"%02d:%02d:%02d\",\"%02d.%02d.%04d\"\r\n"},
  {L2_VOL_INFO, u"Volume %s (%s)\r\n%Ld bytes total disk space\r\n%Ld bytes available on disk\r\n"
                u"%d bytes in each allocation unit\r\n"},
  {L2_RM_SUBTREE, u"Remove Subtree '%B%s%N' [y/n]?"},
  {L2_RM_DELETING, u"Deleting '%B%s%N'\r\n"},
  {L2_RM_DELETE_ERROR, u"Delete error: %r\r\n"},
  {L2_RM_OPEN_ERROR, u"Delete error.  Couldn't open file: %r\r\n"},
  {L2_RM_INVALID_TARGET, u"Delete error.  Invalid target '%B%s%N'\r\n"},
  {L2_RM_DONE, u"Delete successful.\r\n"},
  {L2_RM_READ_ONLY, u"%H%s%N: '%H%s%N' is read-only\r\n"},
  {L2_MV_MOVING, u"Moving %s -> %s\r\n"},
  {L2_MV_INTO_ITSELF, u"Cannot move a directory into itself or its subdirectory.\r\n"},
  {L2_MV_READ_ONLY, u"Cannot move to or from a read-only file or directory '%B%s%N'\r\n"},
  {L2_MV_CWD, u"Cannot move current working directory or its subdirectory.\r\n"},
  {L2_CP_COPYING, u"Copying %s -> %s\r\n"},
  {L2_CP_DIR_NEEDS_R, u"%H%s%N: Copying a directory requires -r.\r\n"},
  {L2_CP_NO_PATH, u"%H%s%N: The specified path does not exist - '%H%s%N'\r\n"},
  {L2_CP_SAME, u"%H%s%N: The source and destination are the same.\r\n"},
  {L2_CP_DEST_PARENT, u"%H%s%N: The destination is a parent of the source.\r\n"},
  {L2_CP_DEST_READ_ONLY, u"%H%s%N: The destination is read-only.\r\n"},
  {L2_CP_CREATE_FAILED, u"%H%s%N: The destination file '%B%s%N' failed to open with create.\r\n"},
  {133, u""},
  {134, u""},

  {135, PAGE_HEAD (u"attrib", u"Displays or modifies the attributes of files or directories.")
        SECTION (u"SYNOPSIS") LINE (u"ATTRIB [+a|-a] [+s|-s] [+h|-h] [+r|-r] [file...] [directory...]")
        SECTION (u"OPTIONS")
        LINE (u"  +a|-a      - Sets or clears the 'archive' attribute.")
        LINE (u"  +s|-s      - Sets or clears the 'system' attribute.")
        LINE (u"  +h|-h      - Sets or clears the 'hidden' attribute.")
        LINE (u"  +r|-r      - Sets or clears the 'read-only' attribute.")
        LINE (u"  file       - File name (wildcards are permitted).")
        LINE (u"  directory  - Directory name (wildcards are permitted).")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Without attribute switches the attributes of the named files, or of")
        LINE (u"     everything in the current directory, are shown: D directory, A archive,")
        LINE (u"     S system, H hidden, R read-only.")
        LINE (u"  2. With switches the attributes are added or removed; a read-only file is")
        LINE (u"     made writable first when -r is given.")
        LINE (u"  3. The same attribute cannot be both set and cleared.")
        SECTION (u"EXAMPLES")
        LINE (u"  Show the attributes of the current directory:")
        LINE (u"    fs0:\\> attrib")
        LINE (u"  Make a file hidden and read-only:")
        LINE (u"    fs0:\\> attrib +h +r notes.txt")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   One of the passed-in parameters was incorrectly")
        LINE (u"                            formatted or its value was out of bounds.")
        LINE (u"  SHELL_NOT_FOUND           A file or directory was not found.")
        LINE (u"  SHELL_ACCESS_DENIED       An attribute could not be written.")},
  {136, PAGE_HEAD (u"cd", u"Displays or changes the current directory.")
        SECTION (u"SYNOPSIS") LINE (u"CD [path]")
        SECTION (u"OPTIONS") LINE (u"  path - Relative path or absolute path on the current file system.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Without a path the current directory is shown.")
        LINE (u"  2. '.' is the current directory, '..' its parent; '\\' is the root of the")
        LINE (u"     current file system.")
        LINE (u"  3. A path naming another file system is refused; enter that file system")
        LINE (u"     first by typing its name (for example fs1:).")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> cd efi\\boot")
        LINE (u"    fs0:\\efi\\boot> cd ..")
        LINE (u"    fs0:\\efi> cd \\")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   Too many arguments were given.")
        LINE (u"  SHELL_NOT_FOUND           The path is not a directory, or there is no")
        LINE (u"                            current directory.")},
  {137, PAGE_HEAD (u"cp", u"Copies files or directories.")
        SECTION (u"SYNOPSIS") LINE (u"CP [-r] [-q] src [src...] [dst]")
        SECTION (u"OPTIONS")
        LINE (u"  -r  - Copies directories with everything in them.")
        LINE (u"  -q  - Quiet: replaces existing files without asking.")
        LINE (u"  src - Source file or directory (wildcards are permitted).")
        LINE (u"  dst - Destination; the current directory when only a source is given.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Several sources need a destination that is a directory.")
        LINE (u"  2. A file is never copied onto itself, nor a directory into itself.")
        LINE (u"  3. Before an existing file is replaced cp asks Yes, No, All or Cancel;")
        LINE (u"     'All' answers every later question of the same command.  Scripts")
        LINE (u"     and -q never ask.")
        LINE (u"  4. The free space of the destination is checked before the copy; a file")
        LINE (u"     that cannot be copied whole is not left behind half written.")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> cp readme.txt backup.txt")
        LINE (u"    fs0:\\> cp -r efi fs1:\\")
        LINE (u"    fs0:\\> cp *.nsh scripts")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   The arguments do not describe a copy.")
        LINE (u"  SHELL_NOT_FOUND           A source was not found.")
        LINE (u"  SHELL_ACCESS_DENIED       The destination could not be written.")
        LINE (u"  SHELL_VOLUME_FULL         The destination has too little free space.")
        LINE (u"  SHELL_ABORTED             The copy was cancelled.")},
  {138, PAGE_HEAD (u"map", u"Displays or defines file system mappings")
        SECTION (u"SYNOPSIS")
        LINE (u"MAP [-d <sname>]")
        LINE (u"MAP [[-r][-v][-c][-f][-u][-t <type[,type...]>][sname]]")
        LINE (u"MAP [sname handle | mapping]")
        SECTION (u"OPTIONS")
        LINE (u"  -d      - Deletes a mapping name.")
        LINE (u"  -r      - Resets the mappings to their defaults.")
        LINE (u"  -v      - Shows the media type, removability and current directory.")
        LINE (u"  -c      - Shows the consistent names only.")
        LINE (u"  -f      - Shows the normal names (FSn, BLKn) only.")
        LINE (u"  -u      - Adds mappings for devices that have none.")
        LINE (u"  -t      - Shows the devices of the types given: fp (floppy), hd (hard")
        LINE (u"            disk), cd (CD-ROM).")
        LINE (u"  -sfo    - Standard-format output.")
        LINE (u"  sname   - A mapping name.")
        LINE (u"  handle  - The number of a handle, as dh shows it.")
        LINE (u"  mapping - An existing mapping name, ending in ':'.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Without arguments every mapping is shown with its aliases and device")
        LINE (u"     path.")
        LINE (u"  2. A name and a handle or mapping give that device the new name, which")
        LINE (u"     holds letters and digits only.")
        SECTION (u"EXAMPLES")
        LINE (u"    Shell> map")
        LINE (u"    Shell> map -v fs0")
        LINE (u"    Shell> map data fs0:")
        LINE (u"    Shell> map -d data:")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   The arguments are not valid.")
        LINE (u"  SHELL_ACCESS_DENIED       The mapping could not be changed.")},
  {139, PAGE_HEAD (u"mkdir", u"Creates directories.")
        SECTION (u"SYNOPSIS") LINE (u"MKDIR dir [dir...]")
        SECTION (u"OPTIONS") LINE (u"  dir - The name of a directory to create.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Missing parent directories are created as well.")
        LINE (u"  2. A name that exists already is reported and left alone.")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> mkdir rafter")
        LINE (u"    fs0:\\> mkdir efi\\tools\\new")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The directories were created.")
        LINE (u"  SHELL_INVALID_PARAMETER   A name exists already, or none was given.")
        LINE (u"  SHELL_ACCESS_DENIED       A directory could not be created.")},
  {140, PAGE_HEAD (u"mv", u"Moves files.")
        SECTION (u"SYNOPSIS") LINE (u"MV src [src...] [dst]")
        SECTION (u"OPTIONS")
        LINE (u"  src - Source file or directory (wildcards are permitted).")
        LINE (u"  dst - Destination; the current directory when only a source is given.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. On one file system the entry is renamed in place.")
        LINE (u"  2. Between file systems it is copied, and the source is deleted only")
        LINE (u"     after the copy is complete.")
        LINE (u"  3. Read-only entries, the current directory and moves of a directory")
        LINE (u"     into itself are refused.")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> mv old.txt new.txt")
        LINE (u"    fs0:\\> mv *.log fs1:\\logs")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   An entry could not be moved as asked.")
        LINE (u"  SHELL_NOT_FOUND           A source was not found.")
        LINE (u"  SHELL_ABORTED             The move was cancelled.")},
  {141, PAGE_HEAD (u"parse", u"Parses standard format output files.")
        SECTION (u"SYNOPSIS") LINE (u"PARSE filename tablename column [-i <Instance>] [-s <Instance>]")
        SECTION (u"OPTIONS")
        LINE (u"  filename  - A file of standard-format output; left out when the input")
        LINE (u"              comes from a pipe.")
        LINE (u"  tablename - The name of the records to read.")
        LINE (u"  column    - The column to print; 1 is the record name.")
        LINE (u"  -i        - Only the given record of that name (from 1).")
        LINE (u"  -s        - The given block of command output (from 1).")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Commands given -sfo write records such as FileInfo,\"name\",\"size\".")
        LINE (u"  2. parse prints one column of the chosen records, one value a line.")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> ls -sfo > out.txt")
        LINE (u"    fs0:\\> parse out.txt FileInfo 2")
        LINE (u"    fs0:\\> ls -sfo | parse FileInfo 3 -i 2")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   The arguments or a column are not valid.")
        LINE (u"  SHELL_NOT_FOUND           The file could not be opened.")},
  {142, PAGE_HEAD (u"reset", u"Reset the system.")
        SECTION (u"SYNOPSIS")
        LINE (u"RESET [-w [string]]")
        LINE (u"RESET [-s [string]]")
        LINE (u"RESET [-c [string]]")
        SECTION (u"OPTIONS")
        LINE (u"  -w     - Warm reset.")
        LINE (u"  -s     - Shutdown.")
        LINE (u"  -c     - Cold reset (the default).")
        LINE (u"  -fwui  - Starts the firmware's user interface at the next boot.")
        LINE (u"  string - A text handed to the reset.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Only one of -w, -s and -c may be given.")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_INVALID_PARAMETER   The arguments are not valid.")
        LINE (u"  SHELL_UNSUPPORTED         The firmware cannot start its user interface.")},
  {143, PAGE_HEAD (u"rm", u"Deletes one or more files or directories.")
        SECTION (u"SYNOPSIS") LINE (u"RM [-q] file/directory [file/directory ...]")
        SECTION (u"OPTIONS")
        LINE (u"  -q             - Quiet: no question, no progress messages.")
        LINE (u"  file/directory - What to delete (wildcards are permitted).")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. A directory is deleted with everything in it; rm asks before it")
        LINE (u"     removes a directory that is not empty.")
        LINE (u"  2. The root of a file system, the current directory and the directories")
        LINE (u"     above it are never deleted; read-only entries stop the delete.")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> rm old.txt")
        LINE (u"    fs0:\\> rm -q tmp")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             Everything named was deleted.")
        LINE (u"  SHELL_INVALID_PARAMETER   A target may not be deleted.")
        LINE (u"  SHELL_NOT_FOUND           A name matched nothing.")
        LINE (u"  SHELL_ACCESS_DENIED       An entry could not be deleted.")
        LINE (u"  SHELL_ABORTED             The delete was cancelled.")},
  {144, PAGE_HEAD (u"set", u"Displays or modifies UEFI Shell environment variables.")
        SECTION (u"SYNOPSIS")
        LINE (u"SET [-v] [sname [value]]")
        LINE (u"SET [-d <sname>]")
        SECTION (u"OPTIONS")
        LINE (u"  -d    - Deletes the variable.")
        LINE (u"  -v    - The variable is volatile: it is lost at the next boot.")
        LINE (u"  sname - The name of the variable.")
        LINE (u"  value - Its new value.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Without arguments every variable is shown.")
        LINE (u"  2. Variables are replaced in command lines by %name%.")
        SECTION (u"EXAMPLES")
        LINE (u"    Shell> set path fs0:\\efi\\tools")
        LINE (u"    Shell> set -v temp 1")
        LINE (u"    Shell> set -d temp")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   The arguments are not valid.")
        LINE (u"  SHELL_DEVICE_ERROR        The variable could not be deleted.")},
  {145, PAGE_HEAD (u"date", u"Displays and sets the current date for the system.")
        SECTION (u"SYNOPSIS") LINE (u"DATE [mm/dd/[yy]yy][-sfo]")
        SECTION (u"OPTIONS")
        LINE (u"  -sfo - Standard-format output.")
        LINE (u"  mm   - Month (1-12).")
        LINE (u"  dd   - Day (1-31).")
        LINE (u"  yy   - Year: 98 and 99 are 1998 and 1999, 00 to 97 are 2000 to 2097.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Without a date the current date is shown.")
        SECTION (u"EXAMPLES")
        LINE (u"    Shell> date 02/29/2024")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   The date is not valid.")
        LINE (u"  SHELL_DEVICE_ERROR        The clock could not be read.")},
  {146, PAGE_HEAD (u"time", u"Displays or sets the time for the system.")
        SECTION (u"SYNOPSIS") LINE (u"TIME [hh:mm[:ss]] [-tz tz] [-d dl]")
        SECTION (u"OPTIONS")
        LINE (u"  -tz - Time zone in minutes from UTC (-1440 to 1440), or _local.")
        LINE (u"  -d  - Daylight saving: 0, 1 (affected) or 3 (affected and adjusted);")
        LINE (u"        without a value the current setting is shown.")
        LINE (u"  hh  - Hour (0-23); mm - minute (0-59); ss - second (0-59).")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Without arguments the current time and zone are shown.")
        SECTION (u"EXAMPLES")
        LINE (u"    Shell> time 13:05")
        LINE (u"    Shell> time -tz 60")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   The time or a value is not valid.")
        LINE (u"  SHELL_DEVICE_ERROR        The clock could not be read.")},
  {147, PAGE_HEAD (u"timezone", u"Displays or sets time zone information.")
        SECTION (u"SYNOPSIS") LINE (u"TIMEZONE [-s hh:mm | -l] [-b] [-f]")
        SECTION (u"OPTIONS")
        LINE (u"  -s - Sets the zone, as an offset from UTC such as -08:00, or _local.")
        LINE (u"  -l - Lists the known zones.")
        LINE (u"  -f - Shows the full description of the zone.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Without switches the current zone is shown.")
        LINE (u"  2. Only the zones of the list can be set.")
        SECTION (u"EXAMPLES")
        LINE (u"    Shell> timezone -s -08:00")
        LINE (u"    Shell> timezone -f")},
  {148, PAGE_HEAD (u"ls", u"Lists the contents of a directory or file information.")
        SECTION (u"SYNOPSIS") LINE (u"LS [-r] [-a[attrib]][-sfo][file]")
        SECTION (u"OPTIONS")
        LINE (u"  -r     - Lists the subdirectories too.")
        LINE (u"  -a     - Lists the entries that have every attribute given: a archive,")
        LINE (u"           d directory, h hidden, r read-only, s system; -a alone lists")
        LINE (u"           everything, hidden and system entries included.")
        LINE (u"  -sfo   - Standard-format output.")
        LINE (u"  file   - A directory, a file or a pattern.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Without -a hidden and system entries are not listed.")
        LINE (u"  2. Times are shown in the local time zone.")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> ls")
        LINE (u"    fs0:\\> ls -r -ah *.efi")
        LINE (u"    fs0:\\> ls -sfo")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   The arguments are not valid.")
        LINE (u"  SHELL_NOT_FOUND           Nothing matched.")
        LINE (u"  SHELL_ABORTED             The listing was stopped.")},
  {149, PAGE_HEAD (u"load", u"Loads a UEFI driver into memory.")
        SECTION (u"SYNOPSIS") LINE (u"LOAD [-nc] file [file...]")
        SECTION (u"OPTIONS")
        LINE (u"  -nc  - Loads the driver without connecting it to devices.")
        LINE (u"  file - A driver image (wildcards are permitted).")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Applications are refused; drivers are started and, unless -nc is")
        LINE (u"     given, every device is connected afterwards.")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> load ext2_x64.efi")
        LINE (u"    fs0:\\> load -nc *.efi")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The drivers were loaded.")
        LINE (u"  SHELL_INVALID_PARAMETER   No file was given.")
        LINE (u"  SHELL_NOT_FOUND           A file was not found.")
        LINE (u"  SHELL_DEVICE_ERROR        An image could not be loaded or started.")},
  {150, PAGE_HEAD (u"vol", u"Displays or modifies information about a disk volume.")
        SECTION (u"SYNOPSIS")
        LINE (u"VOL [fs] [-n <VolumeLabel>]")
        LINE (u"VOL [fs] [-d]")
        SECTION (u"OPTIONS")
        LINE (u"  fs - The file system; the current one when left out.")
        LINE (u"  -n - Sets the label: at most 11 characters, none of")
        LINE (u"       % ^ * + = [ ] | : ; \" < > ? / and no space.")
        LINE (u"  -d - Clears the label.")
        SECTION (u"DESCRIPTION")
        LINE (u"  1. Shows the label, access, size, free space and allocation unit.")
        SECTION (u"EXAMPLES")
        LINE (u"    fs0:\\> vol")
        LINE (u"    fs0:\\> vol fs1: -n DATA")
        SECTION (u"RETURNVALUES")
        LINE (u"  SHELL_SUCCESS             The action was completed as requested.")
        LINE (u"  SHELL_INVALID_PARAMETER   The arguments or the label are not valid.")
        LINE (u"  SHELL_ACCESS_DENIED       The volume could not be opened or written.")},
  {0, NULL},
};
