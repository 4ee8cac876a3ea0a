// File units: the table of units, the file-opening rule and the closing of
// units one at a time or all at the end of the process.
#include "units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "allocationguard.hpp"
#include "diagnostics.hpp"
#include "errornumbers.hpp"
#include "records.hpp"

namespace cellreport {

namespace {

// The tool connects two units; a small fixed table keeps the records at fixed
// addresses (openunit hands out references) and needs no memory at the end,
// where closeall may run inside a signal handler.
constexpr std::size_t maxunits = 16;

struct unitslot {
  bool used = false;
  fileunit unit;
};

unitslot unittable[maxunits];
bool closeallbegun = false;

// The error number of a refused open, by the error of the last open tried.
struct openerror {
  int oserror;
  std::int32_t number;
};
constexpr openerror openerrors[] = {
    {ENOENT, errornumber::filenotfound},
    {EACCES, errornumber::permissiondenied},
    {EROFS, errornumber::permissiondenied},
    {ENXIO, errornumber::nosuchdevice},
    {ENOTDIR, errornumber::filenamespecification},
    {ENAMETOOLONG, errornumber::filenamespecification},
    {EMFILE, errornumber::toomanyopenfiles},
};
constexpr std::int32_t otheropenerror = errornumber::openfailure;

std::int32_t openerrornumber(int oserror) {
  for (const openerror &entry : openerrors)
    if (entry.oserror == oserror) return entry.number;
  return otheropenerror;
}

// Refusals for which the open is tried once more without asking to write.
bool readonlyretry(int oserror) { return oserror == EACCES || oserror == EROFS || oserror == EPERM; }

// The placeholder path of a unit that has none.
constexpr const char *unknownpath = "\"Unknown\"";

// A refused getcwd is asked again at once, five times in all, before the
// directory is taken as "./": a passing refusal (an interrupted walk of the
// tree, memory short for a moment) gets more chances, while a lasting one (a
// directory longer than the buffer) costs five calls and no more.
constexpr int getcwdtries = 5;
constexpr std::size_t directorybuffer = 4096;

// Under one guard, so that a signal held meanwhile finds the slot either
// whole or free.
void removerecord(unitslot &slot) {
  allocationguard guard;
  releasebuffer(slot.unit.readahead);
  slot.unit = fileunit{};
  slot.used = false;
}

// The unit's descriptor, the unit marked unconnected first: a signal's
// closing of every unit then never closes it a second time.
int takedescriptor(fileunit &record) {
  const int descriptor = record.filedesc;
  record.filedesc = -1;
  record.connected = false;
  return descriptor;
}

unitslot *findslot(std::int32_t unit) {
  for (unitslot &slot : unittable)
    if (slot.used && slot.unit.unitno == unit) return &slot;
  return nullptr;
}

// The record of unit, new and empty but for its number. A record left from
// an earlier connection is emptied first, its descriptor closed.
fileunit &freshrecord(std::int32_t unit) {
  unitslot *slot = findslot(unit);
  if (slot != nullptr) {
    if (const int descriptor = takedescriptor(slot->unit); descriptor >= 0) ::close(descriptor);
    removerecord(*slot);
  } else {
    for (unitslot &candidate : unittable) {
      if (!candidate.used) {
        slot = &candidate;
        break;
      }
    }
    if (slot == nullptr) {
      fileunit nowhere{unit};
      fatalerror(errornumber::novirtualmemory, nowhere);
    }
  }
  slot->used = true;
  slot->unit.unitno = unit;
  return slot->unit;
}

std::string_view trimblanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The current directory as the system reports it, "./" when it cannot. A
// directory name may end in blanks; they are kept, since dropping them would
// name another directory.
std::string_view currentdirectory(char (&buffer)[directorybuffer]) {
  // glibc falls back to a walk of the directory tree that takes memory.
  allocationguard guard;
  for (int attempt = 0; attempt < getcwdtries; ++attempt) {
    if (::getcwd(buffer, sizeof buffer) != nullptr) return buffer;
  }
  return "./";
}

// Builds the absolute path into filepath; false when it would be too long.
bool buildpath(fileunit &unit, std::string_view name) {
  char buffer[directorybuffer];
  const std::string_view directory = currentdirectory(buffer);
  const std::string_view separator = directory.ends_with('/') ? "" : "/";
  const std::size_t length = directory.size() + separator.size() + name.size();
  if (length > maxpath) return false;
  char *at = unit.filepath;
  for (std::string_view part : {directory, separator, name}) {
    if (part.empty()) continue;
    std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  *at = '\0';
  unit.pathlength = length;
  return true;
}

int openpath(const fileunit &unit, int flags) {
  return (flags & O_CREAT) ? ::open(unit.filepath, flags, 0666) : ::open(unit.filepath, flags);
}

// A process started with standard input, output or error closed gets one of
// those numbers back from an open; a diagnostic written to standard error
// would then land in the unit's file. The unit takes the lowest number above
// them instead, and the standard number is closed again. No free number above
// them is a refused open for want of descriptors.
void keepoffstandard(fileunit &unit) {
  const int standard = unit.filedesc;
  unit.filedesc = ::fcntl(standard, F_DUPFD, STDERR_FILENO + 1);
  // A limit of three descriptors refuses the number itself (EINVAL): no
  // free descriptor either way.
  const int error = errno == EINVAL ? EMFILE : errno;
  ::close(standard);
  errno = error;
}

// Opens filepath read-write, or reading only where the system refuses writing
// for lack of permission or a read-only file system.
void opendescriptor(fileunit &unit, bool create) {
  const int flags = O_RDWR | (create ? O_CREAT : 0);
  unit.filedesc = openpath(unit, flags);
  if (unit.filedesc < 0 && readonlyretry(errno)) {
    unit.filedesc = openpath(unit, flags & ~O_RDWR);
    if (unit.filedesc >= 0) unit.readonly = true;
  }
  if (unit.filedesc >= 0 && unit.filedesc <= STDERR_FILENO) keepoffstandard(unit);
  if (unit.filedesc < 0) {
    systemrefused(openerrornumber(errno), unit);
  }
}

// A disk file: linked, and neither a FIFO, a socket nor a terminal. The
// file's identity is kept from the same status.
bool isdiskfile(fileunit &unit) {
  struct stat status;
  if (::fstat(unit.filedesc, &status) != 0) {
    if (errno == ENOTSUP) return false;  // nothing is known
    systemrefused(errornumber::cannotstat, unit);
  }
  unit.known = true;
  unit.device = status.st_dev;
  unit.inode = status.st_ino;
  // Only a character device can be a terminal: others are spared the ioctl.
  const bool terminal = S_ISCHR(status.st_mode) && ::isatty(unit.filedesc);
  return status.st_nlink >= 1 && !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode) && !terminal;
}

// A file to be replaced that is already connected to another unit (the
// script's name a link to the structure file) would be cut while it is read:
// refused as an open, before a byte of it changes. The open itself carried no
// system error.
void refuseconnectedfile(fileunit &unit) {
  if (!unit.known) return;
  for (const unitslot &slot : unittable) {
    const fileunit &other = slot.unit;
    if (slot.used && other.connected && other.known && other.device == unit.device && other.inode == unit.inode)
      fatalerror(errornumber::openfailure, unit);
  }
}

// The script file: refused before anything is cut when the user may not write
// it; otherwise cut to its current offset, which is 0 right after the open.
void truncateforreplace(fileunit &unit) {
  if (::access(unit.filepath, W_OK) != 0 && errno == EACCES) fatalerror(errornumber::writefailure, unit);
  const off_t offset = ::lseek(unit.filedesc, 0, SEEK_CUR);
  if (offset < 0 || ::ftruncate(unit.filedesc, offset) != 0) {
    if (errno == EINVAL) return;
    systemrefused(errornumber::writefailure, unit);
  }
}

}  // namespace

fileunit &openunit(std::int32_t unit, std::string_view name, std::string_view status) {
  fileunit &record = freshrecord(unit);
  if (!buildpath(record, trimblanks(name))) fatalerror(errornumber::filenamespecification, record);
  const bool replace = status == "REPLACE";
  opendescriptor(record, replace);
  const bool diskfile = isdiskfile(record);
  if (replace) {
    refuseconnectedfile(record);
    truncateforreplace(record);
  }
  connectdescriptor(record, record.filedesc, diskfile, {record.filepath, record.pathlength});
  return record;
}

void connectdescriptor(fileunit &unit, int descriptor, bool diskfile, std::string_view path,
                       std::size_t buffersize) {
  const std::size_t length = path.size() < maxpath ? path.size() : maxpath;
  std::memmove(unit.filepath, path.data(), length);  // path may be filepath itself
  unit.filepath[length] = '\0';
  unit.pathlength = length;
  unit.filedesc = descriptor;
  unit.diskfile = diskfile;
  // A longer old script on disk must not show behind the new first record;
  // a FIFO, socket or terminal keeps nothing that could show.
  unit.truncafterwrite = diskfile;
  if (!makebuffer(unit.readahead, buffersize)) fatalerror(errornumber::novirtualmemory, unit);
  unit.connected = true;
}

void disconnectdescriptor(fileunit &unit) {
  releasebuffer(unit.readahead);
  unit.filedesc = -1;
  unit.connected = false;
}

void closeunit(std::int32_t unit) {
  unitslot *slot = findslot(unit);
  if (slot == nullptr) return;
  fileunit &record = slot->unit;
  if (record.connected) {
    if (::close(takedescriptor(record)) != 0) systemrefused(errornumber::closefailure, record);
  }
  removerecord(*slot);
}

void closeall() {
  if (closeallbegun) return;
  closeallbegun = true;
  // Ascending unit number: each pass takes the smallest number not yet done.
  for (;;) {
    unitslot *next = nullptr;
    for (unitslot &slot : unittable)
      if (slot.used && (next == nullptr || slot.unit.unitno < next->unit.unitno)) next = &slot;
    if (next == nullptr) break;
    fileunit &record = next->unit;
    if (record.connected) {
      // Reported without the system's text; the process ends with 28 and
      // the units after this one are left to the system.
      if (::close(takedescriptor(record)) != 0) endrun(errornumber::closefailure, record.unitno, record.filepath);
    }
    removerecord(*next);
  }
}

void endrun(std::int32_t number, std::int32_t unitno, std::string_view text, int oserror) {
#if CELLREPORT_FAILURE_RETURNS
  (void)unitno;
  (void)text;
  throw runended{number, oserror};
#else
  if (oserror != 0) writeoserror(oserror);
  writediagnostic(number, unitno, text);
  closeall();
  ::_exit(exitstatus(number));
#endif
}

void fatalerror(std::int32_t number, fileunit &unit) {
  const int oserror = std::exchange(unit.oserror, 0);
  if (!unit.connected && unit.filedesc >= 0) ::close(takedescriptor(unit));
  endrun(number, unit.unitno, unit.pathlength > 0 ? unit.filepath : unknownpath, oserror);
}

void systemrefused(std::int32_t number, fileunit &unit) {
  unit.oserror = errno;
  fatalerror(number, unit);
}

}  // namespace cellreport
