// Feeds arbitrary bytes to the readers of the desktop's shared state: a process's window
// records file, the atom table and the handle counter (each read from the desktop folder),
// and the 56-byte packets between the processes of a desktop. The first byte picks which
// file the rest becomes. Records that parse must format and parse again to the same, and
// a packet that decodes must encode to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& Folder() {
  static const std::string folder = [] {
    char templ[] = "/tmp/vell-desktop-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (!made) std::abort();
    return std::string(made);
  }();
  return folder;
}

bool Same(const vell::user::WindowRecord& a, const vell::user::WindowRecord& b) {
  return a.handle == b.handle && a.pid == b.pid && a.start_time == b.start_time && a.thread == b.thread &&
         a.owner == b.owner && a.style == b.style && a.visible == b.visible && a.zstamp == b.zstamp &&
         a.class_name == b.class_name && a.title == b.title;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  // The records file, parsed from the text.
  int32_t pid = 0;
  uint64_t start = 0;
  std::vector<vell::user::WindowRecord> windows;
  if (vell::user::ParseRecords(text, &pid, &start, &windows)) {
    int32_t pid2 = 0;
    uint64_t start2 = 0;
    std::vector<vell::user::WindowRecord> again;
    Check(vell::user::ParseRecords(vell::user::FormatRecords(pid, start, windows), &pid2, &start2, &again));
    Check(pid2 == pid && start2 == start && again.size() == windows.size());
    for (size_t i = 0; i < windows.size(); ++i) Check(Same(windows[i], again[i]));
  }

  // A link packet.
  vell::user::LinkPacket packet;
  if (vell::user::DecodeLinkPacket(data + 1, size - 1, &packet)) {
    uint8_t bytes[vell::user::kLinkPacketSize];
    vell::user::EncodeLinkPacket(packet, bytes);
    vell::user::LinkPacket back;
    Check(vell::user::DecodeLinkPacket(bytes, sizeof bytes, &back));
    Check(std::memcmp(bytes, data + 1, sizeof bytes) == 0);
  }

  // The atom table or the handle counter as files of the desktop.
  vell::user::Desktop desktop(Folder());
  if (!desktop.Open()) std::abort();
  const char* file = (pick & 1) ? "atoms" : "handles";
  {
    std::ofstream out(Folder() + "/" + file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  if (pick & 1) {
    // Atoms match without regard to case: the table may hold the name in another case.
    const uint32_t atom = desktop.Atom("FuzzMessage");
    Check(atom == 0 || (atom >= 0xC000 && vell::user::LowerAscii(desktop.AtomName(atom)) == "fuzzmessage"));
    (void)desktop.AtomName(0xC000 + (pick >> 1));
  } else {
    const uint32_t first = desktop.ReserveHandles(1 + (pick >> 1));
    const uint32_t next = desktop.ReserveHandles(1);
    Check(first == 0 || next == 0 || next >= first + 1 + (pick >> 1));
  }
  return 0;
}
