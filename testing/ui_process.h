// A second process for window-system tests: this same test program started again to run one
// helper test, which finds out what to do from ChildRole() and reports back by ChildSay().
#pragma once

#include <sys/types.h>

#include <string>

namespace vell::testing {

class ChildProcess {
 public:
  // Starts this program with --gtest_filter=<test> and the role in the environment; the
  // desktop (VELLORIDGE_DESKTOP) is inherited. `argument` reaches the child as ChildArgument().
  ChildProcess(const std::string& test, const std::string& role, const std::string& argument = "");
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line the child said (without the line end); empty when it ended first.
  std::string ReadLine();
  // Waits for the end; the exit status (-1 when it did not exit normally).
  int Wait();
  // True (and the status) once the child has ended; never blocks.
  bool Ended(int* status);
  void Kill();

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  bool reaped_ = false;
  int status_ = -1;
};

// In a child: its role, else empty.
std::string ChildRole();
std::string ChildArgument();
// In a child: says one line to the parent.
void ChildSay(const std::string& line);

}  // namespace vell::testing
