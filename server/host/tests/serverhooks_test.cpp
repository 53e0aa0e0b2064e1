// The store's hooks connected to the directory and the sessions: a trash collection over a
// real directory deletes an expired account and tells the logged-in users it runs.
#include "server/host/serverhooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/kernel/kltask.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/session/notices.h"
#include "server/store/trash/conftable.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/trash/trash.h"
#include "server/store/profiles/userprofile.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::IsOk;

// The store calls out to the rest of the server through hooks, and these tests check what reaches
// the other side once InstallServerHooks has run over an open post office and directory. One ages
// accounts and runs a trash collection, then reads the outcome from the directory and from the
// sessions' event queues. The others check that a conference table entry comes back with the hooks
// and that a changed object name is sent to its client. All of them depend on the order of SetUp,
// where the hooks go in last.
const unsigned char kLast[] = "\x06" "Archer";
// The first byte is the text's length. The literal is split after it because a hex escape takes in
// every hex digit that follows: unsplit, the A of Archer would become part of the number.
const unsigned char kSecret[] = "\x06" "s3cret";

class ServerHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(4), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
    ASSERT_EQ(InstallServerHooks().code(), 0);
  }
  // Undoes SetUp in reverse order, hooks first. The session table is emptied on the way because
  // tests add their own records to it.
  void TearDown() override {
    RemoveServerHooks();
    SessionTableClear();
    CloseServerDirectory();
    EXPECT_THAT(StopPostOffice(0), IsOk());
    FreeOFT();
  }
  // Sets the user's last use `days` ago.
  void Idle(const CR& user, uint32_t days) {
    UserProfile p;
    // The same call reads with true and writes with false, so the rest of the profile goes back as
    // it was read.
    ASSERT_EQ(UserProfileIO(user.volume(), user.dirId(), true, &p, nullptr, kUserProfileSize), 0);
    KLSeconds now = 0;
    (void)KLTaskGetDateTime(&now);
    // The ull suffix makes the product 64 bits wide. For 120 days, 10,368,000 seconds come off the
    // present time before the result is cut to 32 bits.
    p.SetU32(UserProfile::kLastUse, static_cast<uint32_t>(now - days * 86400ull));
    if (p.hasTable() == 0) p.setHasTable(1);
    ASSERT_EQ(UserProfileIO(user.volume(), user.dirId(), false, &p, nullptr, kUserProfileSize), 0);
  }
  vell::testing::FidEnv env_;
};

TEST_F(ServerHooksTest, ACollectionDeletesAnExpiredAccountAndTellsTheLoggedInUsers) {
  CR old, recent;
  ASSERT_EQ(CreateDirectoryUser(reinterpret_cast<const unsigned char*>("\x03" "Old"), kLast, kSecret, false, &old), 0);
  ASSERT_EQ(CreateDirectoryUser(reinterpret_cast<const unsigned char*>("\x03" "New"), kLast, kSecret, false, &recent),
            0);
  Idle(old, 120);
  Idle(recent, 2);
  // 90 lies between the two idle times, so Old at 120 days has expired and New at 2 days has not.
  ServerSysProfile().SetU16(SysProfile::kUserExpiryDays, 90);

  // A regular user logged in hears both notices; a session not logged in hears nothing.
  SessionRec user, idle;
  user.state = kSessLoggedIn;
  user.user[CR::kNameType] = 1;
  idle.state = kSessConnected;
  ASSERT_EQ(SessionTableAdd(&user), 0);
  ASSERT_EQ(SessionTableAdd(&idle), 0);

  TrashStats stats{};
  ASSERT_EQ(TrashCollection(false, false, 0, 0, nullptr, &stats), 0);
  EXPECT_EQ(stats.usersDeleted, 1u);
  EXPECT_EQ(stats.regularUsers, 1u);
  TrashUser u{};
  ASSERT_EQ(DirectoryUserAt(0, &u), 0);
  EXPECT_EQ(u.clientId, recent.cid());
  // Index 0 is now the recent account, and asking one past the last entry gives 1 instead of 0.
  EXPECT_EQ(DirectoryUserAt(1, &u), 1) << "the expired account left the directory";

  std::vector<uint16_t> notices;
  while (SessionEvent* e = TakeSessionEvent(&user)) {
    EXPECT_EQ(e->kind, kEventNotice);
    KLByteReader r(e->payload, kNoticeSize, KLByteOrder::kLittle);
    notices.push_back(r.U16());
    DisposeSessionEvent(&e);
  }
  EXPECT_EQ(notices, (std::vector<uint16_t>{kNoticeTrashRunning, kNoticeDone}));
  EXPECT_EQ(TakeSessionEvent(&idle), nullptr);
  ServerSysProfile().SetU16(SysProfile::kUserExpiryDays, 0);
}

TEST_F(ServerHooksTest, TheConferenceTableOutlivesARestartOfTheHooks) {
  ASSERT_EQ(UpdateConfTable(ObjSpec{1, 4242, {0}}, 77, false), 0);
  RemoveServerHooks();
  // The lookup has to fail here: it shows that the value found later was brought back by the
  // install, not just left in memory.
  EXPECT_FALSE(ConfTableFind(1, 4242, nullptr));
  ASSERT_EQ(InstallServerHooks().code(), 0);
  uint32_t value = 0;
  ASSERT_TRUE(ConfTableFind(1, 4242, &value));
  EXPECT_EQ(value, 77u);
}

// A renamed object's client is sent its new name (object data of field 8000, a text) once
// the server's hooks are in.
std::vector<std::vector<uint8_t>> gSentData;

TEST_F(ServerHooksTest, ARenamedObjectsNewNameGoesToItsClient) {
  gSentData.clear();
  ObjSvcSetSender([](Session*, int32_t code, uint8_t* record, int32_t length) -> KLErr {
    if (code == 8) gSentData.emplace_back(record, record + length);
    return 0;
  });
  Session client;
  OCB block;
  block.session = &client;
  block.ref = 12;
  std::memcpy(block.name, "\x04Memo", 5);
  block.flags = kOCBNameChanged;
  EXPECT_EQ(SendNameUpdates(&block), 0);
  // Taken out before the checks below, since a failing ASSERT returns at once and would leave this
  // sender in place for later tests.
  ObjSvcSetSender(nullptr);
  EXPECT_EQ(block.flags & kOCBNameChanged, 0);
  ASSERT_EQ(gSentData.size(), 1u);
  const std::vector<uint8_t>& m = gSentData[0];
  // The 7 bytes after the header are two zero bytes, the length byte 4 and the four letters of
  // Memo.
  ASSERT_EQ(m.size(), static_cast<size_t>(QVPObjectData::kBytes) + 7);
  EXPECT_EQ(QVPRec16(m.data(), QVPObjectData::kObjectNumber), 12);
  EXPECT_EQ(QVPRec16(m.data(), QVPObjectData::kDataType), kFieldObjectName);
  EXPECT_EQ(QVPRec16(m.data(), QVPObjectData::kLength), QVPObjectData::kLastChunk | 7);
  // The length 7 is given because the text starts with zero bytes, where a plain C string would
  // end.
  EXPECT_EQ(std::string(m.begin() + QVPObjectData::kBytes, m.end()), std::string("\0\0\x04Memo", 7));
  gSentData.clear();
}

}  // namespace
