#pragma once
// What the program hands to a backend's run(): its identity, its arguments and the hooks the
// framework calls.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "src/platform/app.h"
#include "src/platform/types.h"

namespace ql::platform {

struct RunConfig {
  std::string app_id;              // "com.quillora.desktop"
  std::vector<std::string> args;   // the program's arguments, argv[0] first
  CommandHandler command_handler;
  CommandAccess command_access;    // null = every command refused
  AssetServer asset_server;
  // The credential store App::secrets() hands out (the GTK backend's; the headless backend
  // keeps its own recording store). Null: every call fails as a store that cannot be reached.
  std::shared_ptr<Secrets> secrets;
  // The opener App::opener() hands out instead of the system's (tests record what would open).
  std::shared_ptr<Opener> opener;
  // Server certificates the webviews accept for a host whatever their chain (a test server's
  // certificate from a test authority). The program itself never sets any.
  struct TrustedCertificate {
    std::string host;
    std::string pem;
  };
  std::vector<TrustedCertificate> trusted_certificates;
  // Called once on the main thread when the loop starts, before any other event. An error ends
  // start-up: run() prints it and returns a failure code.
  std::function<Result<void>(App&)> setup;
  // Called once on the main thread when the loop is over, while the App still exists: what was
  // handed a reference to it in `setup` lets go of it here.
  std::function<void()> loop_ended;
};

}  // namespace ql::platform
