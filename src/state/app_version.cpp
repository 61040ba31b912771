// The program's version, the only place it is compiled in: a build of the same sources under
// another version number (the end-to-end update run installs one) compiles this file again.
#include "src/state/snapshot.h"

#ifndef QL_APP_VERSION
#error "QL_APP_VERSION must be defined by the build"
#endif

namespace ql::state {

const std::string_view kAppVersion = QL_APP_VERSION;

}  // namespace ql::state
