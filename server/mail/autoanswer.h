// The messages a delivery answers with by itself: return receipts to the sender, a user's
// automatic reply, and the automatic forward or page of a delivered message to the names of
// the user's preferences ("UserPref", form 127, in the user's folder).
//
// Every one of them is server-made (flag 0x400): delivery never answers, forwards or pages a
// server-made message, so two users who forward to each other pass a message on once, not
// for ever.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

#include "server/store/format/objformat.h"

struct OCB;
struct FieldMapEntry;
class CR;
struct UserProfileRef;

// Receipt kinds (string list 1190).
inline constexpr int kReceiptRead = 1;
inline constexpr int kReceiptDelivered = 2;
inline constexpr int kReceiptRouted = 3;
inline constexpr int kReceiptRejected = 4;

// The user preferences record (267 bytes) and its fields.
inline constexpr size_t kPrefRecordSize = 267;
struct PrefRecordLayout {
  static constexpr size_t kReplyText = 0, kPageLength = 255, kField1117 = 257, kIncludeSender = 259,
                          kIncludeSubject = 261, kIncludeSize = 263, kIncludeBody = 265;
};

// A receipt of `kind` to the sender of `message` (its From), naming the recipient by `record`
// (its formatted name) or, without one, by `name`; fast-sent. 0 or the building's or the
// delivery's code.
KLErr SendReceipt(OCB* message, int kind, const CR* record, const unsigned char* name);

// The automatic reply of `recipient` (whose folder holds "UserPref") to the sender of
// `message`: its text is the preference's field 1106. Nothing (and "AutoReply:" logged) when
// the preferences cannot be read. 0 or the code.
KLErr AutoReply(OCB* message, const NameID& recipient);

// The automatic forward (mode 0: to the preferences' To names) or page (mode 1: to their Cc
// names, with a short text) of `message` as delivered in `item`: a new message submitted to
// the queue, server-made like the one it passes on. Nothing without names. 0 or the code
// (logged "AutoForward: (%#s)").
KLErr AutoForward(OCB* message, const NameID& recipient, uint32_t iconId, int mode, const ItemRec& item);

// Which automatic answers a delivered message earns from a user with this profile (the
// settings 0 off, 1 on, 2 urgent only; see SettingApplies). `fromInternet` tells a sender
// that is the Internet gateway; `third` the template's flag bit 8.
struct AnswerSettings {
  int reply = 0;
  int forward = 0;
  int page = 0;
};
AnswerSettings AnswerSettingsOf(const UserProfileRef* profile, const NameID& sender, bool fromInternet, bool third,
                                uint16_t messageFlags);
