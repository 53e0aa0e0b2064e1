// Lists that stream to the client as object data beside documents: the entries of a
// directory search (a user list, UL, data type 11 or 33) and the matches of a name check (a
// name-match list, DL, data type 10). Each sender sends one record per call, advances the
// list's position and says when the list is through.
//
// A list keeps its search while it streams (ListSearch): the directory retrieval left open
// between steps and a match found ahead of the stream. The search belongs to the list's block
// and ends with it (the close hook installed by NewListBlock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/klerr.h"
#include "server/directory/odfind.h"
#include "protocol/qvp_records.h"
#include "server/store/format/objformat.h"

struct OCB;
struct Session;
struct SessionRec;

// Names a session is sent from one name search at most (a server setting; 250 unless set).
extern int32_t gNameSearchLimit;

// Name-match flags.
inline constexpr uint8_t kMatchAlias = 0x10;
inline constexpr uint8_t kMatchOnlineSpecial = 0x40;
inline constexpr uint8_t kMatchOnline = 0x80;
// The index kind (flags bits 4-7 of a found record) of entries found through an alias.
inline constexpr uint8_t kAliasIndexKind = 4;

// Matches that come from elsewhere than the directory retrieval (the address book, the users
// online, a database extension); the name search that made it owns it.
struct ListSearchSource {
  virtual ~ListSearchSource() = default;
  // The next match: *count 2 while more may follow, 1 the last, 0 at the end. 0 or a code.
  virtual KLErr Next(int32_t* count, CR* out) = 0;
};

struct ListSearch {
  RetrievalState od;          // the directory retrieval (open while `open` and no source)
  std::unique_ptr<ListSearchSource> source;  // answers in place of `od` while set
  bool open = false;          // more matches may follow from `od`
  bool havePending = false;   // `pending` goes out before the retrieval continues
  int32_t pendingCount = 0;   // the count that came with it (1 the last, 2 more may follow)
  CR pending;
  // The client ids the directory retrieval has given so far: one search can meet an entry
  // through more than one of its names ("Da" starts both David and Davis).
  std::unordered_set<uint32_t> seen;
  // A name-match list: the message it addresses (client object number, name list and index)
  // and the names sent so far, by position.
  uint32_t targetObject = 0;
  uint16_t targetDataType = 0;
  int32_t targetIndex = -1;
  std::vector<NameID> names;
  // By the same position: the address a name carries to its gateway or route (a remote
  // name's person, which the other site looks up), empty for others.
  std::vector<std::string> addresses;
};

// A remote name (kind 8) as mail addresses it: the name record of the gateway or route that
// serves its site (true) with the person's name in `person` (201 bytes), or false for a site
// nobody serves (the entry's own name record then). Installed by the mail start-up
// (MailStart); without it every entry is listed under its own name record.
using RemoteNameRecord = bool (*)(const CR& record, NameID* name, unsigned char* person);
void SetRemoteNameRecord(RemoteNameRecord hook);

// A DL or UL block for the session under its next client object number, with an empty
// search, queued for streaming. 0; 1092 / 1002 when memory is short (nothing made).
KLErr NewListBlock(Session* session, uint32_t type, ListSearch** search, OCB** out);
// A search's first find: the match and its count are kept to go out first, and the directory
// retrieval stays open while more may follow (count 2).
void ListSearchBegun(ListSearch* search, int32_t count, const CR& first);
// Starts the search of a list over the directory entries that belong to privilege group
// `group` (entries whose own group list holds it; for a built-in group, the entries it sees),
// with the directory search `options`. 0 or the directory's error.
KLErr StartGroupSearch(int32_t group, uint32_t options, ListSearch* search);
// The search of a DL or UL block; null for any other block.
ListSearch* ListSearchOf(const OCB* block);
// Ends the search's directory retrieval (or its source) and drops a pending match.
void EndListSearch(ListSearch* search);

// The next match of a search: the pending one first, then the open retrieval's. *count is 2
// while more may follow, 1 for the last and 0 at the end. 0 or the directory's error (the
// search is then ended).
KLErr ListSearchNext(ListSearch* search, int32_t* count, CR* out);

// One directory entry of a UL (`record`, or the next of its search when null). *done when
// the search had none left (nothing sent). Data type 33 with `second`, else 11; index = the
// position, which advances. 0, the directory's or the send's error (a send error ends the
// search).
KLErr SendDirEntry(Session* session, OCB* list, const CR* record, bool* done, bool second);
// The 108-byte payload of a directory entry.
void DirEntryPayload(const CR& record, uint8_t* payload);

// The next match of a DL's name search, kept in its names for a later selection. *done once
// the search is through or the session's limit is reached. 0, the directory's or the send's
// error (the search is ended then).
KLErr SendNameSearchResult(Session* session, OCB* list, bool* done);

// A name for a directory record (the formatted person name, at most 39 characters).
void NameIDFromCR(const CR& record, NameID* out);
// A user's online state, from the session subscribed under the user id at its login:
// kUserOffline without a logged-in session, kUserOnlineSpecial when that session's second
// preference word is set, else kUserOnline.
inline constexpr int32_t kUserOffline = 0, kUserOnline = 1, kUserOnlineSpecial = 3;
int32_t UserOnlineState(uint32_t userId);
// The directory record (kCRSize bytes) that the session subscribed under the user id keeps:
// 1 with the record copied when the user is logged in; 0 otherwise, `out` untouched.
int32_t GetOnlineUserRecord(uint32_t userId, uint8_t* out);
// Name-match flags of a user's online state: kMatchOnline when logged in, with
// kMatchOnlineSpecial in the special state.
uint8_t OnlineFlags(uint32_t userId);

// Puts `prefix` and a comma before `name` (at most 200 characters). For clients before
// version 1670 the prefix is shortened so that the whole fits 23 characters (a 23-character
// name drops the prefix and its own last character).
void PrefixName(const unsigned char* prefix, unsigned char* name, bool oldClient);

// Whether the block is the session's own mailbox and the session's client knows it as such
// (version 1675 or later).
bool IsSessionMailbox(const OCB* block, const SessionRec* session);
// The 108-byte system monitor payload of a session (line state, number, flags, user, the
// object it looks at and up to 24 open object types).
void SessionInfoPayload(const SessionRec& session, const OCB* monitor, uint8_t* payload);
// One session slot of a SysInfo block (index = position, which advances); *done once every
// slot has been sent. 0 or the send's error.
KLErr SendSessionInfo(Session* session, OCB* monitor, bool* done);

// One retrieval step of a DL, UL or SysInfo block: up to `perStep` records. *finished once the list is
// through. 0 or the sender's error.
KLErr StepListing(Session* session, OCB* list, uint32_t perStep, bool* finished);
