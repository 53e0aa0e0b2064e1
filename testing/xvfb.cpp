/*
 * Runs an Xvfb process for as long as the object lives and learns through a pipe which display
 * number the server chose.
 */
#include "testing/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace vell::testing {

namespace {

std::string FindXvfb() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

}  // namespace

bool Xvfb::Installed() { return !FindXvfb().empty(); }

Xvfb::Xvfb() {
  std::string exe = FindXvfb();
  if (exe.empty()) return;
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args{exe, "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  // The pointers refer into args, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling it.
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  // This process has closed its write end, so a server that exits without a number ends the loop
  // and display_ stays empty.
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  // kill with -1 would signal every process it may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

}  // namespace vell::testing
