/*
 * Checks the directory record's helpers on records built in memory: the name type predicates, the
 * extra field, cleaned initials, names formatted to a width, and which records a viewer's groups
 * show. Texts go in length-prefixed through P and come back through Text. The group test alone
 * fills a shared table, so it runs between InitPGs and ResetPGs.
 */
#include "server/directory/crrecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/klstring.h"
#include "server/directory/tests/dirtest.h"
#include "server/store/access/privgroups.h"

namespace {

using dirtest::P;
using dirtest::Text;

CR Person(const std::string& first, const std::string& initials, const std::string& last) {
    return dirtest::Person(first, last, "", "", initials);
}

TEST(CR, NameTypePredicates) {
    for (int t = 0; t <= 20; ++t) {
        const auto type = static_cast<uint8_t>(t);
        EXPECT_EQ(IsMailboxNameType(type), t == 1 || t == 4 || t == 5) << t;
        EXPECT_EQ(IsConferenceType(type), t == 2 || t == 17 || t == 18 || t == 20) << t;
        EXPECT_EQ(IsListNameType(type), t == 11 || t == 16 || t == 19) << t;
        EXPECT_EQ(IsGatewayNameType(type), t == 4) << t;
    }
    // The type is written here as a 16-bit value, and only its low byte 0x02 may count; the 0x77
    // above it has to be ignored.
    CR r;
    r.SetU16(CR::kNameType, 0x7702);
    EXPECT_EQ(r.nameType(), kNTConference);
}

TEST(CR, ExtraDataKeepsTheTypesFixedPartAndCutsTheText) {
    const uint8_t fixed[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    CR route;
    route.setNameType(kNTRoute);
    SetCRExtra(route, fixed, P("").data());
    // A route keeps its 12 fixed bytes, and an empty text adds nothing to the count, not even a
    // length byte.
    EXPECT_EQ(route.U8(CR::kExtra), 12);
    EXPECT_EQ(Text(GetCRExtraText(route)), "");

    CR person = Person("john", "Q", "Smith");
    SetCRExtra(person, fixed, P("").data());
    // With no text a person's extra field stays empty; its fixed part is not stored alone.
    EXPECT_EQ(person.U8(CR::kExtra), 0);
    SetCRExtra(person, fixed, P(std::string(250, 'a')).data());
    // The 250 letters are cut to 200, so the count is 2 fixed bytes, 1 length byte and 200
    // letters, 203 in all.
    EXPECT_EQ(person.U8(CR::kExtra), 2 + 1 + 200);
    uint8_t outFixed[14], outText[201];
    GetCRExtra(person, outFixed, outText);
    EXPECT_EQ(outText[0], 200);
    EXPECT_EQ(outFixed[1], 2);
    // A count of 2 covers the fixed part only, so the text must read as empty although its bytes
    // are still in the record.
    person.SetU8(CR::kExtra, 2);
    EXPECT_EQ(Text(GetCRExtraText(person)), "");

    CR remote;
    remote.setNameType(kNTRemoteName);
    SetCRExtra(remote, fixed, P("jq,john").data());
    EXPECT_EQ(Text(GetCRExtraText(remote)), "jq,john");
    GetCRExtra(remote, outFixed, outText);
    EXPECT_EQ(outFixed[13], 14);
    EXPECT_EQ(Text(outText), "jq,john");
    // A damaged text length never reads past the extra field.
    remote.SetU8(CR::kExtra, 255);
    // The text length lies after the count byte and a remote name's 14 fixed bytes, hence offset
    // 15. The 250 set here is more than outText can hold.
    remote.SetU8(CR::kExtra + 15, 250);
    GetCRExtra(remote, outFixed, outText);
    EXPECT_LE(outText[0], 200);
}

TEST(CR, CleanInitials) {
    for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
             {"J. R.-T", "JRT"}, {"ab cd", "abc"}, {"", ""}, {"...", ""}}) {
        auto v = P(in);
        ODCleanInitials(v.data());
        EXPECT_EQ(Text(v.data()), want) << in;
    }
}

TEST(CR, FormatNameFitsTheRoomGiven) {
    const CR john = Person("john", "Q", "Smith");
    // The full form has 13 characters. At 12 the initials go, at 9 the first name shrinks to a
    // capital letter, and at 4 both names do.
    const struct { int32_t max; const char* want; } cases[] = {
        {23, "john Q. Smith"}, {10, "john Smith"}, {9, "J. Smith"}, {4, "J.S."}, {12, "john Smith"},
    };
    for (const auto& c : cases) {
        uint8_t out[256];
        ODFormatName(john, out, c.max);
        EXPECT_EQ(Text(out), c.want) << c.max;
    }
    uint8_t out[256];
    ODFormatName(Person("", "", "Conference Room"), out, 8);
    EXPECT_EQ(Text(out), "C.");
    ODFormatName(Person("", "", "Sales"), out, 20);
    EXPECT_EQ(Text(out), "Sales");
}

// A group counts as built in through its name, not its index, so the indexes used below are free
// choices.
void PutGroup(int32_t index, const char* name) {
    PGEntry e;
    e.setState(kPGInUse);
    unsigned char n[32];
    KLCToPStr(n, name);
    e.SetPStr(PGEntry::kName, PGEntry::kNameField, n);
    ASSERT_EQ(PutPGEntry(index, e), 0);
}

TEST(CR, VisibilityByBuiltInAndOwnGroups) {
    ASSERT_EQ(InitPGs(10), 0);
    PutGroup(1, "All Users");
    PutGroup(2, "All Conferences");
    CR conf;
    conf.setNameType(kNTConference);
    CR person = Person("a", "", "B");
    ASSERT_EQ(PGAppendIndex(person.pgList(), kCRPGListField, 300, kPGListCapacity), 0);
    uint8_t viewer[kCRPGListField] = {};
    ASSERT_EQ(PGAppendIndex(viewer, sizeof viewer, 1, kPGListCapacity), 0);
    // The viewer shares no group with the person, whose list holds only 300; holding "All Users"
    // is enough to see a person, but not a conference.
    EXPECT_TRUE(PGListVisible(person, viewer, sizeof viewer));
    EXPECT_FALSE(PGListVisible(conf, viewer, sizeof viewer));
    ASSERT_EQ(PGAppendIndex(viewer, sizeof viewer, 2, kPGListCapacity), 0);
    EXPECT_TRUE(PGListVisible(conf, viewer, sizeof viewer));
    // A shared group works without a built-in one: 300 is in both lists. The conference has no
    // groups, so it stays hidden.
    uint8_t own[kCRPGListField] = {};
    ASSERT_EQ(PGAppendIndex(own, sizeof own, 300, kPGListCapacity), 0);
    EXPECT_TRUE(PGListVisible(person, own, sizeof own));
    EXPECT_FALSE(PGListVisible(conf, own, sizeof own));
    ResetPGs();
}

}  // namespace
