// The program's entry: everything starts in ql::shell::run, on the GTK/WebKitGTK backend.
#include <string>
#include <vector>

#include "src/platform/engine_painting.h"
#include "src/platform/gtk/gtk_run.h"
#include "src/shell/app/run.h"

namespace {

[[noreturn]] void program_entry(int argc, char** argv) {
  ql::platform::choose_engine_painting();
  ql::shell::run(std::vector<std::string>(argv, argv + argc), ql::platform::gtk::run);
}

}  // namespace

int main(int argc, char** argv) { program_entry(argc, argv); }
