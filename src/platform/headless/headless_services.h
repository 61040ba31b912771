#pragma once
// The headless backend's desktop services: tray, notifications, opener, credential store, folders
// and autostart, each an in-memory fake that records what it was asked and can be made to fail.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/services.h"

namespace ql::platform::headless {

class HeadlessTray : public Tray {
 public:
  Result<void> build(TraySpec desc) override;
  Result<void> set_menu(std::vector<TrayMenuItem> menu) override;
  void set_checked(std::string_view item_id, bool checked) override;
  void set_text(std::string_view item_id, std::string text) override;
  void set_enabled(std::string_view item_id, bool enabled) override;
  std::optional<TraySpec> desc() const;
  // The item with that id anywhere in the menu, as it stands now.
  std::optional<TrayMenuItem> item(std::string_view item_id) const;
  bool is_shown() override { return host_present.load(); }
  bool fail_build = false;
  // Whether a tray host shows the icon (a desktop without one: false).
  std::atomic<bool> host_present{true};

 private:
  TrayMenuItem* find(std::string_view item_id);
  mutable std::mutex mu_;
  std::optional<TraySpec> menu_desc_;
};

class HeadlessNotifier : public Notifier {
 public:
  Result<void> show(std::string title, std::string body) override;
  std::vector<std::pair<std::string, std::string>> shown() const;
  bool fail = false;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

class HeadlessOpener : public Opener {
 public:
  Result<void> open_uri(std::string uri) override;
  Result<void> reveal(std::filesystem::path file) override;
  std::vector<std::string> opened() const;  // "open <uri>" / "reveal <path>"
  bool fail = false;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

class HeadlessSecrets : public Secrets {
 public:
  SecretLookup get(std::string_view account) override;
  Result<void> set(std::string_view account, std::string_view secret) override;
  Result<void> remove(std::string_view account) override;
  // Makes every call fail as a locked or absent keyring does.
  bool store_fails = false;
  // Runs at the start of every get(), on the caller's thread: a test acts while the program
  // waits on the store (as it may on a keyring's D-Bus answer). Set before the program starts.
  std::function<void()> before_get;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
};

// Folders under one root (a test's temporary folder).
class HeadlessFolders : public Folders {
 public:
  explicit HeadlessFolders(std::filesystem::path root = {});
  std::optional<std::filesystem::path> data_dir() override;
  std::optional<std::filesystem::path> log_dir() override;
  std::optional<std::filesystem::path> downloads_dir() override;
  std::optional<std::filesystem::path> documents_dir() override;
  std::optional<std::filesystem::path> home_dir() override;
  Result<std::filesystem::path> runtime_dir() override;
  void set_root(std::filesystem::path root);
  // As on a desktop whose user folders are not configured: no Downloads or Documents folder.
  std::atomic<bool> special_dirs_unset{false};

 private:
  std::mutex mu_;
  std::filesystem::path root_;
};

class HeadlessAutostart : public Autostart {
 public:
  Result<bool> is_enabled() override;
  Result<void> set_enabled(bool on) override;
  bool fail = false;

 private:
  std::mutex mu_;
  bool on_ = false;
};

}  // namespace ql::platform::headless
