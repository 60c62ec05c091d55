@if a == a then
@echo never
