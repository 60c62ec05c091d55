# Execute runs a line in a second copy of the shell, with its own state.
@check copy
@check execute check copy
