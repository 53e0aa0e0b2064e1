/*
 * Turns a notice into an alert record and keeps the records in arrival order. NoticeAlert checks
 * the notice's code before it builds anything, and the list takes ownership of the record it is
 * handed.
 */
#include "notifier/nfalert.h"

#include <algorithm>

#include "protocol/qvp_agent.h"
#include "protocol/qvp_catalog.h"
#include "runtime/klcodepage.h"
#include "runtime/klurlesc.h"

size_t NotifierAlertList::Add(std::unique_ptr<NotifierAlert> alert) {
  // Dropping the front moves the remaining indexes down by one, and pointers to the dropped alert
  // die with it. The 101st alert therefore lands at index 99, as the 100th did.
  if (alerts_.size() >= kAlertListMax) alerts_.pop_front();
  alerts_.push_back(std::move(alert));
  return alerts_.size() - 1;
}

std::string NotifierClientUrl(const std::string& userId, const std::string& server) {
  const std::string plain = "qvp://" + userId + "@" + server + "/MailBox";
  char escaped[kAlertUrlMax] = {};
  (void)KLUrlEscape(plain.c_str(), escaped, sizeof escaped);
  return escaped;
}

namespace {

// A length-prefixed text of the notice, its length cut to `maximum`, converted from
// `from` to `to` when `from` is not 0.
std::string NoticeText(const uint8_t* notice, size_t offset, size_t maximum, uint16_t from, uint16_t to) {
  // The byte at `offset` is the length and the text starts one byte later. The cut keeps an
  // oversized length from pulling in the fields that follow.
  const size_t length = std::min<size_t>(notice[offset], maximum);
  std::string text(reinterpret_cast<const char*>(notice + offset + 1), length);
  if (from == 0 || length == 0) return text;
  char converted[256];
  // `room` goes in as the capacity and is used afterwards as the converted length.
  uint16_t room = sizeof converted;
  (void)KLConvertText(text.data(), static_cast<uint16_t>(length), from, converted, &room, to, 5);
  return std::string(converted, room);
}

}  // namespace

std::unique_ptr<NotifierAlert> NoticeAlert(const uint8_t* notice, const NotifierSettings& settings, KLSeconds now,
                                           uint16_t codePage) {
  const uint16_t code = QVPGetHost16(notice, kNoticeCode);
  if (code != kNoticeNewMail && code != kNoticeUnreadWaiting) return nullptr;
  auto alert = std::make_unique<NotifierAlert>();
  const std::string user = NotifierPlainUserId(settings);
  alert->mailboxText = std::string(settings.server) + ", Mailbox";
  alert->url = NotifierClientUrl(user, settings.server);
  if (code == kNoticeNewMail) {
    const uint16_t from = QVPGetHost16(notice, kNoticeCodePage);
    alert->kind = kAlertNewMail;
    alert->sender = NoticeText(notice, kNoticeSender, kNoticeSenderMax, from, codePage);
    alert->subject = NoticeText(notice, kNoticeSubject, kNoticeSubjectMax, from, codePage);
    alert->time = QVPGetHost32(notice, kNoticeDate);
  } else {
    alert->kind = kAlertUnread;
    // An unread-mail alert takes the caller's time, and its sender and subject stay empty.
    alert->time = now;
  }
  return alert;
}
