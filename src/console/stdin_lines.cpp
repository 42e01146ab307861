// Lines of a shared input descriptor, taken exactly (see stdin_lines.h).
//
// Each round takes one piece of the line: from a regular file a buffer
// read ahead, the descriptor then set back to just after a line feed found
// in it; from a pipe what tee(2) shows of it, of which exactly the bytes
// up to a line feed are then read; from anything else one byte. The pipe
// that tee copies into is this process's own, made at the first use, and
// is left empty after every round.
#include "console/stdin_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kel::stdin_lines {

namespace {

constexpr size_t kPiece = 65536;

enum class Kind { kFile, kPipe, kByteWise };

Kind kind_of(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return Kind::kByteWise;
  if (S_ISREG(status.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0) return Kind::kFile;
  if (S_ISFIFO(status.st_mode)) return Kind::kPipe;
  return Kind::kByteWise;
}

// The process's own pipe that tee copies a look at the input into; -1s
// when none can be made.
int peek_pipe[2] = {-1, -1};

bool have_peek_pipe() {
  if (peek_pipe[0] < 0 && ::pipe2(peek_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    peek_pipe[0] = peek_pipe[1] = -1;
    return false;
  }
  return true;
}

// Reads exactly count bytes that are known to be there.
bool read_exactly(int fd, char* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, into + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return false;
    }
  }
  return true;
}

// One piece of the line appended to *bytes; *ended when its line feed was
// taken. The bytes taken from fd (0 at the end of the data), or -1 with
// errno (EINTR when a signal ended a wait).
ssize_t take_piece(int fd, Kind* kind, std::string* bytes, bool* ended) {
  char piece[kPiece];
  if (*kind == Kind::kFile) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) return n;
    const void* feed = std::memchr(piece, '\n', static_cast<size_t>(n));
    if (feed == nullptr) {
      bytes->append(piece, static_cast<size_t>(n));
      return n;
    }
    size_t length = static_cast<size_t>(static_cast<const char*>(feed) - piece);
    bytes->append(piece, length);
    *ended = true;
    ::lseek(fd, -static_cast<off_t>(static_cast<size_t>(n) - length - 1), SEEK_CUR);
    return n;
  }
  if (*kind == Kind::kPipe) {
    if (!have_peek_pipe()) {
      *kind = Kind::kByteWise;
      return take_piece(fd, kind, bytes, ended);
    }
    ssize_t seen;
    for (;;) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, -1) < 0) return -1;
      seen = ::tee(fd, peek_pipe[1], sizeof piece, SPLICE_F_NONBLOCK);
      if (seen >= 0 || errno != EAGAIN) break;  // EAGAIN: nothing there yet after all
    }
    if (seen == 0) return 0;  // no data, and no writer left
    if (seen < 0) {
      if (errno == EINTR) return -1;
      *kind = Kind::kByteWise;  // a pipe tee cannot look into
      return take_piece(fd, kind, bytes, ended);
    }
    if (!read_exactly(peek_pipe[0], piece, static_cast<size_t>(seen))) return -1;
    const void* feed = std::memchr(piece, '\n', static_cast<size_t>(seen));
    size_t take = feed == nullptr ? static_cast<size_t>(seen)
                                  : static_cast<size_t>(static_cast<const char*>(feed) - piece) + 1;
    char* into = piece;  // the same bytes, now taken from the input itself
    if (!read_exactly(fd, into, take)) return -1;
    *ended = feed != nullptr;
    bytes->append(piece, *ended ? take - 1 : take);
    return static_cast<ssize_t>(take);
  }
  char byte;
  ssize_t n = ::read(fd, &byte, 1);
  if (n == 1) {
    if (byte == '\n') *ended = true;
    else *bytes += byte;
  }
  return n;
}

}  // namespace

Outcome read_line(int fd, std::string* line, const volatile std::sig_atomic_t* interrupt) {
  std::string bytes;
  Kind kind = kind_of(fd);
  for (;;) {
    bool ended = false;
    ssize_t taken = take_piece(fd, &kind, &bytes, &ended);
    if (taken > 0) {
      if (ended) break;
      continue;
    }
    if (taken < 0 && errno == EINTR) {
      if (*interrupt) return Outcome::kInterrupted;
      continue;
    }
    // The end of the data, or a failure, which would keep failing.
    if (bytes.empty()) return Outcome::kEnd;
    break;
  }
  line->append(bytes);
  return Outcome::kLine;
}

}  // namespace kel::stdin_lines
