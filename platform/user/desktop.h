// The desktop: per-user state shared by every process of the window system, kept in a folder.
//
// The folder is VELLORIDGE_DESKTOP when set (tests give each case its own), else
// /tmp/velloridge-desktop-<uid>. It is created readable by its owner only, and a folder that
// is a link or belongs to another user is refused. It holds:
//   atoms        registered message and clipboard-format names, one per line; the number of
//                line i is 0xC000 + i, so a name means the same number in every process
//   handles      the next free window-handle number, so handles are unique on the desktop
//   proc-<pid>   the top-level windows a process publishes (handle, thread, class, title,
//                visibility, z-order stamp), rewritten whole on each change
//   clipboard/   the clipboard (platform/user/clipboard_store.h)
// Files of processes that have died are removed when the windows are next listed; a
// process's start time is recorded so a reused process id is not taken for the old process.
// Each file is replaced by rename, so a reader never sees half a file; atoms and handles are
// changed under an exclusive file lock.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell::user {

struct WindowRecord {
  uint32_t handle = 0;
  int32_t pid = 0;
  uint64_t start_time = 0;  // of the process, from /proc
  uint32_t thread = 0;
  uint32_t owner = 0;
  uint32_t style = 0;
  bool visible = false;
  int64_t zstamp = 0;  // monotonic nanoseconds of the last raise; higher is nearer the top
  std::string class_name;
  std::string title;
};

class Desktop {
 public:
  // VELLORIDGE_DESKTOP, else /tmp/velloridge-desktop-<uid>.
  static std::string DefaultFolder();

  explicit Desktop(std::string folder);
  // Creates the folder when missing. False when it cannot be made, is not a folder, is a
  // link, or is not owned by this user; the desktop then stays closed and every call below
  // fails.
  bool Open();
  bool is_open() const { return open_; }
  const std::string& folder() const { return folder_; }
  // A number naming this desktop (a hash of its folder), for the names of its sockets.
  uint64_t Id() const;

  // The atom of a name (compared without regard to case), registering it when new. 0 when
  // the name is empty, longer than 255 bytes or holds a line break, the table is full
  // (0x4000 names), or the file cannot be read or written.
  uint32_t Atom(std::string_view name);
  // The name of an atom; empty when unknown.
  std::string AtomName(uint32_t atom);

  // Reserves `count` consecutive handle numbers; returns the first, 0 on failure.
  uint32_t ReserveHandles(uint32_t count);

  // Replaces the windows this process publishes. False when the file cannot be written.
  bool Publish(const std::vector<WindowRecord>& windows);
  void Unpublish();
  // The windows of every other live process, highest z-stamp first.
  std::vector<WindowRecord> OtherWindows();

  static int32_t CurrentPid();
  // 0 when the process does not exist.
  static uint64_t ProcessStartTime(int32_t pid);
  static bool ProcessAlive(int32_t pid, uint64_t start_time);
  // Whether process `pid` runs for the same person at the same screen as this one: the
  // same DISPLAY and HOME (each possibly unset) in the environment it was started with.
  // The desktop folder is per account, so two people sharing an account (or one person on
  // two displays) share it; what must stay one per person and screen asks this. False when
  // the process's environment cannot be read.
  static bool SameUserAndDisplay(int32_t pid);

 private:
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  bool open_ = false;
};

// Text form of a record file (exposed for tests of the parser). Parsing skips lines that do
// not hold a well-formed record; false when the header is missing or malformed.
std::string FormatRecords(int32_t pid, uint64_t start_time, const std::vector<WindowRecord>& windows);
bool ParseRecords(std::string_view text, int32_t* pid, uint64_t* start_time, std::vector<WindowRecord>* windows);

// The text with A-Z turned into a-z: names of the window system (classes, atoms, titles in
// FindWindow) compare without regard to case, the ASCII way.
std::string LowerAscii(std::string_view s);

// Writes `bytes` to `path` through a temporary file and a rename (mode 0600). False on
// failure, leaving any old file as it was.
bool ReplaceFile(const std::string& path, std::string_view bytes);
// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes);

// A decimal number of the desktop's files that fits T, with a minus sign only for a signed T;
// false (leaving *out alone) for anything else.
template <typename T>
bool ParseNumber(std::string_view s, T* out) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  *out = v;
  return true;
}

}  // namespace vell::user
