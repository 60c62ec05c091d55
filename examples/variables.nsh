# Output can go into a shell variable (">v"), and %name% puts a value in.
@say hello from a variable >v greeting
@say The variable greeting holds: %greeting%
@say An escaped name stays a name: ^%greeting^%
@nosuch-command
@say lasterror after an unknown command: %lasterror%
