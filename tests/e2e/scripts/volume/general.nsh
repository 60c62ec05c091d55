@fs0:
@echo -off
echo hello   world
echo
alias -v greet echo
greet through an alias
alias greet
type lines.txt
cat wide.txt
echo lasterror %lasterror%
type missing.txt
echo lasterror %lasterror%
echo -5
ver -s
help -usage ver
echo -on
echo echo is on again
@echo the at sign hides this line
pause
echo after the first pause
pause -q
echo never printed
