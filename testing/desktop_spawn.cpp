/*
 * Starts a program with posix_spawn in an environment built for one desktop folder. The settings
 * made here go in first, the caller's other variables follow, and both lists become the null-ended
 * pointer arrays the call takes. It does not wait for the program, so the caller has to reap the
 * process id it gets.
 */
#include "testing/desktop_spawn.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace vell::testing {

pid_t SpawnOnDesktop(const std::string& desktop, std::vector<std::string> args, const std::string& output,
                     const std::string& display) {
  // What a program registers with the desktop (its URL handler) stays in the desktop's folder,
  // and the sounds it plays are written there as WAV files (sounds/sound-<pid>-<n>.wav).
  std::vector<std::string> env = {"VELLORIDGE_DESKTOP=" + desktop, "XDG_DATA_HOME=" + desktop + "/xdg-data",
                                  "VELLORIDGE_SOUND=capture:" + desktop + "/sounds"};
  if (display.empty()) {
    env.push_back("VELLORIDGE_VIEWER=0");
  } else {
    env.push_back("VELLORIDGE_VIEWER=1");
    env.push_back("DISPLAY=" + display);
  }
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Inherited values of the five names set above are dropped, DISPLAY even for a headless start,
    // so that none reaches the program beside or instead of ours.
    if (entry.rfind("VELLORIDGE_DESKTOP=", 0) != 0 && entry.rfind("VELLORIDGE_VIEWER=", 0) != 0 &&
        entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0 &&
        entry.rfind("VELLORIDGE_SOUND=", 0) != 0)
      env.push_back(entry);
  }
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of args and env, so neither vector may change before the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // No search of PATH is made, so args[0] must be a path.
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace vell::testing
