# A script's arguments are %0 (its own path) to %9; missing ones are "".
@say This script is %0
@say First argument: %1
@say Second argument: %2
@say Third argument, given or not: %3
