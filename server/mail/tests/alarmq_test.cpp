// The calendar reminder queue: the "AlarmQ" file and what is refused in it, the reminder time
// of an item, the one-node-a-user placement, and the queue read back at start or rebuilt.
#include "server/mail/alarmq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/mail/mailstart.h"
#include "server/store/tests/sysfiles_fixture.h"
#include "testing/state_reset.h"

namespace {

// The queue outlives a single test case, so nodes left by one would otherwise show up in the next.
const vell::testing::CaseStateReset kReset([] { ResetAlarmQueue(false); });

// An impossible date marks the test failed but lets it run on: gtest's ASSERT macros cannot be
// used in a function that returns a value.
KLSeconds At(int year, int month, int day, int hour = 0, int minute = 0) {
  KLDateTimeRec d{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
                  static_cast<int16_t>(hour), static_cast<int16_t>(minute), 0, 0};
  KLSeconds s = 0;
  EXPECT_EQ(KLDateToSeconds(&d, &s), 1);
  return s;
}

ObjectId Calendar(int32_t dirId) {
  ObjectId id{};
  id.volume = 1;
  id.dirId = dirId;
  id.type = 2;
  return id;
}

// Owner 7 is the default the reminder time cases rely on: user 7 is the owner there and user 8
// somebody else.
ItemRec Item(uint32_t uid, uint32_t owner = 7) {
  ItemRec item;
  item.SetU32(ItemRec::kOriginSite, 99);
  item.SetU32(ItemRec::kOriginUid, uid);
  item.SetU32(ItemRec::kOwnerId, owner);
  return item;
}

// The calendar's folder is 100 plus the user, so a decoded node can be checked against its user:
// user 1 has folder 101.
AlarmNode Node(uint32_t user, KLSeconds time, uint32_t uid) {
  AlarmNode n;
  n.time = time;
  n.clientId = user;
  n.calendar = Calendar(static_cast<int32_t>(100 + user));
  // The literal is split because C and a are hex digits and would be read as part of the escape.
  // Four bytes are the length and three letters, without the terminator.
  std::memcpy(n.calendar.name, "\x03" "Cal", 4);
  n.itemSite = 99;
  n.itemUid = uid;
  n.indexHint = uid;
  n.verified = 1;
  return n;
}

// The users in queue order, so one comparison checks both who is queued and who is due first.
std::vector<uint32_t> Users() {
  std::vector<uint32_t> out;
  for (const AlarmNode& n : AlarmQueueNodes()) out.push_back(n.clientId);
  return out;
}

TEST(AlarmFile, NodesComeBackAndDamagedHeadersAreRefused) {
  const std::vector<AlarmNode> nodes = {Node(3, 500, 30), Node(1, 900, 10)};
  const std::vector<uint8_t> bytes = EncodeAlarmQueue(nodes, 450);
  ASSERT_EQ(bytes.size(), kAlarmHeaderSize + 2 * kAlarmNodeSize);
  // Byte 4 holds the node size, the byte the first two damage cases below change.
  EXPECT_EQ(bytes[4], 68);
  std::vector<AlarmNode> back;
  KLSeconds clock = 0;
  ASSERT_EQ(DecodeAlarmQueue(bytes.data(), bytes.size(), &back, &clock), 0);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(clock, 450u);
  EXPECT_EQ(back[1].clientId, 1u);
  EXPECT_EQ(back[1].time, 900u);
  const int32_t dirId = back[1].calendar.dirId;  // a packed field: read by value
  EXPECT_EQ(dirId, 101);
  EXPECT_EQ(std::memcmp(back[1].calendar.name, "\x03" "Cal", 4), 0);
  EXPECT_EQ(back[1].itemUid, 10u);

  // Each case keeps the first `keep` bytes of the good file and then overwrites the one byte at
  // `at`.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    size_t keep;
    int32_t code;
  };
  // The count starts at byte 0 with its low byte, so 0x7F in byte 3 makes it huge. Writing 2 to
  // byte 0 changes nothing, which leaves the missing last byte as the only damage; writing 3
  // promises a node more than the file has. A wrong size or count gives 4118, too few bytes 4107.
  const std::vector<Case> cases = {
      {"node size 69", 4, 69, bytes.size(), 4118},
      {"node size 67", 4, 67, bytes.size(), 4118},
      {"a count past the limit", 3, 0x7F, bytes.size(), 4118},
      {"the last node cut short", 0, 2, bytes.size() - 1, 4107},
      {"nodes missing", 0, 3, bytes.size(), 4107},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<long>(c.keep));
    damaged[c.at] = c.value;
    EXPECT_EQ(DecodeAlarmQueue(damaged.data(), damaged.size(), &back, &clock), c.code) << c.what;
  }
  // A header too short to hold a count holds no node.
  EXPECT_EQ(DecodeAlarmQueue(bytes.data(), 8, &back, &clock), 0);
  EXPECT_TRUE(back.empty());
}

// The event record as the form fields fill it.
CalendarEvent Event(KLSeconds start, uint8_t kind, uint32_t lead, uint16_t mode = 2) {
  // The lead time is in seconds, so 900 puts the reminder of a 10:00 event at 09:45. Mode 2
  // reminds every holder of the item, mode 1 only its owner and mode 0 nobody.
  CalendarEvent e;
  e.SetU32(CalendarEvent::kStart, start);
  e.SetU32(CalendarEvent::kDuration, 3600);
  e.SetU16(CalendarEvent::kRepeatKind, kind);
  e.SetU16(CalendarEvent::kReminderMode, mode);
  e.SetU32(CalendarEvent::kLeadTime, lead);
  return e;
}

// 2 March 2026 is a Monday.
TEST(AlarmTime, TheNextReminderOfAnItem) {
  const KLSeconds monday = At(2026, 3, 2, 10);
  // The last reminder equals the queue clock of the case that uses this event. The plain weekly
  // event would be due again on 9 March at 09:45, but the stamp makes the answer kNoAlarm.
  CalendarEvent stamped = Event(monday, kRepeatWeekly, 900);
  stamped.SetU32(CalendarEvent::kLastReminder, At(2026, 3, 5));
  struct Case {
    const char* what;
    CalendarEvent event;
    uint32_t user;
    KLSeconds now;
    KLSeconds clock;
    KLSeconds time;
  };
  // On Tuesday 3 March the reminder of Monday the 2nd is past, so the weekly event is next due on
  // the 9th at 09:45. On Friday the 6th at noon the 09:50 weekday reminder is past too, and
  // Saturday and Sunday are skipped. In the last case the reminder of 2 March at 09:45 is still
  // ahead of `now`, but the queue clock already stands at 09:50, so it is not given again.
  const std::vector<Case> cases = {
      {"weekly, 15 minutes ahead", Event(monday, kRepeatWeekly, 900), 7, At(2026, 3, 3), At(2026, 3, 3),
       At(2026, 3, 9, 9, 45)},
      {"weekly, after this week's reminder", Event(monday, kRepeatWeekly, 900), 7, At(2026, 3, 9, 9, 50),
       At(2026, 3, 9, 9, 50), At(2026, 3, 16, 9, 45)},
      {"weekday, later on a Friday: Monday", Event(monday, kRepeatWeekday, 600), 7, At(2026, 3, 6, 12),
       At(2026, 3, 6, 12), At(2026, 3, 9, 9, 50)},
      {"no reminder wished", Event(monday, kRepeatWeekly, 900, 0), 7, At(2026, 3, 3), At(2026, 3, 3), kNoAlarm},
      {"owner only, another user", Event(monday, kRepeatWeekly, 900, 1), 8, At(2026, 3, 3), At(2026, 3, 3), kNoAlarm},
      {"owner only, the owner", Event(monday, kRepeatWeekly, 900, 1), 7, At(2026, 3, 3), At(2026, 3, 3),
       At(2026, 3, 9, 9, 45)},
      {"every holder, another user", Event(monday, kRepeatWeekly, 900, 2), 8, At(2026, 3, 3), At(2026, 3, 3),
       At(2026, 3, 9, 9, 45)},
      {"a repeat kind above 10", Event(monday, 11, 900), 7, At(2026, 3, 1), At(2026, 3, 1), kNoAlarm},
      {"a single event past", Event(monday, kRepeatNone, 900), 7, At(2026, 3, 3), At(2026, 3, 3), kNoAlarm},
      {"stamped with the queue clock", stamped, 7, At(2026, 3, 5), At(2026, 3, 5), kNoAlarm},
      {"before the queue clock", Event(monday, kRepeatNone, 900), 7, At(2026, 3, 1), At(2026, 3, 2, 9, 50),
       kNoAlarm},
  };
  for (const Case& c : cases) EXPECT_EQ(AlarmTimeOf(c.user, Item(1), c.event, c.now, c.clock), c.time) << c.what;
}

TEST(AlarmPlacement, EachUserKeepsOnlyTheEarliestReminder) {
  ResetAlarmQueue(true);
  bool changed = false;
  ASSERT_EQ(PlaceAlarm(1, Calendar(101), Item(10), 0, 900, &changed), 0);
  ASSERT_EQ(PlaceAlarm(2, Calendar(102), Item(20), 0, 500, &changed), 0);
  ASSERT_EQ(PlaceAlarm(3, Calendar(103), Item(30), 0, 700, &changed), 0);
  // The order follows the times 500, 700 and 900, not the users or the order of placing.
  EXPECT_EQ(Users(), (std::vector<uint32_t>{2, 3, 1}));
  // A later item of user 1 leaves the earlier one queued; an earlier one takes its place.
  ASSERT_EQ(PlaceAlarm(1, Calendar(101), Item(11), 1, 950, &changed), 0);
  // User 1 is still last with item 10, because 950 is later than the queued 900.
  EXPECT_EQ(AlarmQueueNodes()[2].itemUid, 10u);
  ASSERT_EQ(PlaceAlarm(1, Calendar(101), Item(11), 1, 400, &changed), 0);
  // An earlier reminder simply replaces the user's node, so no new scan is asked for.
  EXPECT_FALSE(changed);
  EXPECT_EQ(Users(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(AlarmQueueNodes()[0].itemUid, 11u);
  // The same time again only verifies the node.
  ClearAlarmMarks();
  ASSERT_EQ(PlaceAlarm(1, Calendar(101), Item(11), 1, 400, &changed), 0);
  EXPECT_FALSE(changed);
  // All marks were cleared and just user 1 was placed again, so the nodes of users 2 and 3 go. The
  // three steps work only in this order: clear, place, remove.
  RemoveUnmarkedAlarms(0);
  EXPECT_EQ(Users(), (std::vector<uint32_t>{1}));
  // The item's reminder gone: its node goes, and the caller hears of it to scan again.
  ASSERT_EQ(PlaceAlarm(1, Calendar(101), Item(11), 1, kNoAlarm, &changed), 0);
  // With one node a user the queue does not know the user's next reminder, so the caller has to
  // look for it among the items.
  EXPECT_TRUE(changed);
  EXPECT_TRUE(AlarmQueueNodes().empty());
}

// The fixture supplies env_, through which the test reads and writes the server's files and checks
// the console text.
class AlarmQueueFile : public vell::testing::StoreFilesTest {};

TEST_F(AlarmQueueFile, SavedQueueComesBackAndABadFileAsksForARebuild) {
  // No file yet: a rebuild is asked for and nothing fires meanwhile.
  AlarmStart(false);
  EXPECT_TRUE(AlarmRebuildWanted());
  EXPECT_FALSE(AlarmQueueValid());
  EXPECT_TRUE(env_.console().Contains("No Alarm queue"));

  ResetAlarmQueue(true);
  bool changed = false;
  ASSERT_EQ(PlaceAlarm(4, Calendar(104), Item(40), 0, 800, &changed), 0);
  ASSERT_EQ(PlaceAlarm(5, Calendar(105), Item(50), 0, 600, &changed), 0);
  ASSERT_EQ(SaveAlarmQueue(), 0);
  const std::string saved = env_.Read("Server/AlarmQ");
  ASSERT_EQ(saved.size(), kAlarmHeaderSize + 2 * kAlarmNodeSize);

  // Emptied first, so that the users seen after the start can only have come from the file.
  ResetAlarmQueue(false);
  AlarmStart(false);
  EXPECT_TRUE(AlarmQueueValid());
  // User 5 at 600 comes before user 4 at 800, though placed second.
  EXPECT_EQ(Users(), (std::vector<uint32_t>{5, 4}));
  // After a crash the queue read back is not trusted.
  AlarmStart(true);
  EXPECT_TRUE(AlarmRebuildWanted());

  std::string wide = saved;
  // Byte 4 is the node size again; the start must report the decoder's 4118 and keep no node.
  wide[4] = 69;
  ASSERT_TRUE(env_.Write("Server/AlarmQ", wide));
  ResetAlarmQueue(false);
  AlarmStart(false);
  EXPECT_TRUE(AlarmRebuildWanted());
  EXPECT_TRUE(AlarmQueueNodes().empty());
  EXPECT_TRUE(env_.console().Contains("4118")) << env_.console().Text();

  // The header still counts two nodes, but the second is now 10 bytes short.
  ASSERT_TRUE(env_.Write("Server/AlarmQ", saved.substr(0, saved.size() - 10)));
  AlarmStart(false);
  EXPECT_TRUE(AlarmRebuildWanted());
  EXPECT_TRUE(env_.console().Contains("Alarm Q incomplete"));
}

}  // namespace
