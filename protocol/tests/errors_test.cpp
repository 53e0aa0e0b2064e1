// Protocol error codes: short names and sentences from the shared texts, the client's
// texts, and the connection failure mapping.
#include "protocol/qvp_errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime/klerrtext.h"
#include "runtime/klstring.h"
#include "runtime/tests/klres_fixture.h"

namespace {

// Looks error codes up as text ids and as finished texts, and checks which failure code each
// connection progress code gives. The fixture keeps a program resources slot for the life of each
// text test, and its two helpers turn the length-prefixed result into a std::string for
// comparison. The progress code test needs no texts and so runs without the fixture.
class ProtocolErrorText : public ::testing::Test {
 protected:
  static std::string Sentence(int32_t code) {
    KLStr255 s;
    KLGetErrorText(code, s);
    return KLPStrToString(s);
  }
  static std::string ShortName(int32_t code) {
    KLStr255 s;
    // A nonzero length is planted so that a code without a short name passes only if the lookup
    // itself stores an empty string. Left alone, the 9 would come back as nine characters of
    // garbage.
    s[0] = 9;
    (void)QVPGetErrorShortName(code, s);
    return KLPStrToString(s);
  }
  vell::testing::ProgramResourcesSlot program_;
};

TEST_F(ProtocolErrorText, SentencesAndShortNames) {
  EXPECT_EQ(QVPErrorSentenceId(kSrvErrLinkFailed), 1626);
  EXPECT_EQ(QVPErrorSentenceId(kSrvErrNotConfigured), 1671);
  EXPECT_EQ(QVPErrorSentenceId(kQVPErrQueueOutOfSync), 1927);
  EXPECT_EQ(QVPErrorSentenceId(4007), 6406);
  // Both numeric codes lie 15015 below their short name ids: 1001 + 15015 = 16016 and 1098 + 15015
  // = 16113.
  EXPECT_EQ(QVPErrorShortNameId(1001), 16016);
  EXPECT_EQ(QVPErrorShortNameId(1098), 16113);
  EXPECT_EQ(QVPErrorShortNameId(kSrvErrNoMemory), 16017);
  EXPECT_EQ(QVPErrorSentenceId(kSrvErrNoMemory), 1601);

  EXPECT_EQ(Sentence(1027),
            "The communication link has failed. Your requests can no longer be transmitted to the server. Please Quit "
            "and log in again.");
  EXPECT_EQ(ShortName(1027), "Comm Link has failed");
  EXPECT_EQ(Sentence(1072),
            "There is a problem with your connection setup. The connection method may not exist on this platform, or "
            "there may be a problem with the configuration. Check the Connection Setup.");
  EXPECT_EQ(ShortName(1054), "Modem returned 'ERROR'");
  EXPECT_EQ(Sentence(1061).back(), ' ');  // the sentence ends with a blank, as worded
  EXPECT_EQ(ShortName(1097), "No calendar found");
  // A code without a sentence of its own shows its short name.
  EXPECT_EQ(Sentence(1003), "No such user");
  // Shared sentences.
  EXPECT_EQ(Sentence(1006), Sentence(1007));
  EXPECT_EQ(Sentence(1016), Sentence(1019));
  EXPECT_EQ(Sentence(1020), Sentence(1019));

  EXPECT_EQ(Sentence(1208),
            "Warning! The connection's request queue is out of sync. If the application behaves strangely, disconnect "
            "and then reconnect.");
  EXPECT_EQ(Sentence(4044),
            "Could not establish a carrier with the server modem. Check that the phone number is correct and that you "
            "have selected the correct modem.");
}

TEST_F(ProtocolErrorText, EveryServerCodeHasBothTextsExceptTheUnusedOnes) {
  // The sweep checks both directions: a text added for one of these codes fails just as a text
  // lost from another code does. Change this set together with the texts.
  const std::set<int32_t> without = {1063, 1064, 1068, 1073, 1076, 1089, 1091, 1098};
  for (int32_t code = kSrvErrFirst; code <= kSrvErrLast; ++code) {
    SCOPED_TRACE(code);
    const bool has = !without.count(code);
    EXPECT_EQ(!ShortName(code).empty(), has);
    EXPECT_EQ(!Sentence(code).empty(), has);
  }
  EXPECT_EQ(ShortName(1201), "");
  EXPECT_EQ(ShortName(0), "");
  // The serial framing's line codes have no texts.
  EXPECT_EQ(QVPErrorSentenceId(kQVPLineBanner), -1);
  EXPECT_EQ(Sentence(kQVPLineBanner), "");
  EXPECT_EQ(QVPSerialLineCode(3), kQVPLineBanner);
}

TEST(ProtocolErrors, ConnectionFailureByProgressCode) {
  EXPECT_EQ(QVPConnectFailureCode(10), 4006);
  EXPECT_EQ(QVPConnectFailureCode(11), 4008);
  EXPECT_EQ(QVPConnectFailureCode(12), 4007);
  // Codes 11 and 12 cross over, giving 4008 and 4007, so the mapping cannot be replaced by adding
  // a constant. Progress codes 14 and 0 share 4009.
  EXPECT_EQ(QVPConnectFailureCode(13), 4044);
  EXPECT_EQ(QVPConnectFailureCode(14), 4009);
  EXPECT_EQ(QVPConnectFailureCode(0), 4009);
}

}  // namespace
