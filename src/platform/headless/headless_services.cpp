// The fake desktop services of the headless backend: tray, notifications, opener, credential
// store, folders and autostart, each recording what it was asked.
#include "src/platform/headless/headless_services.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

namespace ql::platform::headless {

namespace {

// Searches depth first, an item before its children, so with a duplicated id the first one in menu
// order wins. An item without an id never matches, not even an empty id asked for, yet its
// children are still searched. The pointer leads into the caller's vector and holds only until
// that vector changes.
TrayMenuItem* find_item(std::vector<TrayMenuItem>& items, std::string_view id) {
  for (auto& it : items) {
    if (!it.id.empty() && it.id == id) return &it;
    if (auto* child = find_item(it.children, id)) return child;
  }
  return nullptr;
}

}  // namespace

// A second build replaces the whole earlier description, while a forced failure leaves it as it
// was.
Result<void> HeadlessTray::build(TraySpec desc) {
  if (fail_build) return err("tray icon could not be built");
  std::lock_guard lock(mu_);
  menu_desc_ = std::move(desc);
  return {};
}

Result<void> HeadlessTray::set_menu(std::vector<TrayMenuItem> menu) {
  std::lock_guard lock(mu_);
  // Needs a successful build first. Only the menu is replaced, so the other fields of the
  // description stay as built.
  if (!menu_desc_) return err("the tray is not built");
  menu_desc_->menu = std::move(menu);
  return {};
}

// The caller must hold mu_: the setters already do, and a std::mutex cannot be locked twice by one
// thread. The pointer must not be used after the lock is released.
TrayMenuItem* HeadlessTray::find(std::string_view item_id) {
  if (!menu_desc_) return nullptr;
  return find_item(menu_desc_->menu, item_id);
}

void HeadlessTray::set_checked(std::string_view item_id, bool checked) {
  std::lock_guard lock(mu_);
  // An unknown id, or a tray not yet built, is passed over silently, since the caller gets no
  // result to read.
  if (auto* it = find(item_id)) it->checked = checked;
}

void HeadlessTray::set_text(std::string_view item_id, std::string text) {
  std::lock_guard lock(mu_);
  if (auto* it = find(item_id)) it->text = std::move(text);
}

void HeadlessTray::set_enabled(std::string_view item_id, bool enabled) {
  std::lock_guard lock(mu_);
  if (auto* it = find(item_id)) it->enabled = enabled;
}

std::optional<TraySpec> HeadlessTray::desc() const {
  std::lock_guard lock(mu_);
  return menu_desc_;
}

std::optional<TrayMenuItem> HeadlessTray::item(std::string_view item_id) const {
  std::lock_guard lock(mu_);
  if (!menu_desc_) return std::nullopt;
  // find_item wants a mutable vector and this method is const, so the search runs on a copy. The
  // returned item includes its children and does not follow later changes.
  auto copy = menu_desc_->menu;
  if (auto* it = find_item(copy, item_id)) return *it;
  return std::nullopt;
}

Result<void> HeadlessNotifier::show(std::string title, std::string body) {
  if (fail) return err("no notification service");
  std::lock_guard lock(mu_);
  // Reached only when the call succeeds, so a failed notification leaves no entry.
  shown_.emplace_back(std::move(title), std::move(body));
  return {};
}

std::vector<std::pair<std::string, std::string>> HeadlessNotifier::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

Result<void> HeadlessOpener::open_uri(std::string uri) {
  if (fail) return err("no handler");
  std::lock_guard lock(mu_);
  // The leading word lets both kinds of request share one list in call order: open_uri with "a:b"
  // records "open a:b".
  opened_.push_back("open " + uri);
  return {};
}

Result<void> HeadlessOpener::reveal(std::filesystem::path file) {
  if (fail) return err("no file manager");
  std::lock_guard lock(mu_);
  opened_.push_back("reveal " + file.string());
  return {};
}

std::vector<std::string> HeadlessOpener::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

SecretLookup HeadlessSecrets::get(std::string_view account) {
  // Runs before the lock is taken and before store_fails is read, so the hook may call set() or
  // remove() on this object without deadlock, and may still make this very lookup fail.
  if (before_get) before_get();
  if (store_fails) return {SecretLookup::Status::StoreFailed, {}, "the credential store is locked"};
  std::lock_guard lock(mu_);
  auto it = entries_.find(account);
  // A missing entry has its own status, so callers can tell it from a store that did not answer.
  if (it == entries_.end()) return {SecretLookup::Status::NoEntry, {}, {}};
  return {SecretLookup::Status::Found, it->second, {}};
}

Result<void> HeadlessSecrets::set(std::string_view account, std::string_view secret) {
  if (store_fails) return err("the credential store is locked");
  std::lock_guard lock(mu_);
  // Overwrites an existing secret for the account.
  entries_[std::string(account)] = std::string(secret);
  return {};
}

Result<void> HeadlessSecrets::remove(std::string_view account) {
  if (store_fails) return err("the credential store is locked");
  std::lock_guard lock(mu_);
  // Removing an account that has no entry counts as success.
  if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
  return {};
}

HeadlessFolders::HeadlessFolders(std::filesystem::path root) : root_(std::move(root)) {}

void HeadlessFolders::set_root(std::filesystem::path root) {
  std::lock_guard lock(mu_);
  root_ = std::move(root);
}

std::optional<std::filesystem::path> HeadlessFolders::data_dir() {
  std::lock_guard lock(mu_);
  // An empty root means no folders at all. Otherwise the path is only composed here, and nothing
  // is created on disk.
  if (root_.empty()) return std::nullopt;
  return root_ / "data";
}

std::optional<std::filesystem::path> HeadlessFolders::log_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty()) return std::nullopt;
  return root_ / "logs";
}

std::optional<std::filesystem::path> HeadlessFolders::downloads_dir() {
  std::lock_guard lock(mu_);
  // The flag takes away Downloads and Documents only; the data, log, home and runtime folders
  // still resolve.
  if (root_.empty() || special_dirs_unset) return std::nullopt;
  return root_ / "Downloads";
}

std::optional<std::filesystem::path> HeadlessFolders::documents_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty() || special_dirs_unset) return std::nullopt;
  return root_ / "Documents";
}

std::optional<std::filesystem::path> HeadlessFolders::home_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty()) return std::nullopt;
  return root_ / "home";
}

// Unlike the other lookups this one creates its folder, since callers get a path they can use at
// once.
Result<std::filesystem::path> HeadlessFolders::runtime_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty()) return err("no runtime folder");
  auto dir = root_ / "runtime";
  std::error_code ec;
  // A folder that already exists is no error here, so repeated calls succeed.
  std::filesystem::create_directories(dir, ec);
  if (ec) return err(ec.message());
  ::chmod(dir.c_str(), 0700);
  return dir;
}

Result<bool> HeadlessAutostart::is_enabled() {
  // A forced failure leaves on_ alone, so the last stored value is back once the flag is cleared.
  if (fail) return err("autostart entry unreadable");
  std::lock_guard lock(mu_);
  return on_;
}

Result<void> HeadlessAutostart::set_enabled(bool on) {
  if (fail) return err("autostart entry not writable");
  std::lock_guard lock(mu_);
  on_ = on;
  return {};
}

}  // namespace ql::platform::headless
