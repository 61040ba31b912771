#pragma once
// Names the calling thread as the system shows it (/proc/<pid>/task/<tid>/comm, top -H), so
// the program's threads can be told apart when one of them wakes too often or hangs. Linux
// keeps at most 15 bytes of a name.
#include <pthread.h>

#include <cstddef>

namespace ql::platform {

template <std::size_t N>
void name_this_thread(const char (&name)[N]) {
  static_assert(N <= 16, "a thread name has at most 15 bytes");
  (void)pthread_setname_np(pthread_self(), name);
}

}  // namespace ql::platform
