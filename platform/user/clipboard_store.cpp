/*
 * Keeps clipboard formats, their bytes and their owner in small files that several processes
 * share. Nothing is cached: each query reads the files again, so changes by another process show
 * up at once. Put, Promise and Empty rewrite the format list as a whole, after reading the current
 * one. They don't take the lock or check it, so callers must see to it that two writers don't
 * overlap. Lock and Unlock only manage the descriptor that carries the lock.
 */
#include "platform/user/clipboard_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/user/desktop.h"

namespace vell::user {
namespace {

// Splits at runs of spaces, so doubled, leading or trailing spaces yield no empty words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

ClipboardStore::ClipboardStore(std::string folder) : folder_(std::move(folder)) {
  ::mkdir((folder_ + "/clipboard").c_str(), 0700);
}

ClipboardStore::~ClipboardStore() { Unlock(); }

bool ClipboardStore::Lock() {
  // Taking a lock this object already holds succeeds without counting, so a single Unlock releases
  // it.
  if (lock_fd_ >= 0) return true;
  // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, and with it
  // the lock. O_NOFOLLOW refuses a symbolic link in the lock file's place.
  int fd = ::open(Path("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lock_fd_ = fd;
  return true;
}

void ClipboardStore::Unlock() {
  if (lock_fd_ < 0) return;
  ::close(lock_fd_);  // closing the descriptor releases the lock
  lock_fd_ = -1;
}

std::vector<ClipboardStore::Entry> ClipboardStore::Formats() const {
  std::vector<Entry> out;
  std::string text;
  if (!ReadWholeFile(Path("formats"), &text)) return out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without its newline is ignored.
    if (nl == std::string::npos) break;
    std::vector<std::string> w = Words(text.substr(start, nl - start));
    start = nl + 1;
    uint64_t format = 0;
    // Bad lines are skipped and the rest still count: "13 D" becomes format 13 with data, while "0
    // D" and "70000 P" are dropped. The range check must come before the cast to 32 bits.
    if (w.size() != 2 || !ParseNumber(w[0], &format) || format == 0 || format > 0xFFFF) continue;
    if (w[1] != "D" && w[1] != "P") continue;
    if (std::any_of(out.begin(), out.end(), [&](const Entry& e) { return e.format == format; })) continue;
    out.push_back(Entry{static_cast<uint32_t>(format), w[1] == "P"});
  }
  return out;
}

bool ClipboardStore::WriteFormats(const std::vector<Entry>& formats) {
  std::string text;
  for (const Entry& e : formats) text += std::to_string(e.format) + (e.promised ? " P\n" : " D\n");
  return ReplaceFile(Path("formats"), text);
}

bool ClipboardStore::Empty(uint32_t owner, int32_t pid, uint64_t start_time) {
  // The list names the data files, so they are removed before it is cleared.
  for (const Entry& e : Formats()) ::unlink(Path(std::to_string(e.format) + ".bin").c_str());
  if (!WriteFormats({})) return false;
  return ReplaceFile(Path("owner"),
                     std::to_string(owner) + " " + std::to_string(pid) + " " + std::to_string(start_time) + "\n");
}

bool ClipboardStore::Put(uint32_t format, const std::vector<uint8_t>& bytes) {
  if (format == 0 || format > 0xFFFF) return false;
  std::string data(bytes.begin(), bytes.end());
  // The bytes go in before the list says "D", so a reader that sees the entry finds its file. A
  // format already listed keeps its place in the order.
  if (!ReplaceFile(Path(std::to_string(format) + ".bin"), data)) return false;
  std::vector<Entry> formats = Formats();
  auto it = std::find_if(formats.begin(), formats.end(), [&](const Entry& e) { return e.format == format; });
  if (it == formats.end()) {
    formats.push_back(Entry{format, false});
  } else {
    it->promised = false;
  }
  return WriteFormats(formats);
}

bool ClipboardStore::Promise(uint32_t format) {
  if (format == 0 || format > 0xFFFF) return false;
  std::vector<Entry> formats = Formats();
  auto it = std::find_if(formats.begin(), formats.end(), [&](const Entry& e) { return e.format == format; });
  // A format already listed is left alone, so a promise never replaces stored data.
  if (it != formats.end()) return true;
  formats.push_back(Entry{format, true});
  return WriteFormats(formats);
}

bool ClipboardStore::Get(uint32_t format, std::vector<uint8_t>* bytes) const {
  bytes->clear();
  std::vector<Entry> formats = Formats();
  auto it = std::find_if(formats.begin(), formats.end(), [&](const Entry& e) { return e.format == format; });
  if (it == formats.end() || it->promised) return false;
  std::string data;
  if (!ReadWholeFile(Path(std::to_string(format) + ".bin"), &data)) return false;
  bytes->assign(data.begin(), data.end());
  return true;
}

ClipboardStore::Owner ClipboardStore::GetOwner() const {
  Owner o;
  std::string text;
  // A missing or malformed record gives the default owner, whose window 0 means none.
  if (!ReadWholeFile(Path("owner"), &text)) return o;
  std::vector<std::string> w = Words(text.substr(0, text.find('\n')));
  uint64_t window = 0;
  uint64_t pid = 0;
  uint64_t start = 0;
  if (w.size() != 3 || !ParseNumber(w[0], &window) || !ParseNumber(w[1], &pid) || !ParseNumber(w[2], &start)) {
    return o;
  }
  // Checked before narrowing, so an oversized number can't turn into some other window or pid.
  if (window > 0xFFFFFFFFu || pid > 0x7FFFFFFF) return o;
  o.window = static_cast<uint32_t>(window);
  o.pid = static_cast<int32_t>(pid);
  o.start_time = start;
  return o;
}

}  // namespace vell::user
