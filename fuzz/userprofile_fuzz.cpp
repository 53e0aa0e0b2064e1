// Feeds arbitrary profile files ("ENProf": the 940-byte record, then the unread-flag pages)
// to the profile reader, with and without the unread table and at the record lengths the
// server reads, then walks the table and the privilege-group lists the record carries. The
// first byte chooses the length and the table; the rest is the file. Nothing may be read out
// of bounds, and a profile that was read with its table must be written and read back to the
// same record and table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host.h"
#include "platform/win32/module.h"
#include "runtime/klconsole.h"
#include "runtime/klstartup.h"
#include "server/store/access/privgroups.h"
#include "server/store/profiles/userprofile.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Init() {
  static const bool done = [] {
    char templ[] = "/tmp/vell-profile-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (!made) std::abort();
    vell::platform::SetDataFolder(made);
    KLSetConsoleEcho(false);
    KLLibraryInit(GetModuleHandleA(nullptr));
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  if (size < 1) return 0;
  static constexpr size_t kLengths[4] = {kUserProfileSize, kUserProfileShortSize, 622, 0};
  const size_t length = kLengths[data[0] & 3];
  const bool withTable = (data[0] & 4) != 0;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  const ObjSpec where{};

  UserProfile record;
  std::vector<uint8_t> table;
  const int32_t rc = DecodeProfileFile(file, fileSize, length, &record, withTable ? &table : nullptr, where);
  if (rc != 0) return 0;

  // The lists the record carries, walked within their fields.
  size_t pos = 1;
  while (PGNextIndex(record.bytes() + UserProfile::kDirView, kPGListField, &pos) >= 0) {
  }
  if (!withTable) return 0;
  Check(table.size() >= kUnreadHeadSize && (table.size() - kUnreadHeadSize) % kUnreadPageSize == 0);

  // Written and read back: the same record and table.
  const std::vector<uint8_t> out = EncodeProfileFile({}, &record, kUserProfileSize, &table);
  UserProfile again;
  std::vector<uint8_t> tableAgain;
  Check(DecodeProfileFile(out.data(), out.size(), kUserProfileSize, &again, &tableAgain, where) == 0);
  Check(tableAgain == table);
  Check(again.pages() == record.pages());

  // Every folder the table holds is found, and one more can be marked.
  UserProfileRef ref = NewUserProfileRef(true);
  ref.unreadTable = table;
  const size_t pages = (table.size() - kUnreadHeadSize) / kUnreadPageSize;
  for (size_t i = 0; i < pages && i < 64; ++i) {
    const uint8_t* e = table.data() + kUnreadHeadSize + i * kUnreadPageSize;
    const int16_t volume = static_cast<int16_t>(e[0] | e[1] << 8);
    uint32_t dir = 0;
    std::memcpy(&dir, e + 2, 4);
    Check(UnreadFindEntry(&ref.unreadTable, volume, dir, false) >= 0);
  }
  Check(SetUnreadFlag(&ref, 7, 0xFFFFFFF0u, 1, 1791, false, 0).ok());
  return 0;
}
