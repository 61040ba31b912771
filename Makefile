# The two commands a new user needs:
#   make run   installs what is missing, builds and starts Quillora
#   make test  installs what is missing, builds and runs every test layer
.PHONY: run test
run:
	@bash tools/run.sh
test:
	@bash tools/test-all.sh
