// The batch directory commands against a real post office: ADD with its profile texts and
// groups, the lines that fail, LIST in its forms (and a listing replayed as a script makes
// the same users again), DEL and DEC, CHGALIAS, PGADD and PGDEL.
#include "server/host/tests/batch_fixture.h"

#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using batchtest::BatchDirectory;
using batchtest::P;
using batchtest::S;
using batchtest::U;

// The fixture's Run keeps only reply lines that end in a carriage return, so the expected text is
// the batch replies in script order; the directory is then read directly to confirm what was
// stored.
TEST_F(BatchDirectory, AddMakesUsersWithTheirProfilesAndReportsEachLine) {
  // Taken before the script and compared as a difference, so users the fixture has already made do
  // not matter.
  const uint32_t before = ServerSysProfile().U32(SysProfile::kRegularUsers);
  // In these literals \r ends a script line, while \\r puts a backslash and an r inside a quoted
  // word, which is how a script writes a line break in a text.
  const std::string reply = Run(
      "ADD Network jdoe John J Doe ignored s3cret \"1 Main St\\rTown\" 555-0100 555-0199\r"
      "ADD Network jdoe Jim J Doe2 x pw\r"
      "ADD Network ann Ann \"\" Lee x pw \"\" \"\" \"\" 1 Nope\r"
      "ADD Remote Ann A Far x Nowhere 7 GW\r"
      "ADD Route far 7 2 GW\r"
      "ADD Network bad \"\" \"\" \"Batch Admin\" x pw\r");
  // Six commands give seven lines, because ann's gives two: the unknown group is reported first
  // and the user is still added. The last line fails on the name, not the user ID: 'bad' is not
  // taken, and a taken ID gives 1031 as the second line shows.
  EXPECT_EQ(reply,
            "Add: Added 'jdoe'\n"
            "Add: Error 1031 adding 'jdoe' - User Already Registered\n"
            "Add: Error 1081 adding ann to group Nope - Not found\n"
            "Add: Added 'ann'\n"
            "Add: Site Nowhere not found\n"
            "Add: Gateway GW not found\n"
            "Add: Error 1080 adding 'bad' - Name already in use\n");
  // The two characters of the script have become one real carriage return in the profile.
  EXPECT_EQ(Profile("jdoe", UserProfile::kAddress, UserProfile::kAddressField), "1 Main St\rTown");
  EXPECT_EQ(Profile("jdoe", UserProfile::kTelephone, 80), "555-0100");
  EXPECT_EQ(Profile("jdoe", UserProfile::kFax, 80), "555-0199");
  EXPECT_EQ(Profile("jdoe", UserProfile::kPassword, kPasswordField), "s3cret");
  // Only jdoe and ann count; the four refused lines must leave the counter alone.
  EXPECT_EQ(ServerSysProfile().U32(SysProfile::kRegularUsers), before + 2);
  CR found;
  ASSERT_EQ(FindDirectoryUser(U(P("jdoe")), &found), 0);
  // Byte 0 of the text is its length, so 0 means empty.
  EXPECT_EQ(GetCRExtraText(found)[0], 0) << "ADD's fifth word is never stored";
}

// Makes three users, lists them, deletes them and runs the listing as a script. LIST therefore has
// to write words in the order ADD reads them, quoted so that ADD can read them back.
TEST_F(BatchDirectory, AListingReplayedAsAScriptMakesTheSameUsers) {
  ASSERT_EQ(Run("ADD Network jdoe John J Doe x s3cret \"1 Main St\\rTown\" 555-0100 \"\"\r"
                "ADD Network oneil Pat \"\" 'O\"Neil' x pw\r"
                "ADD Telecom tel Tom T Tel x pw\r"),
            "Add: Added 'jdoe'\nAdd: Added 'oneil'\nAdd: Added 'tel'\n");
  // A word holding a double quote is listed in single quotes, as the script above had to write it.
  const std::string plain = Run("LIST\r");
  EXPECT_THAT(plain, HasSubstr("ADD network \"jdoe\" \"John\" \"J\" \"Doe\"\n"));
  EXPECT_THAT(plain, HasSubstr("ADD network \"oneil\" \"Pat\" \"\" 'O\"Neil'\n"));
  EXPECT_THAT(plain, HasSubstr("ADD telecom \"tel\" \"Tom\" \"T\" \"Tel\"\n"));
  EXPECT_EQ(Run("LIST x\r"), "") << "x needs u or a";
  // The two empty words after the last name fill the places of ADD's ignored word and of the
  // password. The closing 0 stands where the first test gives its group count, so jdoe has no
  // groups.
  const std::string extended = Run("LIST ux\r");
  EXPECT_THAT(extended,
              HasSubstr("ADD network \"jdoe\" \"John\" \"J\" \"Doe\" \"\" \"\" \"1 Main St\\rTown\" \"555-0100\" \"\" 0\n"));
  EXPECT_THAT(extended, Not(HasSubstr("s3cret"))) << "passwords are never listed";
  EXPECT_THAT(Run("LIST a\r"), HasSubstr("ADD remote \"John\" \"J\" \"Doe\" \"\""));

  // Every user goes; the listing, run as a script, makes them again as they were.
  EXPECT_EQ(Run("DEL jdoe\rDEL oneil\rDEL tel\rDEL jdoe\r"),
            "Del: Deleted 'jdoe'\nDel: Deleted 'oneil'\nDel: Deleted 'tel'\nDel: Error 1003 deleting 'jdoe'\n");
  EXPECT_THAT(Run("LIST\r"), Not(HasSubstr("jdoe")));
  std::string script;
  std::istringstream lines(extended);
  // The administrator was not deleted, so replaying that line would add an error to the replies
  // and break the exact comparison below.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("ADD ", 0) == 0 && line.find("boss") == std::string::npos) script += line + "\r";
  EXPECT_EQ(Run(script), "Add: Added 'jdoe'\nAdd: Added 'oneil'\nAdd: Added 'tel'\n");
  // Comparing whole listings covers every listed word and the order of the users. Passwords are
  // outside this check, since the listing leaves them empty.
  EXPECT_EQ(Run("LIST ux\r"), extended);
  EXPECT_EQ(Profile("jdoe", UserProfile::kAddress, UserProfile::kAddressField), "1 Main St\rTown");
}

// The steps build on one user and one group, so their order matters: jdoe must exist until the
// last script, which deletes the user by number.
TEST_F(BatchDirectory, DeletionsAliasesAndGroupsReportEachLine) {
  PGEntry group;
  group.SetU32(PGEntry::kState, kPGInUse);
  group.SetPStr(PGEntry::kName, 32, U(P("Staff")));
  group.setKind(11);
  // The group is written straight into entry 3, the index the membership check below expects to
  // find in jdoe's record.
  ASSERT_EQ(PutPGEntry(3, group), 0);
  ASSERT_EQ(Run("ADD Network jdoe John J Doe x pw\r"), "Add: Added 'jdoe'\n");
  CR user;
  ASSERT_EQ(FindDirectoryUser(U(P("jdoe")), &user), 0);

  // One missing group makes the whole PGADD line report an error, with the group named first.
  // Removing a group the user is no longer in still answers as updated.
  EXPECT_EQ(Run("PGADD jdoe Staff Nope\rPGADD jdoe Staff\rPGDEL jdoe Staff\rPGDEL jdoe Staff\rPGADD nobody Staff\r"),
            "PGAdd: No such group: Nope\n"
            "PGAdd: Error 1081 updating User 'jdoe'\n"
            "PGAdd: User 'jdoe' updated.\n"
            "PGDel: User 'jdoe' updated.\n"
            "PGDel: User 'jdoe' updated.\n"
            "PGAdd: Error 1003 updating  'nobody'\n");
  EXPECT_EQ(Run("PGADD jdoe Staff\r"), "PGAdd: User 'jdoe' updated.\n");
  // Looked up again so that the group list is the one the scripts left, not the one read before
  // them.
  ASSERT_EQ(FindDirectoryUser(U(P("jdoe")), &user), 0);
  // Each call moves pos past the entry it returns, and -1 marks the end of the list.
  size_t pos = 1;
  EXPECT_EQ(PGNextIndex(user.pgList(), kCRPGListField, &pos), 3);
  EXPECT_EQ(PGNextIndex(user.pgList(), kCRPGListField, &pos), -1) << "in the group once";

  // CHGALIAS is given the last name here, not the user ID, and writes nothing on success, so only
  // the failing line replies.
  EXPECT_EQ(Run("CHGALIAS Doe \"jd, johnny\"\rCHGALIAS Nobody x\r"), "Chgalias 'Nobody' failed. Error = 1081\n");
  ASSERT_EQ(FindDirectoryUser(U(P("jdoe")), &user), 0);
  EXPECT_EQ(S(GetCRExtraText(user)), "jd, johnny");

  // DEC takes the record number where DEL takes a user ID, and its replies show that number. The
  // administrator cannot be deleted.
  EXPECT_EQ(Run("DEC 999999\rDEC " + std::to_string(user.cid()) + "\rDEL boss\r"),
            "Del: Error 1003 deleting 999999\nDel: Deleted " + std::to_string(user.cid()) +
                "\nDel: Error 1030 deleting 'boss'\n");
}

// Objects named by paths from the administrator's desktop: NEW inside a folder or beside it,
// the lines that fail, PUT and GET of texts with line ends and of numbers, and DIR's lines
// replayed after the items went, names with a double quote included.
TEST_F(BatchDirectory, ObjectsAreMadeFilledListedAndMadeAgainFromTheirListing) {
  // A path ending in a colon puts the new item inside that folder; without the colon it goes
  // beside it. Successes are silent, and +Q silences the repeated Plan failure, so eight lines
  // give only four replies, two of them for Nowhere.
  EXPECT_EQ(Run("NEW \"\" Projects \"\" Folder 0 0 0\r"
                "NEW Projects: Plan \"The plan\" Document 0 0 0\r"
                "NEW Projects: 'Bob\"s' \"\" QVF 0 0 0\r"
                "NEW Projects Beside \"\" Folder 0 0 0\r"
                "NEW Projects: Plan \"\" Folder 0 0 0\r"
                "NEW Projects: Odd \"\" DeskTop 0 0 0\r"
                "NEW Projects: Plan \"\" Folder 0 0 0 +Q\r"
                "NEW Nowhere: X \"\" Folder 0 0 0\r"),
            "New 'Projects:' failed. Error = 1080 (Name already in use)\n"
            "New 'Projects:' failed. Error = 1017 (Not implemented)\n"
            "Could not find 'Nowhere'\n"
            "New 'Nowhere:' failed. Error = 1081 (Not found)\n");
  // PUT takes a field, a type and a value, but field 9 takes its text directly and is read back
  // without type or quotes. The -40 of field 1003 reads back as 4294967256, which is 2^32 - 40,
  // while -5 stays -5. Field 1999 was never put and is left out, and a failing line does not stop
  // the next.
  EXPECT_EQ(Typed({"PUT Projects:Plan 1001 0 \"line1\\rline2\" 1002 7 -5 1003 14 -40 1004 14 -5 9 \"New plan\"",
                   "GET Projects:Plan 1001 1002 1003 1004 1999 9", "PUT Projects:Plan 1001 3 x",
                   "GET Projects:Missing 1001"}),
            "1001 0 \"line1\\rline2\" 1002 7 -5 1003 14 4294967256 1004 14 -5 9 New plan \n"
            "Put: Field 1001, Bad type\n"
            "Could not find 'Missing'\n\n"
            ">>GET Projects:Missing 1001<<\n"
            "   Failed. Error: 1081 (Not found)\n\n");
  const std::string listing = Typed({"DIR Projects: NEW"});
  EXPECT_THAT(listing, HasSubstr("\n//\tDirectory listing for 'Projects:'\n"));
  EXPECT_THAT(listing, HasSubstr("\nNEW \"Projects:\" \"Plan\" \"The plan\" DOCUMENT "));
  // This item was made with an empty description, yet it is listed with one; the replay then
  // passes that text explicitly.
  EXPECT_THAT(listing, HasSubstr("\nNEW \"Projects:\" 'Bob\"s' \"Uploaded File\" QVF "));
  EXPECT_THAT(Typed({"DIR Projects NEW"}), HasSubstr("NEW \"Projects\" \"Beside\" \"\" FOLDER ")) << "beside, on the desktop";

  // Both items listed from inside the folder go, so the replay meets no name already in use. Only
  // the second removal of Plan replies.
  EXPECT_EQ(Run("REMOVE Projects:Plan\rREMOVE 'Projects:Bob\"s'\rREMOVE Projects:Plan\r"),
            "Could not find 'Plan'\nRemove 'Projects:Plan' failed. Error = 1081\n");
  EXPECT_THAT(Typed({"DIR Projects: NEW"}), Not(HasSubstr("Plan")));
  std::string script;
  std::istringstream lines(listing);
  // Leaves out the // heading, so only the commands are replayed.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("NEW ", 0) == 0) script += line + "\r";
  EXPECT_EQ(Run(script), "");
  // The whole text must match, so the order of the items and everything written after their type
  // have to survive the replay too.
  EXPECT_EQ(Typed({"DIR Projects: NEW"}), listing);
}

}  // namespace
