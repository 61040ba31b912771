// The single instance without a session bus: the running instance listens on a socket in the
// private runtime folder; a second launch hands over its arguments and working folder there.
#include "src/platform/gtk/gtk_app_impl.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ql::platform::gtk {

namespace {

// Gives an empty string when the folder cannot be read or its path does not fit in 4096 bytes; the
// receiving side also uses an empty string when no folder was sent.
std::string current_dir() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size())) return buf.data();
  return {};
}

// 1048576 bytes. Without a limit, one connection that never ends could grow the running instance's
// memory freely.
constexpr std::size_t kMaxHandOver = 1 << 20;

// Fills in the address, or returns false when the path does not fit. The terminating zero needs
// room too: with the 108-byte sun_path of Linux, a path of 107 bytes is accepted and one of 108 is
// refused.
bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const auto& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

// Returns 0 after handing over, or a failure code.
int hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  sockaddr_un addr{};
  if (!socket_address(socket_path, addr)) return 1;
  // The running instance takes the lock before it listens: give a starting one a moment.
  int fd = -1;
  // 50 tries with 100 ms between them wait about five seconds in all. Each try needs a fresh
  // socket, since the failed one is closed.
  for (int attempt = 0; attempt < 50; ++attempt) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    ::close(fd);
    fd = -1;
    // No socket file yet, or a file nobody listens on, can both mean an instance that is still
    // starting. Another error will not pass by waiting, so it ends the loop.
    if (errno != ENOENT && errno != ECONNREFUSED) break;
    ::usleep(100 * 1000);
  }
  if (fd < 0) {
    std::fprintf(stderr, "another instance holds the lock but does not answer: %s\n", std::strerror(errno));
    return 1;
  }
  nlohmann::json msg = {{"args", args}, {"cwd", current_dir()}};
  // Arguments and paths on Linux may hold bytes that are not UTF-8. The replace handler swaps
  // those for a substitute character, where the default one would throw.
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a connection closed by the other side into an error here; otherwise
    // SIGPIPE would end this process. A send may also take only part of the text, hence the loop.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Success means that the whole text went into the socket, not that the running instance has
  // acted on it.
  return sent == text.size() ? 0 : 1;
}

// Does nothing without a fallback record or when already listening. A failure on the way leaves
// listen_fd at -1, and the program runs on without taking hand-overs.
void GtkAppImpl::listen_fallback() {
  if (!fallback_ || fallback_->listen_fd >= 0) return;
  ::unlink(fallback_->socket_path.c_str());  // left by an instance that crashed; we hold the lock
  sockaddr_un addr{};
  if (!socket_address(fallback_->socket_path, addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  // From here the FallbackInstance destructor closes the socket and removes its file.
  fallback_->listen_fd = fd;
  fallback_->watch = g_unix_fd_add(fd, G_IO_IN, on_accept, this);
}

gboolean GtkAppImpl::on_accept(gint fd, GIOCondition, gpointer self) {
  auto* app = static_cast<GtkAppImpl*>(self);
  // One connection per call is enough: the listening socket stays readable while others wait, so
  // the main loop calls again.
  int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) return G_SOURCE_CONTINUE;
  // Only this user's own launches may hand over arguments.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    ::close(conn);
    return G_SOURCE_CONTINUE;
  }
  // The state of one connection while its message arrives in pieces. It belongs to the watch
  // below, whose destroy function closes the socket and frees it.
  struct Conn {
    GtkAppImpl* app;
    int fd;
    std::string data;
  };
  auto* c = new Conn{app, conn, {}};
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint cfd, GIOCondition, gpointer data) -> gboolean {
        auto* cn = static_cast<Conn*>(data);
        char buf[4096];
        for (;;) {
          ssize_t n = ::read(cfd, buf, sizeof buf);
          if (n > 0) {
            cn->data.append(buf, static_cast<std::size_t>(n));
            // Removing the watch runs the destroy function, so an oversized message is dropped
            // unread.
            if (cn->data.size() > kMaxHandOver) return G_SOURCE_REMOVE;
            continue;
          }
          // Nothing more for now: the part read so far stays in data until the next wake-up.
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
          if (n < 0 && errno == EINTR) continue;
          break;  // end of the message (or an error)
        }
        // With exceptions off, a broken or cut-off message gives a discarded value. An exception
        // must not travel up through GLib's C code.
        auto doc = nlohmann::json::parse(cn->data, nullptr, false);
        if (!doc.is_discarded() && doc.is_object() && doc.contains("args") && doc["args"].is_array()) {
          std::vector<std::string> args;
          for (const auto& a : doc["args"]) {
            if (a.is_string()) args.push_back(a.get<std::string>());
          }
          std::string cwd = doc.contains("cwd") && doc["cwd"].is_string() ? doc["cwd"].get<std::string>() : "";
          cn->app->fire_second_instance(std::move(args), std::move(cwd));
        }
        return G_SOURCE_REMOVE;
      },
      c,
      [](gpointer data) {
        auto* cn = static_cast<Conn*>(data);
        ::close(cn->fd);
        delete cn;
      });
  return G_SOURCE_CONTINUE;
}

}  // namespace ql::platform::gtk
