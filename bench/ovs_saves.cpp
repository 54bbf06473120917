// Counts the saves of a state file from outside the process that makes them: each save
// renames a new file onto the state file's name, which inotify reports on its folder.
//
//   ovs_saves STATE_FILE
//
// Prints "saves=COUNT" once its standard input closes.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ovs_saves STATE_FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO) < 0) {
    std::perror("ovs_saves: inotify");
    return 1;
  }
  std::printf("watching\n");
  std::fflush(stdout);
  long saves = 0;
  alignas(inotify_event) char events[64 * 1024];
  for (pollfd ready[2] = {{watch, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};;) {
    poll(ready, 2, -1);
    if (ready[0].revents != 0) {
      const ssize_t n = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && name == event->name) ++saves;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (ready[1].revents != 0) break;
  }
  std::printf("saves=%ld\n", saves);
  return 0;
}
