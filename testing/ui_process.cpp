/*
 * Runs a second copy of this test program and listens to it through a pipe. The constructor passes
 * the role, the argument and the pipe's descriptor number in the child's environment; there
 * ChildRole and ChildArgument read them and ChildSay writes lines that the parent collects with
 * ReadLine. The child's exit status is reaped once and kept, so Wait, Ended and Kill can follow
 * one another in different orders.
 */
#include "testing/ui_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace vell::testing {
namespace {

constexpr int kChildFd = 3;

}  // namespace

ChildProcess::ChildProcess(const std::string& test, const std::string& role, const std::string& argument) {
  int fds[2];
  // Both ends close on exec, so the child keeps only the copy made for it below. On failure pid_
  // stays -1 and started() is false.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // The prefix matches all three variables set below, so a child that starts a child of its own
    // doesn't pass its own values on.
    if (v.rfind("VELL_UI_CHILD", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("VELL_UI_CHILD=" + role);
  env.push_back("VELL_UI_CHILD_ARG=" + argument);
  env.push_back("VELL_UI_CHILD_FD=" + std::to_string(kChildFd));
  std::vector<char*> envp;
  // These pointers borrow the strings' buffers, so env must be complete by now and outlive the
  // spawn.
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv{exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  from_child_ = fds[0];
}

ChildProcess::~ChildProcess() {
  Kill();
  if (from_child_ >= 0) ::close(from_child_);
}

std::string ChildProcess::ReadLine() {
  for (;;) {
    // One read may bring several lines or part of one. If "a\nb" arrives, "a" is returned and "b"
    // stays buffered for the next call.
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (from_child_ < 0) return "";
    char buf[256];
    ssize_t n = ::read(from_child_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once no write end is open, which is why the parent closes its own after
    // spawning. Text without a final newline is returned as the last line.
    if (n <= 0) {
      std::string rest = buffered_;
      buffered_.clear();
      return rest;
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // An exit code of 3 gives 3; a child ended by a signal gives -1.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return status_;
}

bool ChildProcess::Ended(int* status) {
  if (pid_ <= 0) return true;
  if (!reaped_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    // waitpid with WNOHANG returns 0 while the child still runs.
    if (r != pid_) return false;
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  if (status) *status = status_;
  return true;
}

void ChildProcess::Kill() {
  // After reaping, the system may give the pid to another process, so no signal is sent then. The
  // wait that follows the kill keeps a zombie from staying behind.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

std::string ChildRole() {
  const char* v = std::getenv("VELL_UI_CHILD");
  return v ? v : "";
}

std::string ChildArgument() {
  const char* v = std::getenv("VELL_UI_CHILD_ARG");
  return v ? v : "";
}

void ChildSay(const std::string& line) {
  const char* fd = std::getenv("VELL_UI_CHILD_FD");
  if (!fd) return;
  // The newline is what ReadLine splits on, so a line holding one itself would arrive as two.
  std::string out = line + "\n";
  ssize_t n = ::write(std::atoi(fd), out.data(), out.size());
  (void)n;
}

}  // namespace vell::testing
