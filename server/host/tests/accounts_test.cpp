// deskserver's users in the organisation directory: made, found, kept over a restart and
// over a rebuild of a damaged directory; the directory's page folders and their folder ids.
#include "server/host/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odfolders.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/directory/odrebuild.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/serverhooks.h"
#include "server/host/startup.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/voltable.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/trash/trash.h"
#include "runtime/klobject.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::IsOk;

const unsigned char kAnn[] = "\x03" "Ann";
const unsigned char kAnnLower[] = "\x03" "aNN";
const unsigned char kLast[] = "\x06" "Archer";
const unsigned char kSecret[] = "\x06" "s3cret";

class DirectoryUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(4), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
  }
  void TearDown() override {
    Restart(false);
    FreeOFT();
  }
  void Restart(bool again) {
    CloseServerDirectory();
    ASSERT_THAT(StopPostOffice(0), IsOk());
    if (!again) return;
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
  }
  vell::testing::FidEnv env_;
};

TEST_F(DirectoryUsers, APersonIsMadeWithItsHomeAndFoundByUserId) {
  CR made;
  ASSERT_EQ(CreateDirectoryUser(kAnn, kLast, kSecret, true, &made), 0);
  EXPECT_EQ(made.nameType(), kNTPerson);
  EXPECT_NE(made.cid(), 0u);

  CR found;
  ASSERT_EQ(FindDirectoryUser(kAnnLower, &found), 0) << "user ids match without regard to case";
  EXPECT_EQ(found.cid(), made.cid());
  EXPECT_EQ(found.volume(), made.volume());
  EXPECT_EQ(found.dirId(), made.dirId());
  UserProfile profile;
  env_.console().Clear();
  ASSERT_EQ(UserProfileIO(found.volume(), found.dirId(), true, &profile, nullptr, kUserProfileSize), 0)
      << "the record names the home that holds the profile";
  EXPECT_EQ(env_.console().Text().find("Converting old user profile"), std::string::npos)
      << "a new profile is stored with its unread-flag table";
  EXPECT_EQ(profile.hasTable(), 1);
  unsigned char stored[kPasswordField] = {};
  profile.GetPStr(UserProfile::kPassword, kPasswordField, stored);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored + 1), stored[0]), "s3cret");
  float version = 0;
  const uint32_t bits = profile.U32(UserProfile::kVersion);
  std::memcpy(&version, &bits, sizeof version);
  EXPECT_FLOAT_EQ(version, 5.802f) << "the format of new profiles";
  EXPECT_EQ(profile.I16(UserProfile::kAddedMark), 1);

  EXPECT_EQ(CreateDirectoryUser(kAnnLower, kLast, kSecret, true, nullptr), 1080);
  const unsigned char nobody[] = "\x06" "nobody";
  EXPECT_EQ(FindDirectoryUser(nobody, &found), 1003);

  struct Bad {
    const char* what;
    std::string id, password;
  } bad[] = {{"empty user id", std::string(1, '\0'), "\x01x"},
             {"user id of 16", "\x10" + std::string(16, 'u'), "\x01x"},
             {"empty password", "\x03" "Bob", std::string(1, '\0')},
             {"password of 13", "\x03" "Bob", "\x0D" + std::string(13, 'p')}};
  for (const Bad& b : bad) {
    EXPECT_EQ(CreateDirectoryUser(reinterpret_cast<const unsigned char*>(b.id.data()), kLast,
                                  reinterpret_cast<const unsigned char*>(b.password.data()), true, nullptr),
              1050)
        << b.what;
  }
  const unsigned char bob[] = "\x03" "Bob";
  EXPECT_EQ(FindDirectoryUser(bob, &found), 1003) << "a refused user leaves nothing behind";
}

TEST_F(DirectoryUsers, UsersSurviveARestartAndTheRebuildOfADamagedDirectory) {
  CR made;
  ASSERT_EQ(CreateDirectoryUser(kAnn, kLast, kSecret, true, &made), 0);
  Restart(true);
  CR found;
  ASSERT_EQ(FindDirectoryUser(kAnn, &found), 0);
  EXPECT_EQ(found.cid(), made.cid());

  Restart(false);
  ASSERT_TRUE(env_.Write("OrgDir/NameIdx/Index", "broken"));
  env_.console().Clear();
  ASSERT_THAT(StartPostOffice(), IsOk());
  ASSERT_EQ(OpenServerDirectory(), 0);
  EXPECT_TRUE(env_.console().Contains("QV: Directory rebuild needed."));
  ASSERT_EQ(FindDirectoryUser(kAnn, &found), 0) << "the rebuild keeps the records";
  EXPECT_EQ(found.cid(), made.cid());
  EXPECT_EQ(found.dirId(), made.dirId());
}

TEST_F(DirectoryUsers, TheTrashCollectionWalksEveryUserOnce) {
  std::vector<CR> made(4);
  const char* ids[] = {"\x03" "Dee", "\x03" "Ann", "\x02" "Cy", "\x03" "Bob"};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(CreateDirectoryUser(reinterpret_cast<const unsigned char*>(ids[i]), kLast, kSecret, false, &made[i]), 0);
  ASSERT_EQ(InstallServerHooks().code(), 0);

  auto name = [](const TrashUser& u) { return std::string(reinterpret_cast<const char*>(u.name + 1), u.name[0]); };
  TrashUser u{};
  std::vector<std::string> seen;
  uint32_t index = 0;
  for (; DirectoryUserAt(index, &u) == 0; ++index) seen.push_back(name(u));
  EXPECT_THAT(seen, ::testing::ElementsAre("Dee", "Ann", "Cy", "Bob")) << "in the order the client ids were given";
  EXPECT_EQ(DirectoryUserAt(index, &u), 1) << "past the end stays past the end";

  // An entry removed between two steps is not handed out from the page read before.
  ASSERT_EQ(DirectoryUserAt(0, &u), 0);
  ASSERT_EQ(ODDeleteCR(made[1].cid(), made[1].userId()), 0);
  ASSERT_EQ(DirectoryUserAt(1, &u), 0);
  EXPECT_EQ(name(u), "Cy");
  EXPECT_EQ(u.clientId, made[2].cid());
  EXPECT_EQ(u.dirId, static_cast<int32_t>(made[2].dirId()));
  ASSERT_EQ(DirectoryUserAt(0, &u), 0) << "index 0 starts over";
  EXPECT_EQ(name(u), "Dee");

  TrashStats stats{};
  ASSERT_EQ(TrashCollection(false, false, 0, 0, nullptr, &stats), 0);
  EXPECT_EQ(stats.regularUsers, 3u);
  EXPECT_EQ(stats.usersAudited, 3u);
  RemoveServerHooks();
}

const char* const kIndexFolders[3] = {"NameIdx", "UserIdx", "CIDIdx"};

std::vector<uint8_t> P(const std::string& s) {
  std::vector<uint8_t> v(1 + s.size());
  v[0] = static_cast<uint8_t>(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}

std::string PostOffice() {
  char path[512];
  EXPECT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
  std::string po = path;
  while (!po.empty() && po.back() == '\\') po.pop_back();
  return po;
}

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Le32(const std::string& b, size_t at) {
  return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}
void PutLe16(std::string* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<char>(v & 0xFF);
  (*b)[at + 1] = static_cast<char>(v >> 8);
}
void PutLe32(std::string* b, size_t at, uint32_t v) {
  PutLe16(b, at, static_cast<uint16_t>(v));
  PutLe16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The directory's page folders: the page index names each by the post-office volume and its
// folder id, the ids follow the directory's folders through creation, rebuilds and restarts,
// and a directory whose index still holds folder numbers (volume 0) serves as before until a
// rebuild writes it anew.
class DirectoryFolders : public DirectoryUsers {
 protected:
  static std::string IndexFile(int32_t phys) { return std::string("OrgDir/") + kIndexFolders[phys - 1] + "/Index"; }

  // Every page entry of the open directory names its folder by the home volume and an id
  // whose record is that page folder inside "OrgDir", in the file as in memory.
  void ExpectFolderIds() {
    for (int32_t phys : {kODNames, kODUserIds, kODCids}) {
      const std::vector<ODPage>& pages = ODPages(phys);
      ASSERT_FALSE(pages.empty());
      const std::string index = env_.Read(IndexFile(phys));
      ASSERT_EQ(index.size(), 106 + 22 * pages.size());
      for (size_t i = 0; i < pages.size(); ++i) {
        const ODPage& p = pages[i];
        const size_t at = 106 + 22 * i;
        EXPECT_EQ(static_cast<int16_t>(Le16(index, at + 10)), HomeVolume()) << kIndexFolders[phys - 1] << " " << i;
        EXPECT_EQ(Le32(index, at + 12), p.dirId);
        EXPECT_EQ(p.volume, HomeVolume());
        char path[512];
        ASSERT_TRUE(FIDToPath(path, sizeof path, static_cast<uint16_t>(GetVolRef(p.volume)), p.dirId, nullptr).ok())
            << "page " << i << " of " << kIndexFolders[phys - 1] << " has a folder id record";
        EXPECT_THAT(std::string(path), ::testing::EndsWith(std::string("\\OrgDir\\") + kIndexFolders[phys - 1] +
                                                            "\\PD" + std::to_string(p.folder)));
      }
    }
  }

  // Writes the three index files as post offices made before page folders had ids: volume 0
  // and the folder number in each entry (the directory closed).
  void WriteFolderNumbers(const std::vector<std::vector<uint32_t>>& folders) {
    for (int32_t phys : {kODNames, kODUserIds, kODCids}) {
      std::string index = env_.Read(IndexFile(phys));
      const std::vector<uint32_t>& numbers = folders[static_cast<size_t>(phys - 1)];
      ASSERT_EQ(index.size(), 106 + 22 * numbers.size());
      for (size_t i = 0; i < numbers.size(); ++i) {
        PutLe16(&index, 106 + 22 * i + 10, 0);
        PutLe32(&index, 106 + 22 * i + 12, numbers[i]);
      }
      ASSERT_TRUE(env_.Write(IndexFile(phys), index));
    }
  }
  static std::vector<std::vector<uint32_t>> FolderNumbers() {
    std::vector<std::vector<uint32_t>> out(3);
    for (int32_t phys : {kODNames, kODUserIds, kODCids})
      for (const ODPage& p : ODPages(phys)) out[static_cast<size_t>(phys - 1)].push_back(p.folder);
    return out;
  }

  // The last names of the persons a search for everyone lists.
  static std::vector<std::string> Everyone() {
    RetrievalState st;
    CR out;
    int32_t count = 0;
    std::vector<std::string> names;
    EXPECT_EQ(ODFindByName(P("*").data(), &count, &out, &st, 0x44), 0);
    while (count > 0) {
      names.emplace_back(reinterpret_cast<const char*>(out.lastName() + 1), out.lastName()[0]);
      if (count == 1) break;
      EXPECT_EQ(ODFindEntry(&st, &count, &out), 0);
    }
    ODEndRetrieval(&st);
    return names;
  }
  static bool Finds(const std::string& userId) {
    CR found;
    return FindDirectoryUser(P(userId).data(), &found) == 0;
  }
  static void AddUser(const std::string& id) {
    ASSERT_EQ(CreateDirectoryUser(P(id).data(), P(id + "son").data(), P("pw").data(), true, nullptr), 0) << id;
  }
  // Enters `count` persons straight into the directory (client ids from 100000), each with a
  // long three-word last name and 100 bytes of its own data, so that few people fill many
  // pages.
  static void IndexPeople(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(1000 + i);
      CR r;
      r.setNameType(kNTPerson);
      r.setFirstName(P("Firstname" + n + "abcdefg").data());
      r.setLastName(P("Lname" + n + "a Mname" + n + "b Nn" + n).data());
      r.setUserId(P("user" + n).data());
      std::memset(r.bytes() + CR::kVarData, 'v', CR::kVarDataField);
      r.setVarLen(static_cast<int16_t>(CR::kVarDataField));
      ASSERT_EQ(ODIndexCR(&r, static_cast<uint32_t>(100000 + i)), 0) << i;
    }
  }
  static bool FindsPerson(int i) {
    int32_t count = 0;
    CR out;
    return ODFindByUserID(P("user" + std::to_string(1000 + i)).data(), &count, &out) == 0 && count == 1 &&
           out.cid() == static_cast<uint32_t>(100000 + i);
  }

};

TEST_F(DirectoryFolders, ANewDirectoryNamesItsPageFoldersByVolumeAndFolderId) {
  ExpectFolderIds();
  Restart(true);
  ExpectFolderIds();
  AddUser("ann");
  EXPECT_TRUE(Finds("ann"));
}

// The folder id record of `path` in the post office (made when missing).
FIDRecord* RecordOf(const std::string& path) {
  std::unique_ptr<CFolderFile, KLObjectDeleter> folder(NewFolderFile());
  if (!folder || !folder->SetPathC(path.c_str()).ok()) return nullptr;
  return folder->CurrentRecord();
}

// A stop just after "TmpODir" became "OrgDir" on the disk and before the folder ids were
// saved leaves the ids naming "TmpODir": the next start names the folder "OrgDir" again and
// says so, every page is found by its id, and the start after that has nothing to say.
TEST_F(DirectoryFolders, FolderIdsLeftNamingTmpODirNameOrgDirAgainAtTheNextStart) {
  AddUser("ann");
  CloseServerDirectory();
  FIDRecord* org = RecordOf(PostOffice() + "\\OrgDir");
  ASSERT_NE(org, nullptr);
  const unsigned char tmp[] = "\x07" "TmpODir";
  ASSERT_EQ(FIDRename(&org, tmp), 0);
  ASSERT_EQ(FIDSaveAll(), 0);
  ASSERT_THAT(StopPostOffice(0), IsOk());
  ASSERT_TRUE(env_.folder().Exists("PostOffice/OrgDir"));

  for (const bool repaired : {true, false}) {
    env_.console().Clear();
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
    EXPECT_EQ(env_.console().Text().find("still named TmpODir") != std::string::npos, repaired) << env_.console().Text();
    ExpectFolderIds();
    EXPECT_TRUE(Finds("ann"));
    FIDRecord* left = nullptr;
    const bool named = FIDFindChild(RecordOf(PostOffice()), "TmpODir", 0, &left) == 0 && left != nullptr &&
                       (left->flags & kFIDDeleted) == 0;
    EXPECT_FALSE(named) << "no folder id is named TmpODir";
    Restart(false);
  }
  ASSERT_THAT(StartPostOffice(), IsOk());
  ASSERT_EQ(OpenServerDirectory(), 0);
}

TEST_F(DirectoryFolders, AnIndexOfFolderNumbersServesUntilARebuildWritesIds) {
  for (const char* id : {"ann", "bob", "cy"}) AddUser(id);
  const std::vector<std::vector<uint32_t>> numbers = FolderNumbers();
  Restart(false);
  WriteFolderNumbers(numbers);
  ASSERT_THAT(StartPostOffice(), IsOk());
  ASSERT_EQ(OpenServerDirectory(), 0) << "an index of folder numbers opens";
  for (int32_t phys : {kODNames, kODUserIds, kODCids})
    for (const ODPage& p : ODPages(phys)) EXPECT_EQ(p.volume, 0) << "read as it was written";

  EXPECT_THAT(Everyone(), ::testing::IsSupersetOf({"annson", "bobson", "cyson"}));
  for (const char* id : {"dee", "eve"}) AddUser(id);
  Restart(true);
  const std::vector<std::string> ids = {"ann", "bob", "cy", "dee", "eve"};
  for (const std::string& id : ids) EXPECT_TRUE(Finds(id)) << id;
  EXPECT_THAT(Everyone(), ::testing::IsSupersetOf({"annson", "bobson", "cyson", "deeson", "eveson"}));
  EXPECT_EQ(static_cast<uint16_t>(Le16(env_.Read(IndexFile(kODNames)), 106 + 10)), 0)
      << "the index file is never written in place";

  // A rebuild makes the directory anew: its pages are named by folder ids, and every name is
  // still there.
  ODCloseDirectory();
  ASSERT_EQ(ODRebuildDirectory(PostOffice(), 1252), 0);
  ASSERT_EQ(ODOpenDirectory(PostOffice() + "\\OrgDir"), 0);
  ExpectFolderIds();
  for (const std::string& id : ids) EXPECT_TRUE(Finds(id)) << id;
  Restart(true);
  ExpectFolderIds();
  for (const std::string& id : ids) EXPECT_TRUE(Finds(id)) << id;
}

// A directory big enough to be balanced over more pages and folders than a new one has: after a rebuild and a restart every page is found through its folder id and
// every person by user id, client id and name.
TEST_F(DirectoryFolders, ALargeDirectoryIsFoundWholeAfterARestart) {
  constexpr int kPeople = 300;
  IndexPeople(kPeople);
  ODCloseDirectory();
  ASSERT_EQ(ODRebuildDirectory(PostOffice(), 1252), 0);
  ASSERT_EQ(ODOpenDirectory(PostOffice() + "\\OrgDir"), 0);
  EXPECT_GT(ODPages(kODNames).size(), 9u) << "balanced over more pages than a new directory has";
  EXPECT_GT(ODPages(kODNames).back().folder, 2u) << "in more folders than a new directory has";
  Restart(true);
  ExpectFolderIds();
  for (int i = 0; i < kPeople; ++i) {
    const std::string n = std::to_string(1000 + i);
    int32_t count = 0;
    CR out;
    ASSERT_EQ(ODFindByUserID(P("user" + n).data(), &count, &out), 0);
    ASSERT_EQ(count, 1) << i;
    ASSERT_EQ(out.cid(), static_cast<uint32_t>(100000 + i));
    count = 0;
    ASSERT_EQ(ODFindByCID(static_cast<uint32_t>(100000 + i), &count, &out), 0);
    ASSERT_EQ(count, 1) << i;
  }
  for (int i : {0, 151, kPeople - 1}) {
    RetrievalState st;
    CR out;
    int32_t count = 0;
    // The later word of a several-word last name finds its person too.
    ASSERT_EQ(ODFindByName(P("Mname" + std::to_string(1000 + i) + "b").data(), &count, &out, &st, 0x44), 0);
    ODEndRetrieval(&st);
    EXPECT_EQ(count, 1) << i;
    EXPECT_EQ(out.cid(), static_cast<uint32_t>(100000 + i));
  }
  EXPECT_EQ(Everyone().size(), static_cast<size_t>(kPeople)) << "everyone once";
}

// The post office as a stop would leave it just before a rebuild saves its new folders' ids,
// and the id file's writes until then.
struct BeforeIdsSaved {
  static std::string& From() {
    static std::string from;
    return from;
  }
  static std::string& Copy() {
    static std::string copy;
    return copy;
  }
  static uint32_t& Writes() {
    static uint32_t writes = 0;
    return writes;
  }
  static void Take() {
    Writes() = FIDVolumeWrites();
    std::filesystem::remove_all(Copy());
    std::filesystem::copy(From(), Copy(), std::filesystem::copy_options::recursive);
  }
};

// A balanced rebuild makes all its page folders and saves their ids once, before any index
// names them: a stop just before that save leaves the old directory whole, and the next
// start finds every page and every person in it.
TEST_F(DirectoryFolders, ARebuildSavesItsFolderIdsOnceAndAStopBeforeThatLosesNoPage) {
  constexpr int kPeople = 300;
  IndexPeople(kPeople);
  BeforeIdsSaved::From() = env_.folder().Host("PostOffice");
  BeforeIdsSaved::Copy() = env_.folder().Host("Kept");  // beside the post office
  ODSetBeforeFolderIdsSaved(&BeforeIdsSaved::Take);
  ODCloseDirectory();
  const uint32_t before = FIDVolumeWrites();
  const KLErr rebuilt = ODRebuildDirectory(PostOffice(), 1252);
  ODSetBeforeFolderIdsSaved(nullptr);
  ASSERT_EQ(rebuilt, 0);
  ASSERT_EQ(ODOpenDirectory(PostOffice() + "\\OrgDir"), 0);
  EXPECT_GT(ODPages(kODNames).back().folder, 2u) << "balanced over more folders than a new directory has";
  EXPECT_EQ(BeforeIdsSaved::Writes(), before) << "no folder's id is saved on its own";
  EXPECT_EQ(FIDVolumeWrites() - before, 3u) << "the new folders once, then each of the two renames";
  ExpectFolderIds();

  // The stop: the post office as it was just before the save.
  Restart(false);
  ASSERT_TRUE(std::filesystem::exists(BeforeIdsSaved::Copy()));
  std::filesystem::remove_all(BeforeIdsSaved::From());
  std::filesystem::copy(BeforeIdsSaved::Copy(), BeforeIdsSaved::From(), std::filesystem::copy_options::recursive);
  ASSERT_TRUE(env_.folder().Exists("PostOffice/TmpODir")) << "the stop left the unfinished directory";
  ASSERT_THAT(StartPostOffice(), IsOk());
  ASSERT_EQ(OpenServerDirectory(), 0);
  EXPECT_FALSE(env_.folder().Exists("PostOffice/TmpODir")) << "the unfinished directory is removed";
  ExpectFolderIds();
  for (int i = 0; i < kPeople; ++i) ASSERT_TRUE(FindsPerson(i)) << i;
  EXPECT_EQ(Everyone().size(), static_cast<size_t>(kPeople));
}

}  // namespace
