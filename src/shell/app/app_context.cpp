/*
 * Gathers the compiled-in configuration, package details and access table with the caller's assets
 * into one AppContext; the icon stays empty and the assets are handed on by move.
 */
#include "src/shell/app/app_context.h"

#include <utility>

namespace ql::shell {

AppContext build_app_context(AssetTable assets) {
  AppConfig config = make_app_config();
  std::optional<WindowIcon> icon;  // see the note on the member
  PackageInfo package = make_package_info();
  AccessTable access = build_access_table();
  return AppContext{std::move(config), std::move(assets), std::move(icon), std::move(package), std::move(access)};
}

AppContext build_context_entry(AssetTable assets) { return build_app_context(std::move(assets)); }

}  // namespace ql::shell
