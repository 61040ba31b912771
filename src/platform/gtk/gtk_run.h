#pragma once
// The GTK/WebKitGTK backend's entry: builds the application, applies single instance (a second
// launch hands over its arguments and working folder, then returns 0), runs the setup hook at
// loop start and returns the exit code given to App::quit.
#include "src/platform/run_config.h"

namespace ql::platform::gtk {

int run(RunConfig config);

}  // namespace ql::platform::gtk
