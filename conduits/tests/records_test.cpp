// The memo decoder: a memo is whole only up to its terminator, and one cut short is refused
// (and so left on the handheld) instead of taking the place of the whole memo the server has.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "conduits/records.h"
#include "conduits/translators.h"

namespace {

TEST(MemoRecord, IsReadUpToItsTerminatorAndRefusedWithoutOne) {
  struct Case {
    std::string bytes;
    bool whole;
    std::string text;
  };
  const Case cases[] = {
      {std::string("Ideas\na garden by the shed\0", 27), true, "Ideas\na garden by the shed"},
      {std::string("Ideas\na ga", 10), false, "Ideas\na ga"},                 // cut inside its text
      {std::string("\0", 1), true, ""},                                       // an empty memo
      {std::string(), false, ""},                                             // nothing left of it
      {std::string("Plan\0left over", 14), true, "Plan"},                     // bytes past the end
  };
  for (const Case& c : cases) {
    std::string text = "stale";
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    const auto size = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(DecodeMemo(data, size, &text), c.whole) << c.text;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(RecordReadable(ConduitKind::kMemo, data, size), c.whole) << c.text;
    // The server sees nothing of a memo it cannot have whole.
    EXPECT_EQ(ServerView(ConduitKind::kMemo, data, size).empty(), !c.whole) << c.text;
  }
}

}  // namespace
