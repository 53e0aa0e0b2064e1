// The record of what gateway sessions opened and have not confirmed: its records read back,
// the last record of an item holding, and a damaged or torn tail ending it.
#include "server/service/gatewayreads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/klfile/klrecordfile.h"
#include "server/store/format/objtypes.h"

namespace {

OpenedEntry Entry(uint32_t accountDir, int32_t containerDir, uint32_t uid, const char* name = "ENInfo") {
  OpenedEntry e;
  e.accountVolume = 1;
  e.accountDir = accountDir;
  e.item.container.volume = 2;
  e.item.container.dirId = containerDir;
  e.item.container.type = kObjConference;
  e.item.container.name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(e.item.container.name + 1, name, std::strlen(name));
  e.item.uid = uid;
  e.item.index = static_cast<int32_t>(uid) - 1;
  return e;
}

void Append(std::vector<uint8_t>* file, const OpenedEntry& e, uint16_t kind) {
  uint8_t r[kOpenedRecordSize];
  EncodeOpenedRecord(e, kind, r);
  file->insert(file->end(), r, r + sizeof r);
}

std::vector<uint32_t> Uids(const std::vector<OpenedEntry>& open) {
  std::vector<uint32_t> out;
  for (const OpenedEntry& e : open) out.push_back(e.item.uid);
  return out;
}

TEST(GatewayOpenedRecord, TheItemsLeftOpenedReadBackWholeAndTheLastRecordOfEachHolds) {
  std::vector<uint8_t> file;
  Append(&file, Entry(7, 40, 1), kOpenedItem);
  Append(&file, Entry(7, 40, 2, "Offline"), kOpenedItem);
  Append(&file, Entry(7, 40, 3), kOpenedItem);
  Append(&file, Entry(8, 40, 3), kOpenedItem);      // another account's item of the same id
  Append(&file, Entry(7, 40, 1), kOpenedSettled);   // confirmed
  Append(&file, Entry(7, 40, 3), kOpenedSettled);   // handed back
  Append(&file, Entry(7, 40, 3), kOpenedItem);      // opened again by the next run
  Append(&file, Entry(7, 41, 2), kOpenedSettled);   // another container's: nothing here
  size_t valid = 0;
  const std::vector<OpenedEntry> open = ParseOpenedRecords(file.data(), file.size(), &valid);
  EXPECT_EQ(valid, file.size());
  ASSERT_EQ(Uids(open), (std::vector<uint32_t>{2, 3, 3}));
  const OpenedEntry want = Entry(7, 40, 2, "Offline");
  const OpenedEntry& got = open[0];
  EXPECT_EQ(got.accountVolume, want.accountVolume);
  EXPECT_EQ(got.accountDir, want.accountDir);
  // The container's fields are packed: compare copies, never references to them.
  EXPECT_EQ(int{got.item.container.volume}, int{want.item.container.volume});
  EXPECT_EQ(int32_t{got.item.container.dirId}, int32_t{want.item.container.dirId});
  EXPECT_EQ(unsigned{got.item.container.type}, unsigned{want.item.container.type});
  EXPECT_EQ(std::memcmp(got.item.container.name, want.item.container.name, 8), 0);
  EXPECT_EQ(got.item.index, 1);
  EXPECT_EQ(open[1].accountDir, 8u);
  EXPECT_EQ(open[2].accountDir, 7u);
}

// Whatever follows a torn or damaged record is dropped; what comes before it holds.
TEST(GatewayOpenedRecord, ADamagedOrTornTailEndsTheRecord) {
  std::vector<uint8_t> sound;
  Append(&sound, Entry(7, 40, 1), kOpenedItem);
  Append(&sound, Entry(7, 40, 2), kOpenedItem);
  struct Case {
    const char* what;
    size_t at;     // offset into the second record (its size: cut there)
    int change;    // added to that byte; 0 cuts the file there
    bool recheck;  // the record's check made to match the change
  };
  for (const Case& c : {Case{"torn", 40, 0, false}, Case{"a bad check", 61, 1, false}, Case{"a changed uid", 20, 1, false},
                        Case{"a bad mark", 0, 1, true}, Case{"an unknown kind", 4, 5, true},
                        Case{"a name too long", 28, 40, true}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = sound;
    uint8_t* second = file.data() + kOpenedRecordSize;
    if (c.change == 0) {
      file.resize(kOpenedRecordSize + c.at);
    } else {
      second[c.at] = static_cast<uint8_t>(second[c.at] + c.change);
    }
    if (c.recheck) {
      const uint32_t check = KLRecordCheck(second, 60);
      for (int i = 0; i < 4; ++i) second[60 + i] = static_cast<uint8_t>(check >> (8 * i));
    }
    // A third, sound record after the damage is not read either.
    Append(&file, Entry(7, 40, 3), kOpenedItem);
    size_t valid = 0;
    EXPECT_EQ(Uids(ParseOpenedRecords(file.data(), file.size(), &valid)), std::vector<uint32_t>{1});
    EXPECT_EQ(valid, kOpenedRecordSize);
  }
  size_t valid = 1;
  EXPECT_TRUE(ParseOpenedRecords(nullptr, 0, &valid).empty());
  EXPECT_EQ(valid, 0u);
}

}  // namespace
