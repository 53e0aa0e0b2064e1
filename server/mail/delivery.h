// Mail delivery: one queued item becomes items in the recipients' mailboxes and
// conferences. The To, Cc and Bcc names are walked with mail lists expanded (at most nine
// deep), duplicates and the sender's own copy inside lists passed over; every recipient that
// fails gets a line in one non-delivery notice to the sender. Unsend and Delete remove
// delivered copies, Requeue marks a copy unread again.
//
// The SysWork task delivers one batch a pass (DeliverQueuedBatch) and yields to the other
// tasks after every recipient, so a long mail list never holds the server. An item whose
// delivery began before a restart comes back marked `resumed`: recipients whose folder
// already lists the message are passed over and counted as links, so every recipient holds
// one copy.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <string>

#include "server/mail/mtaqueue.h"
#include "server/store/format/objformat.h"

struct OCB;
struct UserProfileRef;
class ItemRec;

// Delivery results (reasons of string list 1040).
inline constexpr int32_t kDlvUnknownKind = 2003;
inline constexpr int32_t kDlvNoAccess = 2004;
inline constexpr int32_t kDlvTooMany = 2005;
inline constexpr int32_t kDlvMailboxDeleted = 2006;
inline constexpr int32_t kDlvNestedTooDeep = 2010;
inline constexpr int32_t kDlvMoved = 2012;
inline constexpr int32_t kDlvSilent = 2013;
inline constexpr int32_t kDlvTooLarge = 2014;
inline constexpr int32_t kDlvFull = 2015;
inline constexpr int32_t kDlvRequeued = 2016;
inline constexpr int32_t kDlvNoCalendarAccess = 2017;

inline constexpr uint32_t kSeenMax = 2000;   // recipients one item reaches
inline constexpr int kListDepthMax = 9;      // mail lists nested in each other
inline constexpr uint8_t kNameKindMailList = 12;
inline constexpr uint8_t kNameKindProcess = 15;
inline constexpr uint8_t kNameExpanded = 0x80;   // kind word bit 15 (the flags byte's bit 7)
inline constexpr uint8_t kNameNoExpand = 0x40;   // bit 14
inline constexpr uint8_t kNameNoAccessCheck = 0x20;  // bit 13

// The item record every delivered copy starts from: the message's record (GetRecipNames),
// icon at (20, 20) with `iconId`, pointing at the message, the word at 10 = itemWord.
KLErr BuildDeliveryTemplate(OCB* message, uint32_t iconId, uint32_t itemWord, ItemRec* out);

// One recipient. `sender` null: the message's From (its author name when the From is a
// conference); `flags` null: the message's flags word. With `resumed` set, a destination
// that already lists the message counts as delivered (*resumed set true when that was so).
// 0 or a delivery result (2003-2017) or the store's code.
KLErr DeliverToName(OCB* message, const NameID* sender, const NameID& recipient, const uint16_t* flags,
                      ItemRec* tmpl, uint16_t objType, int32_t action, bool* resumed);

// Performs one taken item's action (trace, notices, links); never fails back to the queue.
void DeliverQueuedItem(const MTAQItem& item);
// One batch by mode: 0 the SysWork pass (one item, grown by catch-up and high water), 1 and 2
// the audit's, 3 everything (shut-down).
void DeliverQueuedBatch(int mode);
// Every item of the priority queues delivered (the server's stop). Held and delayed items
// stay queued and journalled for the next start.
void DeliverAllQueued();
// The batch size mode `mode` gives for `active` items, without catch-up and high water
// (tests and the listing).
uint32_t MTABatchSize(int mode, uint32_t active);

// An item whose object would not open: queued again, delayed 60 s doubling with each
// attempt; after 8 the sender (when known) gets a notice and the item is dropped.
void RequeueVanished(const MTAQItem& item, int32_t code);
// Whether a store code says the disk let a write down (full, or failing to write, sync,
// rename or close): delivery holds the mail back and tries it again, for the disk may take
// it later.
bool IsDiskTrouble(int32_t code);
// An item whose delivery met disk trouble: back in the delayed queue, due after a minute,
// then twice as long each time up to an hour, so that a release (the minute tasks) hands it
// to delivery again; it goes on as a delivery begun before (recipients that hold the message
// are passed over), with the link count it began with. Nothing is written: its journal record
// stays live as it is. The first item held back while none was logs the error; the next item
// that then goes out logs that delivery runs again.
void HoldBackForDisk(const MTAQItem& item, int16_t linkBefore, int32_t code);
// While a volume is write-protected for low disk space (until the minute's volume check
// finds space again), an item is not tried: a try would meet a message opened read-only.
// It goes back to the delayed queue as it was (true). The log says once when the wait
// begins, with the items queued, and once when it ends, with the messages held meanwhile.
// false: no volume is write-protected, deliver the item.
bool HoldBackWhileWriteProtected(const MTAQItem& item);
// Whether this pass is the held item's last: it has been held back for [ZUDarid]
// MTADiskHoldMinutes (default 1440, a day) or longer. Recipients the disk still refuses then
// fail for good, with a notice to the sender, as any other failed recipient.
bool DiskHoldEnds(const MTAQItem& item);
// An item went out whole: when it had been held back, the log says delivery runs again, or,
// `gaveUp`, that it was returned to its sender.
void NoteDeliveredAfterHold(const MTAQItem& item, bool gaveUp = false);
// The statistics of one timed delivery and of one batch.
void NoteDeliveryTime(uint32_t ms);
void NoteBatchTime(uint32_t ms);
// Back to a fresh server's batch state (tests, the server's end).
void ResetMTABatch();

// An Audit item: the gateway's mailbox (the item's folder) cleaned by the folder audit in
// gateway mode, traced "MTA: Cleanup mailbox for gateway %#s [%d,%ld]" and "MTA: Cleanup
// complete for gateway %#s".
void CleanupGatewayMailbox(const MTAQItem& item);

// The console line of a recipient: "MTA: name '%#s' %s ".
void TraceRecipient(OCB* source, const NameID& name);
// Whether a user with quota q (0 or 0x7FFFFFFF: none) may take `sizeK` more at `factor`.
bool QuotaAllows(uint32_t sizeK, const UserProfileRef* profile, uint32_t factor);
// Setting 2 means "only urgent" (priority field 1); true when the setting is 1 then.
bool SettingApplies(int setting, uint32_t priorityField);

// Whether the sender's full name (from `message`) equals the recipient's (from `source`,
// where the recipient's name was read), exactly.
bool SameFullName(const NameID& sender, OCB* message, const NameID& recipient, OCB* source);

// The item being delivered now: its phase (0 idle; Send, ss and update 2, Unsend and Delete
// 3, Requeue 4, replicate 5) and, in *subject (may be null), its subject.
uint16_t GetDeliveryProgress(std::string* subject);
// Idle again (the SysWork loop's pass clears it).
void ClearDeliveryProgress();

// "Remote Admin" and the batch mailbox name (string 2724), ignoring case.
bool IsProcessName(const unsigned char* name);

// Delivery's counters (the server monitor and the statistics read them).
struct DeliveryStats {
  uint32_t recipientDeliveries = 0;
  uint32_t successfulDeliveries = 0;
  uint32_t timed = 0;
  uint64_t totalMs = 0;
  uint32_t longestMs = 0;
  uint32_t longestPassMs = 0;  // the longest batch
};
DeliveryStats GetDeliveryStats();
void ResetDeliveryStats();
// Pauses and resumes delivery (the console's MTA switch); paused, batches do nothing.
void SetDeliveryPaused(bool paused);
bool DeliveryPaused();

// Event `kind` (6 item changed, 12 removed) of a folder's item to the user's logged-in
// sessions, or to every logged-in session for a conference (userId 0); `notice` says whether
// it is new mail or a calendar's new event (itemevents.h).
void PostItemEvent(uint32_t kind, const ObjectId& folder, int32_t index, const ItemRec& item, uint32_t userId,
                   uint16_t notice = 0);

// What delivery calls into parts of the server that other libraries build; each may stay
// null (the step is then left out).
struct DeliveryHooks {
  // A message to "Batch Admin" or "Remote Admin" handed to the batch administration run;
  // true when it took it.
  bool (*runProcessRecipient)(const NameID& name, OCB* message);
  // A new item in a gateway's mailbox (the gateway's counter and its mail-service event).
  void (*gatewayNewMail)(const NameID& recipient, bool urgent);
  // A user without a calendar gets one; 0 or the code. Null: the calendar is made in the
  // user's mailbox folder (CreateUserCalendar, server/mail/calendar.h); the desk-server
  // registration puts its own here.
  KLErr (*createUserCalendar)(UserProfileRef* profile);
  // The server owner's client id, which the desk-server registration keeps; 0 when none.
  uint32_t (*ownerClientId)();
  // A message was filed in a user's mailbox: the mail service hears that unread mail waits
  // for the user of client id `cid`.
  void (*userNewMail)(uint32_t cid);
  // Whether mail to conferences from senders at other sites earns non-delivery notices (the
  // multi-site setting); null: it does not.
  bool (*keepConferenceNotices)();
};
void SetDeliveryHooks(const DeliveryHooks& hooks);
const DeliveryHooks& GetDeliveryHooks();
