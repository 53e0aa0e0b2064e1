/*
 * Fills a mailbox by acting as a client of the server on the given port. After login it opens the
 * desktop, then the desktop's item 0 as the mailbox. For each subject it creates a message, opens
 * it by the index in the create reply, writes the title and closes it.
 */
#include "apps/deskserver/tests/mailbox_fill.h"

#include <algorithm>
#include <cstring>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"

namespace vell::testing {

namespace {

// Opens item `item` of `container` (0, 0: the desktop) and reads its listing: the object's
// number, 0 when refused.
uint16_t OpenObject(Client& c, uint16_t container, uint16_t item, uint16_t ref) {
  c.Send(kQVPOpenObject, OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(item), ref));
  const auto reply = c.Await(kQVPOpenObject);
  // A missing reply counts as a refusal, so callers need only test for 0.
  if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return 0;
  const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  (void)StreamOf(c, number);
  return number;
}

// True means a reply arrived; its contents are not examined.
bool CloseObject(Client& c, uint16_t object) {
  std::vector<uint8_t> close(kQVPRecordSize, 0);
  (void)QVPSet16(close.data(), QVPCloseRequest::kObject, object);
  c.Send(kQVPCloseObject, close);
  return !c.Await(kQVPCloseObject).empty();
}

}  // namespace

bool FillMailbox(uint16_t port, const std::vector<std::string>& subjects) {
  Client c(port);
  if (!c.ok || LogIn(c) != 0) return false;
  const uint16_t desk = OpenObject(c, 0, 0, 1);
  // A refused desktop also yields 0 here, so one check covers both opens.
  const uint16_t box = desk != 0 ? OpenObject(c, desk, 0, 2) : 0;
  if (box == 0) return false;
  // The first subject uses 11 to create and 12 to open, the next 13 and 14.
  uint16_t ref = 10;
  for (const std::string& subject : subjects) {
    std::vector<uint8_t> create(kQVPRecordSize, 0);
    (void)QVPSet16(create.data(), QVPCreateRequest::kType, 4);  // a message, made in the mailbox
    (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, ++ref);
    c.Send(kQVPCreateObject, create);
    const auto made = c.Await(kQVPCreateObject);
    if (made.empty() || QVPRec16(made.data(), QVPCreateReply::kResult) != 0) return false;
    const uint16_t note = OpenObject(c, box, QVPRec16(made.data(), QVPCreateReply::kIndex), ++ref);
    if (note == 0) return false;
    std::vector<uint8_t> title(kQVPRecordSize, 0);
    (void)QVPSet16(title.data(), QVPUpdateRequest::kObject, note);
    (void)QVPSet16(title.data(), QVPUpdateRequest::kFieldId, 9);
    // The length goes in one byte before the text, so a 300-byte subject is cut to 255.
    const size_t n = std::min<size_t>(subject.size(), 255);
    title[QVPUpdateRequest::kText] = static_cast<uint8_t>(n);
    std::memcpy(title.data() + QVPUpdateRequest::kText + 1, subject.data(), n);
    c.Send(kQVPUpdateField, title);
    if (!CloseObject(c, note)) return false;
  }
  // If the mailbox's close gets no reply, the desktop's is never sent.
  return CloseObject(c, box) && CloseObject(c, desk);
}

}  // namespace vell::testing
