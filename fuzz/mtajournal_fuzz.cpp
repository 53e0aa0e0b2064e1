// Feeds arbitrary bytes to the mail queue's journal replay as a journal file. Whatever the
// bytes, the replay stops at the first record it cannot take (validLength never passes the
// input), and the journal rewritten from the live items replays to the same items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/mail/mtajournal.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameItem(const MTAQItem& a, const MTAQItem& b) {
  return a.action == b.action && a.priority == b.priority && a.serial == b.serial && a.flags == b.flags &&
         a.wakeTime == b.wakeTime && a.heldMarker == b.heldMarker && a.senderId == b.senderId &&
         std::memcmp(&a.item, &b.item, sizeof a.item) == 0 && std::memcmp(a.name, b.name, sizeof a.name) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MTAJournalImage image;
  if (ParseMTAJournal(data, size, &image) != 0) return 0;
  Check(image.validLength <= size);
  for (const MTAJournalEntry& e : image.live) Check(e.item.serial != 0 && e.item.serial < image.nextSerial);
  const std::vector<uint8_t> again = EncodeMTAJournal(image.live);
  MTAJournalImage back;
  Check(ParseMTAJournal(again.data(), again.size(), &back) == 0);
  Check(back.validLength == again.size());
  Check(back.live.size() == image.live.size());
  for (size_t i = 0; i < back.live.size(); ++i) {
    Check(SameItem(back.live[i].item, image.live[i].item));
    Check(back.live[i].released == image.live[i].released);
    Check(back.live[i].begun == image.live[i].begun);
  }
  return 0;
}
