@echo in sub
@exit /b 5
@echo never
