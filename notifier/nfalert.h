// The notifier's alerts: one record per notice shown, in a list of at most 100 (the oldest
// goes when a new one would pass that), and the reading of a notice into an alert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "notifier/nfsettings.h"
#include "runtime/kldate.h"

inline constexpr int32_t kAlertStatus = 2;   // the status window without an alert
inline constexpr int32_t kAlertNewMail = 3;
inline constexpr int32_t kAlertUnread = 8;
inline constexpr size_t kAlertListMax = 100;
inline constexpr size_t kAlertUrlMax = 512;

class CNotifierStatus;

class NotifierAlert {
 public:
  virtual ~NotifierAlert() = default;
  // Opens the client on the alert's mailbox (command 1 of the status window).
  virtual void Open(int32_t command);
  // Shows the alert in the status window.
  virtual void Display(CNotifierStatus& status);

  int32_t kind = kAlertNewMail;
  std::string sender;
  std::string subject;
  std::string message;
  std::string mailboxText;  // the server name followed by ", Mailbox"
  KLSeconds time = 0;       // seconds since 1904-01-01, local time
  std::string url;          // the escaped client URL
};

// The alerts in arrival order.
class NotifierAlertList {
 public:
  // Adds an alert; a full list first lets its oldest go. Returns the new alert's index.
  size_t Add(std::unique_ptr<NotifierAlert> alert);
  void Clear() { alerts_.clear(); }
  size_t Count() const { return alerts_.size(); }
  // Null past the end.
  NotifierAlert* At(size_t index) const { return index < alerts_.size() ? alerts_[index].get() : nullptr; }

 private:
  std::deque<std::unique_ptr<NotifierAlert>> alerts_;
};

// "qvp://<user>@<server>/MailBox" escaped as a whole (runtime/klurlesc.h) into at most 511
// characters.
std::string NotifierClientUrl(const std::string& userId, const std::string& server);

// The alert a notice (event 54 in host order) makes, or null for a notice that makes none (a
// challenge, or a code it does not know). `now` is the time of an unread-mail alert; sender
// and subject of new mail are converted from the notice's code page (when not 0) to
// `codePage`, each cut to its field first.
std::unique_ptr<NotifierAlert> NoticeAlert(const uint8_t* notice, const NotifierSettings& settings, KLSeconds now,
                                           uint16_t codePage);
