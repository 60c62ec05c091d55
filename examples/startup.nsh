# The shell runs this script when it starts (after the countdown).  Every
# line is shown with the prompt before it runs, unless it begins with '@'.
# "say" is the check application of the test suite, copied as
# FS1:\efi\tools\say.efi by the run command: it prints its words.
@fs0:
@say Hello from the shell.
@say Sample scripts here: args.nsh, variables.nsh, nested.nsh.  Run one by its name, for example: args one "two words"
say This line was shown before it ran.
