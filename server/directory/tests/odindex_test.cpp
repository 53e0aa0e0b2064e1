// The directory's index files, finds and maintenance, on an in-memory post office.
#include "server/directory/odindex.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

#include "server/directory/odcollate.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/directory/tests/dirtest.h"
#include "server/log/tests/srvlog_fixture.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/srverrors.h"
#include "runtime/klfile/klfile.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::FaultFiles;
using vell::testing::FileOp;
using vell::testing::MemFiles;

using dirtest::P;
using dirtest::Person;
using dirtest::Text;

// Index keys have a fixed size and no length byte, and client-id keys contain zero bytes, so the
// string is built with an explicit length.
std::string Key(const uint8_t* k) { return std::string(reinterpret_cast<const char*>(k), kODKeySize); }

// Gives each test a newly created, empty directory that is already open. Creating one does not
// open it, so both calls are needed; the base class resets the directory state afterwards, so a
// test need not close it.
class DirectoryTest : public dirtest::PostOfficeTest {
 protected:
    void SetUp() override {
        PostOfficeTest::SetUp();
        ASSERT_EQ(ODCreateDirectory("C:\\PO", "OrgDir", 1252), 0);
        ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    }
    // Enters a record the way a caller should: validated first, then indexed. The record is taken
    // by value because ODIndexCR gets a pointer to it that is not const.
    void Add(CR r, uint32_t cid) {
        ASSERT_EQ(ODValidateCR(r), 0);
        ASSERT_EQ(ODIndexCR(&r, cid), 0);
    }
    // Client ids of a name search, in the order returned.
    std::vector<uint32_t> ByName(const std::string& name, uint32_t options = 0x40 | 0x4000) {
        RetrievalState st;
        CR out;
        int32_t count = 0;
        std::vector<uint32_t> ids;
        EXPECT_EQ(ODFindByName(P(name).data(), &count, &out, &st, options), 0);
        // A count of 0 means nothing was found, 1 that this entry is the last, and more that
        // ODFindEntry can fetch another. The loop therefore stops at 1 instead of asking once
        // more.
        while (count > 0) {
            ids.push_back(out.cid());
            if (count == 1) break;
            EXPECT_EQ(ODFindEntry(&st, &count, &out), 0);
        }
        ODEndRetrieval(&st);
        return ids;
    }
    // Adds up the page files of all three indexes. Comparing the sum with that of an empty
    // directory shows whether a deletion left an entry behind, without knowing which pages the
    // record's entries went to.
    size_t TotalPageBytes() {
        size_t total = 0;
        for (int32_t phys = kODNames; phys <= kODCids; ++phys) {
            for (size_t n = 0; n < ODPages(phys).size(); ++n) {
                total += mem_.Contents(ODPagePath(phys, static_cast<int32_t>(n))).size();
            }
        }
        return total;
    }

};

TEST(ODKeys, MakeAndCompare) {
    ODSetScript(1252);
    uint8_t key[kODKeySize];
    ODMakeKey(kODLastName, Person("", "van der Berg", ""), key);
    // Blanks inside a last name are dropped and letters folded: 3 + 3 + 4 letters fill the ten
    // bytes exactly.
    EXPECT_EQ(Key(key), "VANDERBERG");
    ODMakeKey(kODUserId, Person("", "", "j smith"), key);
    // A user id keeps its inner blank, and the key is padded with blanks to ten bytes.
    EXPECT_EQ(Key(key), "J SMITH   ");
    CR c;
    c.setCid(0x01020304);
    ODMakeKey(kODCid, c, key);
    // The client id is stored low byte first in the first four bytes, with zeros after it.
    EXPECT_EQ(Key(key), std::string("\x04\x03\x02\x01\0\0\0\0\0\0", 10));

    const uint8_t sm[] = "SM        ", smith[] = "SMITH     ", smyth[] = "SMYTH     ";
    // The blanks that pad a key do not count, so "SM" is a prefix of "SMITH"; the other way round
    // the longer key comes after.
    EXPECT_EQ(ODCompareKey(sm, smith, kODLastName), kODPrefix);
    EXPECT_EQ(ODCompareKey(smith, sm, kODLastName), kODAfter);
    EXPECT_EQ(ODCompareKey(smith, smyth, kODLastName), kODBefore);
    EXPECT_EQ(ODCompareKey(smith, smith, kODLastName), kODEqual);
    const uint8_t zero[10] = {}, five[10] = {5}, six[10] = {6};
    EXPECT_EQ(ODCompareKey(zero, six, kODCid), kODEqual);
    EXPECT_EQ(ODCompareKey(five, six, kODCid), kODBefore);
}

TEST(ODEntries, PackUnpackRoundTripAndDamagedEntriesRefused) {
    ODSetScript(1252);
    CR r = Person("Mary", "van der Berg", "mvdb", "mb,maria");
    r.setCid(77);
    r.setVarLen(3);
    r.SetU8(CR::kVarData, 9);
    ASSERT_EQ(PGAppendIndex(r.pgList(), kCRPGListField, 300, kPGListCapacity), 0);
    std::vector<uint8_t> e;
    uint8_t key[kODKeySize];
    ODMakeKey(kODAlias, r, key);
    ASSERT_EQ(ODPackEntry(r, kODAlias, 2, r.lastName(), key, &e), 0);
    // The entry's whole length stands at both its ends, low byte first, which lets a reader check
    // one against the other.
    EXPECT_EQ(e[0] | (e[1] << 8), static_cast<int>(e.size()));
    EXPECT_EQ(e[e.size() - 2] | (e[e.size() - 1] << 8), static_cast<int>(e.size()));
    CR back;
    ASSERT_EQ(ODUnpackEntry(e.data(), e.size(), &back), 0);
    EXPECT_EQ(Text(back.lastName()), "van der Berg");
    EXPECT_EQ(Text(GetCRExtraText(back)), "mb,maria");
    EXPECT_EQ(back.cid(), 77u);
    EXPECT_EQ(back.U8(CR::kVarData), 9);
    // The flags carry the index kind in bits 4 to 7 and the number given to ODPackEntry, here 2,
    // from bit 12 up.
    EXPECT_EQ((back.flags() >> 4) & 0xF, kODAlias);
    EXPECT_EQ(back.flags() >> 12, 2);
    EXPECT_TRUE(PGListHas(back.pgList(), kCRPGListField, 300));

    // Damaged at a known offset: each is refused, never read past the bytes given.
    struct Damage { size_t at; uint8_t value; } cases[] = {
        {0, 0}, {0, 0xFF}, {1, 0x10}, {30, 200}, {31 + 12, 250},
    };
    for (const auto& d : cases) {
        // Each case damages a new copy, so one damage cannot hide another. The first three spoil
        // the leading length; 0x10 in its high byte, for instance, claims at least 4096 bytes.
        std::vector<uint8_t> bad = e;
        bad[d.at] = d.value;
        EXPECT_EQ(ODUnpackEntry(bad.data(), bad.size(), &back), kSrvErrDirectoryInconsistent) << d.at;
    }
    // Here the entry itself is intact, but the caller has one byte less than its length says.
    EXPECT_EQ(ODUnpackEntry(e.data(), e.size() - 1, &back), kSrvErrDirectoryInconsistent);
    // A record whose entry would pass 530 bytes is refused when packed and validated.
    CR big = Person("A", "B", "c", std::string(200, 'x'));
    // The sum of the parts is what must be refused here: a length of 100 is still under the 101
    // that the record checks below reject.
    big.setVarLen(100);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(PGAppendIndex(big.pgList(), kCRPGListField, 300 + i, 255), 0);
    EXPECT_EQ(ODPackEntry(big, 0, 0, big.lastName(), key, &e), kSrvErrBadPersonName);
    EXPECT_EQ(ODValidateCR(big), kSrvErrBadPersonName);
}

// Every entry carries bit 9 and the length bytes of its groups and extra data, empty ones too;
// an entry written without them (bit 9 clear) still reads, its groups and extra data empty.
TEST(ODEntries, GroupsAndExtraDataAlwaysFollow) {
    ODSetScript(1252);
    CR r = Person("Ann", "Lee", "al");
    r.setCid(5);
    std::vector<uint8_t> e;
    uint8_t key[kODKeySize];
    ODMakeKey(kODUserId, r, key);
    ASSERT_EQ(ODPackEntry(r, kODUserId, 0, r.lastName(), key, &e), 0);
    const uint16_t flags = static_cast<uint16_t>(e[kODEntryFixed] | (e[kODEntryFixed + 1] << 8));
    EXPECT_EQ(flags & kODFlagHasExtra, kODFlagHasExtra);
    // Each text costs a length byte plus its characters, so the missing initials still take 1 byte
    // and the four texts 12 together.
    const size_t strings = kODEntryStrings + 4 + 4 + 1 + 3;  // "Lee", "Ann", no initials, "al"
    // After the texts come two length bytes, for the empty group list and the empty extra data,
    // then the two-byte closing length.
    ASSERT_EQ(e.size(), strings + 2 + 2);
    EXPECT_EQ(e[strings], 0) << "empty group list";
    EXPECT_EQ(e[strings + 1], 0) << "empty extra data";

    // Builds the older form from the new one: everything after the texts is cut off, bit 9 is
    // cleared in the high flags byte, and a closing length is added again.
    std::vector<uint8_t> old(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(strings));
    old[kODEntryFixed + 1] = static_cast<uint8_t>(old[kODEntryFixed + 1] & ~(kODFlagHasExtra >> 8));
    old.push_back(0);
    old.push_back(0);
    // Both closing bytes must be in place before the size is taken. Setting the low bytes is
    // enough because the entry is shorter than 256 bytes, so the high bytes stay 0.
    old[0] = old[old.size() - 2] = static_cast<uint8_t>(old.size());
    CR back;
    ASSERT_EQ(ODUnpackEntry(old.data(), old.size(), &back), 0);
    EXPECT_EQ(Text(back.userId()), "al");
    EXPECT_EQ(back.cid(), 5u);
    EXPECT_EQ(back.pgList()[0], 0);
}

TEST(ODValidate, RecordChecks) {
    // Folding depends on the code page set here; no directory is opened in this test that would
    // set it.
    ODSetScript(1252);
    struct Case { CR r; int32_t want; const char* what; };
    CR noUid = Person("A", "Smith", "");
    // The user id is required by type: a person without one is refused, a route without one
    // passes.
    CR route = Person("", "Route", "");
    route.setNameType(kNTRoute);
    // Aliases are separated by commas alone, so "john q" is one alias with a blank in it, which is
    // refused.
    CR blankAlias = Person("J", "Smith", "js", "jq,john q");
    CR initialsNoFirst = Person("", "Smith", "js");
    initialsNoFirst.setInitials(P("Q").data());
    CR badVar = Person("J", "Smith", "js");
    badVar.setVarLen(101);
    const Case cases[] = {
        {Person("J", "Smith", "js"), 0, "plain"},
        {Person("J", "", "js"), kSrvErrBadPersonName, "no last name"},
        {Person("J", " Smith", "js"), kSrvErrBadPersonName, "leading blank"},
        {noUid, kSrvErrBadPersonName, "no user id"},
        {route, 0, "route without user id"},
        {blankAlias, kSrvErrBadPersonName, "blank inside an alias"},
        {initialsNoFirst, kSrvErrBadPersonName, "initials without first name"},
        {badVar, kSrvErrBadPersonName, "varLen"},
    };
    for (const auto& c : cases) EXPECT_EQ(ODValidateCR(c.r), c.want) << c.what;

    auto t = P("a\tb, ,  c ,d\re");
    // The list is rewritten in place. Tab and carriage return become blanks, blanks around an item
    // go, and the item that was only a blank disappears, which leaves three of the four.
    ODNormalizeAliases(t.data(), true);
    EXPECT_EQ(Text(t.data()), "a b,c,d e");
}

TEST_F(DirectoryTest, NewDirectoryHasNineSeededPagesPerIndex) {
    const char* seeds[] = {"          ", "BOYC      ", "COST      ", "FISH      ", "HODG      ",
                           "LARO      ", "MELE      ", "PEPP      ", "SCHM      "};
    // Both text indexes start with the same seeds. A key belongs to the last page whose seed is
    // not above it, so "HIDDEN", between "FISH" and "HODG", goes to page 3. The blank seed of page
    // 0 takes what sorts before "BOYC".
    for (int32_t phys : {kODNames, kODUserIds}) {
        ASSERT_EQ(ODPages(phys).size(), 9u);
        for (size_t i = 0; i < 9; ++i) EXPECT_EQ(Key(ODPages(phys)[i].key), seeds[i]) << phys << " " << i;
    }
    ASSERT_EQ(ODPages(kODCids).size(), 9u);
    // Client ids are spread by remainder, not by range: id 42 goes to page 42 % 9 = 6.
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(ODPages(kODCids)[i].key[0], i);
    const std::string index = mem_.Contents("C:\\PO\\OrgDir\\NameIdx\\Index");
    ASSERT_EQ(index.size(), kODIndexHeaderSize + 9 * kODPageEntrySize);
    EXPECT_EQ(index.substr(2, 4), std::string("\xCD\xCC\x2C\x40"));
    EXPECT_TRUE(mem_.FileExists("C:\\PO\\OrgDir\\CIDIdx\\PD2\\2"));
}

TEST_F(DirectoryTest, DamagedIndexIsRefusedAndAsksForARebuild) {
    const std::string path = "C:\\PO\\OrgDir\\UserIdx\\Index";
    const std::string good = mem_.Contents(path);
    // Five bytes less leave the last page entry incomplete, although the header still promises
    // nine pages.
    std::string shortFile = good.substr(0, good.size() - 5);
    std::string unsorted = good;
    unsorted[kODIndexHeaderSize + kODPageEntrySize] = 'Z';  // page 1 key above page 2's
    std::string noPages = good;
    // The file begins with its page count, low byte first, so this turns 9 into 0.
    noPages[0] = 0;
    for (const std::string& bad : {shortFile, unsorted, noPages}) {
        // The directory is closed before its file is replaced, and the console is cleared so that
        // the message found comes from this attempt to open.
        ODCloseDirectory();
        mem_.PutDurable(path, bad);
        env_.console().Clear();
        EXPECT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), kSrvErrDirectoryInconsistent);
        EXPECT_FALSE(ODIsOpen());
        EXPECT_NE(env_.console().Text().find("QV: Directory rebuild needed."), std::string::npos);
    }
    ODCloseDirectory();
    EXPECT_NE(ODOpenDirectory("C:\\PO\\Missing"), 0);
    // Code page 0 in the names index: the default client code page is used.
    mem_.PutDurable(path, good);
    // The user-id index was put back first, so the only change left is in the names index, whose
    // header bytes 6 and 7 hold the code page.
    std::string names = mem_.Contents("C:\\PO\\OrgDir\\NameIdx\\Index");
    names[6] = names[7] = 0;
    mem_.PutDurable("C:\\PO\\OrgDir\\NameIdx\\Index", names);
    ODSetDefaultCodePage(10000);
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    EXPECT_EQ(ODCodePage(), 10000);
    // The default is a setting outside the directory files, so the test puts it back itself.
    ODSetDefaultCodePage(1252);
}

TEST_F(DirectoryTest, FindsByClientIdUserIdAndName) {
    Add(Person("Anna", "van der Berg", "avdb"), 10);
    Add(Person("John", "Smith", "jsmith", "jq"), 11);
    Add(Person("Mary", "Smithers", "msmith"), 12);
    Add(Person("Smith", "Jones", "sjones"), 13);
    CR conf = Person("", "Smith Meetings", "smeet");
    conf.setNameType(kNTConference);
    Add(conf, 14);

    CR out;
    int32_t count = 0;
    ASSERT_EQ(ODFindByCID(11, &count, &out), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Text(out.lastName()), "Smith");
    // An unknown id is no error: the call returns 0 and the count tells that nothing was found.
    // Client id 0 is treated the same way and does not stand for every record.
    ASSERT_EQ(ODFindByCID(99, &count, &out), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(ODFindByCID(0, &count, &out), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(ODFindByUserID(P("MSMITH").data(), &count, &out), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out.cid(), 12u);
    // A user id has to match whole. "msmit" is only the beginning of one, while "MSMITH" above
    // differs just in case and is found.
    ASSERT_EQ(ODFindByUserID(P("msmit").data(), &count, &out), 0);
    EXPECT_EQ(count, 0);

    // Any word of a last name finds the person, so "Berg" works as well as "van".
    EXPECT_EQ(ByName("Berg"), (std::vector<uint32_t>{10}));
    EXPECT_EQ(ByName("van"), (std::vector<uint32_t>{10}));
    // One word: last names starting with it, first names starting with it, and aliases.
    EXPECT_EQ(ByName("Smith"), (std::vector<uint32_t>{13, 11, 12}));  // page order: Jones sorts before Smith
    EXPECT_EQ(ByName("John Smith"), (std::vector<uint32_t>{11}));
    EXPECT_EQ(ByName("jq"), (std::vector<uint32_t>{11}));
    EXPECT_EQ(ByName("Smith", 0x8), (std::vector<uint32_t>{14}));  // conferences only
    EXPECT_TRUE(ByName("Nobody").empty());
    // Everyone: each person once, a several-word last name too.
    std::vector<uint32_t> everyone = ByName("*", 0x40);
    // Entries come back in index order, not by client id, so they are sorted before comparing.
    // Sorting keeps duplicates, which is how an entry returned twice would show.
    std::sort(everyone.begin(), everyone.end());
    EXPECT_EQ(everyone, (std::vector<uint32_t>{10, 11, 12, 13}));

    // A second set of entries under a client id already there: the first is found.
    CR again = Person("Late", "Comer", "late");
    // Indexing does not refuse a client id that is already in use; callers have to check for it
    // themselves.
    ASSERT_EQ(ODIndexCR(&again, 11), 0);
    ASSERT_EQ(ODFindByCID(11, &count, &out), 0);
    EXPECT_EQ(Text(out.lastName()), "Smith");

    // A retrieval repositioned after a record goes on with the one after it.
    RetrievalState st;
    // The search starts at 13 and would go on with 11 and 12. Repositioning after the record of 11
    // makes 12 the next result.
    ASSERT_EQ(ODFindByName(P("Smith").data(), &count, &out, &st, 0x40 | 0x4000), 0);
    ASSERT_EQ(count, 2);
    CR smith;
    ASSERT_EQ(ODFindByCID(11, &count, &smith), 0);
    ASSERT_EQ(ODReposition(&st, smith), 0);
    ASSERT_EQ(ODFindEntry(&st, &count, &out), 0);
    EXPECT_EQ(out.cid(), 12u);
    ODEndRetrieval(&st);
    CR nobody = Person("", "Nobody", "nob");
    ASSERT_EQ(ODFindByName(P("Smith").data(), &count, &out, &st, 0x40), 0);
    // Repositioning needs a record that is in the index; for one that was never entered it reports
    // an unknown user.
    EXPECT_EQ(ODReposition(&st, nobody), kSrvErrNoSuchUser);
    ODEndRetrieval(&st);
    // Every entry of the client-id index, once each.
    RetrievalState all;
    ASSERT_EQ(ODFindByCIDTemplate(&count, &out, &all), 0);
    int entries = 0;
    while (count > 0) {
        ++entries;
        if (count == 1) break;
        ASSERT_EQ(ODFindEntry(&all, &count, &out), 0);
    }
    EXPECT_EQ(entries, 6);  // five records and the second set under client id 11
}

TEST_F(DirectoryTest, DeleteRemovesEveryEntryAndLogsLostOnes) {
    // Taken before anything is added, this is the size that the pages must return to after each
    // deletion.
    const size_t empty = TotalPageBytes();
    Add(Person("Mary Ann", "van der Berg", "mvdb", "mb,maria"), 21);
    CR out;
    int32_t count = 0;
    ASSERT_EQ(ODFindByCID(21, &count, &out), 0);
    // The blank inside the first name is gone in the stored record, so callers read back
    // "MaryAnn".
    EXPECT_EQ(Text(out.firstName()), "MaryAnn");
    ASSERT_EQ(ODDeleteCR(21, nullptr), 0);
    EXPECT_EQ(TotalPageBytes(), empty);
    EXPECT_EQ(ODDeleteCR(21, nullptr), kSrvErrNoSuchUser);

    // A lost first-name entry is logged; the rest is still removed.
    Add(Person("Joe", "Bloggs", "jb"), 22);
    ASSERT_EQ(ODFindByCID(22, &count, &out), 0);
    // Despite its name, this record is used to put back everything but the first-name entry: the
    // full set is deleted, then the client-id, user-id and last-name entries are entered singly.
    CR firstOnly = Person("Joe", "Bloggs", "jb");
    ASSERT_EQ(ODDeleteCR(22, nullptr), 0);
    ASSERT_EQ(ODIndexCRKinds(&firstOnly, 22, kODCid), 0);
    ASSERT_EQ(ODIndexCRKinds(&firstOnly, 22, kODUserId), 0);
    ASSERT_EQ(ODIndexCRKinds(&firstOnly, 22, kODLastName), 0);
    env_.console().Clear();
    // With client id 0 the record is looked up by user id. The lost entry is only logged, so the
    // result is still 0 and the remaining entries go.
    EXPECT_EQ(ODDeleteCR(0, P("jb").data()), 0);
    EXPECT_NE(env_.console().Text().find("DelCR: First name index inconsistent."), std::string::npos);
    EXPECT_NE(env_.console().Text().find("CID=22,"), std::string::npos);
    EXPECT_EQ(TotalPageBytes(), empty);
}

TEST_F(DirectoryTest, UnlistedEntriesNeedTheOption) {
    ODSetDebug(true);  // the traces of indexing, finding and deleting
    Add(Person("Ann", "Hidden", "ahid"), 31);
    // Changing the flag also deletes entries, as the Delete trace checked below shows.
    ASSERT_EQ(ODSetUnlisted(31, true), 0);
    ODSetDebug(false);
    const std::string& trace = env_.console().Text();
    // "HIDDEN" sorts between the seeds of pages 3 and 4, hence page 3; the client id gives 31 % 9
    // = 4, the page in the next trace.
    EXPECT_NE(trace.find("od: Indexing[ln] HIDDEN (HIDDEN    ) in page 3:0"), std::string::npos) << trace;
    EXPECT_NE(trace.find("od: single 'Ann Hidden', CID, pg 4:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("od: Delete[uid]"), std::string::npos) << trace;
    EXPECT_TRUE(ByName("Hidden").empty());
    EXPECT_EQ(ByName("Hidden", 0x40 | kODOptUnlisted), (std::vector<uint32_t>{31}));
    EXPECT_EQ(ODSetUnlisted(99, true), kSrvErrNoSuchUser);
    EXPECT_EQ(ODCheckAliasesFree(P("x").data(), 31, 0), 0);
    Add(Person("B", "Alias", "bal", "x,y"), 32);
    // The client id passed is that of the record the aliases are meant for. "y" belongs to 32, so
    // it is no conflict for 32 itself but is one for 31.
    EXPECT_EQ(ODCheckAliasesFree(P("q,y").data(), 32, 0x40), 0);
    EXPECT_EQ(ODCheckAliasesFree(P("q,y").data(), 31, 0x40), kSrvErrAliasExists);
}

TEST_F(DirectoryTest, AViewerSeesOnlyWhatItsGroupsShow) {
    ASSERT_EQ(InitPGs(10), 0);
    PGEntry e;
    e.setState(kPGInUse);
    e.SetPStr(PGEntry::kName, PGEntry::kNameField, P("All Conferences").data());
    ASSERT_EQ(PutPGEntry(4, e), 0);
    Add(Person("Ann", "Board", "aboard"), 51);
    CR conf = Person("", "Board Room", "broom");
    conf.setNameType(kNTConference);
    Add(conf, 52);
    RetrievalState st;
    // The viewer's groups travel in the retrieval's template record, so they must be there before
    // the search starts, and kODOptKeepGroups is passed with them.
    ASSERT_EQ(PGAppendIndex(st.tmpl.pgList(), kCRPGListField, 4, kPGListCapacity), 0);
    CR out;
    int32_t count = 0;
    ASSERT_EQ(ODFindByName(P("Board").data(), &count, &out, &st, kODOptKeepGroups | 0x40 | 0x8), 0);
    // Both records match "Board", but the viewer's only group is the one named "All Conferences",
    // so the person is left out.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out.cid(), 52u);
    ODEndRetrieval(&st);
    EXPECT_EQ(ByName("Board", 0x40 | 0x8).size(), 2u);  // no viewer groups: no filter
    ResetPGs();
}

TEST_F(DirectoryTest, AFailedPageWriteLeavesTheDirectoryAsItWas) {
    Add(Person("John", "Smith", "jsmith"), 41);
    // The page is that of the new record, 42 % 9 = 6, not page 5, where client id 41 was entered.
    const std::string page = ODPagePath(kODCids, 42 % 9);
    const std::string before = mem_.Contents(page);
    FaultFiles faults(mem_);
    vell::platform::UseFileSystem(&faults);
    // Faults are limited to the client-id index, so the other indexes can still be written. The
    // disk fills after 10 bytes, in the middle of a page write rather than before it.
    faults.OnlyPaths("CIDIdx");
    faults.DiskFullAfter(10);
    CR r = Person("Ann", "Other", "aother");
    EXPECT_NE(ODIndexCR(&r, 42), 0);
    // The plain disk goes back before faults leaves scope, because the fixture still uses the
    // installed file system when it tears down.
    vell::platform::UseFileSystem(&mem_);
    EXPECT_EQ(mem_.Contents(page), before);
    // The record entered before survives a crash: its pages were synced.
    mem_.Crash();
    // Closing and opening again makes the lookup work from what is on the disk, not from state
    // held in memory.
    ODCloseDirectory();
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    CR out;
    int32_t count = 0;
    ASSERT_EQ(ODFindByCID(41, &count, &out), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(DirectoryTest, ADeletionThatCannotWriteItsPageRemovesNothing) {
    Add(Person("John", "Smith", "jsmith"), 43);
    const std::string page = ODPagePath(kODCids, 43 % 9);
    const std::string before = mem_.Contents(page);
    FaultFiles faults(mem_);
    vell::platform::UseFileSystem(&faults);
    faults.OnlyPaths("CIDIdx");
    // The sync fails after the new content was written. The page must still be the old one, and
    // the temporary file beside it must be gone.
    faults.FailNth(FileOp::kSync, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(ODDeleteCR(43, nullptr), kKLErrFileSync);
    vell::platform::UseFileSystem(&mem_);
    EXPECT_EQ(mem_.Contents(page), before);
    EXPECT_FALSE(mem_.FileExists(page + ".tmp"));
    CR out;
    int32_t count = 0;
    ASSERT_EQ(ODFindByCID(43, &count, &out), 0);
    EXPECT_EQ(count, 1);
    // A cut past the page's end is refused before anything is written.
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ODReadPage(kODCids, 43 % 9, &bytes), 0);
    const std::vector<uint8_t> was = bytes;
    EXPECT_EQ(ODWritePageWithout(kODCids, 43 % 9, &bytes, bytes.size(), 1), kKLErrProgram);
    // Offset 1 plus SIZE_MAX wraps round to 0, so a bounds check that simply adds the two would
    // let this cut pass.
    EXPECT_EQ(ODWritePageWithout(kODCids, 43 % 9, &bytes, 1, SIZE_MAX), kKLErrProgram);
    EXPECT_EQ(bytes, was);
    EXPECT_EQ(mem_.Contents(page), before);
    // Once the fault is gone the same deletion succeeds, so the failed attempt left nothing that
    // blocks a retry.
    ASSERT_EQ(ODDeleteCR(43, nullptr), 0);
    ASSERT_EQ(ODFindByCID(43, &count, &out), 0);
    EXPECT_EQ(count, 0);
}

}  // namespace
