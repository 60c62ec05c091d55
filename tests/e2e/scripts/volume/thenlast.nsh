@if a == a then echo
@echo never
@endif
