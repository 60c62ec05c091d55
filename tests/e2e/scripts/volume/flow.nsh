@echo -off
fs0:
if /i abc eq ABC then
  echo case-blind eq holds
endif
if /i abc ne ABC then
  echo a case difference still counts for ne
endif
if 10 gt 9 then
  echo numbers compare as numbers
endif
if /s 10 gt 9 then
  echo never
else
  echo as strings 10 comes before 9
endif
if -1 ult 1 then
  echo never
else
  echo unsigned -1 is large
endif
if -1 lt 1 then
  echo signed -1 is small
endif
if 0x8000000000000002 == efierror(2) then
  echo efierror sets the top bit
endif
if not exist nothing.txt then
  echo no such file
endif
if exist(lines.txt) and isint(0x1F) then
  echo exist and isint
endif
if a == a or b == c and x == y then
  echo right grouping settles early
endif
if a == b and c == c or d == d then
  echo never
else
  echo a false first statement settles early
endif
if nothing a == b then
  echo a prefix of not counts as not
endif
if 1 == 1 then
  if 2 == 3 then
    echo never
  else
    if 4 == 4 then
      echo nested else and if
    endif
  endif
endif
goto forward
echo never
:back
echo back by wrap-around
goto done
:forward
echo forward
goto back
:done
stall 1000
shifter.nsh a b c d e f g h i j k
sub.nsh
echo sub ended with %lasterror%
echo the end
goto nowhere
echo never
