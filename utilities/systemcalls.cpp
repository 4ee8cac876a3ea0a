#include "systemcalls.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace cellreport {

namespace {

// A descriptor may come non-blocking from the parent (standard error shared
// with it as a pipe or terminal): a full one is waited for rather than the
// rest of the text lost. errno stays EAGAIN when the wait fails.
bool waitforroom(int descriptor) {
  pollfd room{descriptor, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&room, 1, -1);
  } while (ready < 0 && errno == EINTR);
  errno = EAGAIN;
  return ready > 0 && !(room.revents & (POLLERR | POLLHUP | POLLNVAL));
}

}  // namespace

bool writeall(int descriptor, const char *text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(descriptor, text, length);
    if (written < 0) {
      if (errno == EINTR || (errno == EAGAIN && waitforroom(descriptor))) continue;
      return false;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

ssize_t readsome(int descriptor, char *buffer, std::size_t length) {
  ssize_t got;
  do {
    got = ::read(descriptor, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace cellreport
