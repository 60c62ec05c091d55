@echo leaving with 16
@exit 0x10
@echo never
