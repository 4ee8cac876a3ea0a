// Placeholder until the unit layer lands.
#include "units.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "diagnostics.hpp"

namespace cellreport {

namespace {
std::map<std::int32_t, fileunit> unittable;
}

fileunit &openunit(std::int32_t unit, std::string_view name, std::string_view status) {
  fileunit &u = unittable[unit];
  u.unitno = unit;
  char cwd[maxpath];
  if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
  std::size_t n = std::strlen(cwd);
  std::memcpy(u.filepath, cwd, n);
  u.filepath[n++] = '/';
  std::memcpy(u.filepath + n, name.data(), name.size());
  n += name.size();
  u.filepath[n] = 0;
  u.pathlength = n;
  int flags = O_RDWR | (status == "REPLACE" ? O_CREAT : 0);
  u.filedesc = ::open(u.filepath, flags, 0666);
  if (u.filedesc < 0) {
    u.oserror = errno;
    fatalerror(u.oserror == ENOENT ? 29 : 30, u);
  }
  if (status == "REPLACE") ::ftruncate(u.filedesc, 0);
  u.diskfile = true;
  u.truncafterwrite = true;
  u.buffer = static_cast<char *>(std::malloc(initialbuffersize));
  u.buffersize = initialbuffersize;
  u.connected = true;
  return u;
}

void closeunit(std::int32_t unit) {
  auto it = unittable.find(unit);
  ::close(it->second.filedesc);
  std::free(it->second.buffer);
  unittable.erase(it);
}

void closeall() {
  for (auto &[number, u] : unittable) {
    if (u.connected) ::close(u.filedesc);
    std::free(u.buffer);
  }
  unittable.clear();
}

}  // namespace cellreport
