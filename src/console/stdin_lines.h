// Lines of the console's standard input when it is no terminal: a script
// piped to kel, or a file given as its input.
//
// Other readers share the descriptor: a child process that `call` starts
// reads on from where the console stopped, and so does read-stdin. So a
// line is taken exactly up to its line feed and not a byte further, as a
// read of one byte at a time would take it; but one byte at a time costs a
// system call per byte, and a line of 50 MB took minutes. Here the bytes
// are looked at before they are taken, whole buffers at a time: a regular
// file is read ahead and the descriptor set back to just after the line
// feed, a pipe is looked into with tee(2) (which copies what the pipe
// holds without taking it) and then exactly the line is read. Anything
// else (a terminal, a socket) is read a byte at a time as before.
#pragma once

#include <csignal>
#include <string>

namespace kel::stdin_lines {

enum class Outcome {
  kLine,         // a line ended by a line feed, or the last one of the data
  kEnd,          // no byte before the end of the data (or a failed read)
  kInterrupted,  // *interrupt was set while waiting
};

// Appends the bytes of the next line of descriptor fd, its line feed left
// out, to *line. A wait that a signal ends gives kInterrupted when
// *interrupt is set (what was read of the line is then dropped, as the
// console drops a line interrupted in its editor), and goes on waiting
// otherwise.
Outcome read_line(int fd, std::string* line, const volatile std::sig_atomic_t* interrupt);

}  // namespace kel::stdin_lines
