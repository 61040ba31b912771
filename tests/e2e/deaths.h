#pragma once
// The web process deaths of the end-to-end build (tests/e2e/deaths.sh, QL_E2E_DEATHS=1): the
// driver kills, one kind at a time, the processes WebKit runs for the program (the main
// window's page, the spare kept for the next ring card, the network process, a ringing card
// twice, the side window's page) with SIGKILL, as the out-of-memory killer would, and reports
// what the program shows afterwards as "E2E <json>" lines. QL_E2E_DIR/shot-<name> asks the run
// for a screenshot; QL_E2E_DIR/<name>-shot-done says it was taken.
#include <nlohmann/json.hpp>

#include "src/platform/app.h"
#include "src/shell/app/run.h"

namespace ql::e2e {

bool deaths_mode();
// After the program's setup: the driver's thread.
void deaths_setup(platform::App& app, shell::Shell& shell);
// A report of a page script; true when the deaths driver took it.
bool deaths_report(const nlohmann::json& args);

}  // namespace ql::e2e
