#pragma once
// A structure-file unit made by hand for reader tests: the bytes sit in a
// memory file (a disk-like unit) or come through a pipe in pieces.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "units.hpp"

namespace testsupport {

class handunit {
 public:
  // buffersize: the read-ahead buffer's size to start with.
  explicit handunit(std::string_view bytes, std::size_t buffersize = cellreport::initialbuffersize) {
    int fd = ::memfd_create("CONTCAR", 0);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write to memfd failed");
      done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    connect(fd, true, buffersize);
  }

  // A sparse memory file of size bytes that reads as NULs: a long line without
  // the cost of writing it.
  static handunit sparse(std::size_t size) { return handunit(size); }

  // The bytes come through a pipe, written piece bytes at a time by a thread.
  struct piped {
    std::size_t piece;
  };
  handunit(std::string_view bytes, piped how, std::size_t buffersize = cellreport::initialbuffersize)
      : pipebytes_(bytes) {
    ::signal(SIGPIPE, SIG_IGN);  // the reader may stop early and close its end
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    int writeend = ends[1];
    writer_ = std::thread([this, writeend, piece = how.piece] {
      for (std::size_t done = 0; done < pipebytes_.size();) {
        std::size_t n = std::min(piece, pipebytes_.size() - done);
        ssize_t w = ::write(writeend, pipebytes_.data() + done, n);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      ::close(writeend);
    });
    connect(ends[0], false, buffersize);
  }

  // A unit on a descriptor the caller made; the unit closes it.
  handunit(int fd, bool diskfile) { connect(fd, diskfile, cellreport::initialbuffersize); }

  handunit(const handunit &) = delete;
  handunit &operator=(const handunit &) = delete;

  ~handunit() {
    const int fd = unit.filedesc;
    cellreport::disconnectdescriptor(unit);
    if (fd >= 0) ::close(fd);
    if (writer_.joinable()) writer_.join();
  }

  cellreport::fileunit unit{11};

 private:
  explicit handunit(std::size_t sparsesize) {
    int fd = ::memfd_create("CONTCAR", 0);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sparsesize)) != 0)
      throw std::runtime_error("sparse memfd failed");
    connect(fd, true, cellreport::initialbuffersize);
  }

  void connect(int fd, bool diskfile, std::size_t buffersize) {
    cellreport::connectdescriptor(unit, fd, diskfile, "/hand/CONTCAR", buffersize);
  }

  std::string pipebytes_;
  std::thread writer_;
};

}  // namespace testsupport
