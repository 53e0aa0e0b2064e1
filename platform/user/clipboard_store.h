// The clipboard's contents as files in the desktop folder, so they outlive the process that
// put them there.
//
// clipboard/lock     held (exclusive, non-blocking) while one process has the clipboard open
// clipboard/formats  one line per format in the order they were set: "<format> D" for data,
//                    "<format> P" for a format promised by the owner (delayed rendering)
// clipboard/<n>.bin  the bytes of format n
// clipboard/owner    "<window> <pid> <process start time>" of the owner window
// Every file is replaced by rename, so a reader never sees half of one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell::user {

class ClipboardStore {
 public:
  explicit ClipboardStore(std::string folder);  // the desktop folder
  ~ClipboardStore();
  ClipboardStore(const ClipboardStore&) = delete;
  ClipboardStore& operator=(const ClipboardStore&) = delete;

  // Takes the lock without waiting; false while another holder has it.
  bool Lock();
  void Unlock();
  bool locked() const { return lock_fd_ >= 0; }

  struct Entry {
    uint32_t format = 0;
    bool promised = false;
  };
  std::vector<Entry> Formats() const;
  // Removes every format and records the new owner.
  bool Empty(uint32_t owner, int32_t pid, uint64_t start_time);
  // Stores the bytes of a format (replacing earlier data or a promise).
  bool Put(uint32_t format, const std::vector<uint8_t>& bytes);
  // Records a promise of a format without data.
  bool Promise(uint32_t format);
  // The stored bytes; false when the format has no data (missing or only promised).
  bool Get(uint32_t format, std::vector<uint8_t>* bytes) const;

  struct Owner {
    uint32_t window = 0;
    int32_t pid = 0;
    uint64_t start_time = 0;
  };
  Owner GetOwner() const;

 private:
  bool WriteFormats(const std::vector<Entry>& formats);
  std::string Path(const std::string& name) const { return folder_ + "/clipboard/" + name; }

  std::string folder_;
  int lock_fd_ = -1;
};

}  // namespace vell::user
