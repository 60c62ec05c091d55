@echo w1
