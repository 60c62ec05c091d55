@echo -off
check execute fs0:\exit.nsh
echo lasterror %lasterror%
check execute fs0:\sub.nsh
echo lasterror %lasterror%
check execute check fail
check execute exit 7
check execute exit /b 7
check execute nosuch
check execute goto nowhere
check execute check print ok
echo the end
