@echo %0 %1 %9
@shift
@echo %0 %1 %9
@shift
@echo %0 %1 %9
