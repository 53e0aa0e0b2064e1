// The conduit engine's session and server objects: one ConduitSession logs in to the server
// for one synchronisation; a ConduitFolder lists the conduit's folder into a map table that
// pairs server items with handheld records; a ConduitItem stands for one server item while a
// translator (translators.h) converts it.
//
// Everything runs on the synchronisation manager's thread. Every wait loops over the session's
// idle step and SyncYieldCycles(1), so the manager stays responsive and Ctrl+Break (virtual
// key 3) ends any wait with kConduitErrCancelled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conduits/conduitkinds.h"
#include "conduits/fieldvalues.h"
#include "protocol/session/qvp_sendreply.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klerr.h"
#include "runtime/kldate.h"

struct ConduitSetup;
class ConduitFolder;

// ---- Results the conduit makes itself ----
inline constexpr int32_t kConduitErrFailed = 0x4001;        // the session layer or the folder failed
inline constexpr int32_t kConduitErrAbsent = 0x4003;        // a value that is not there (not an error)
inline constexpr int32_t kConduitErrTooLarge = 0x4012;      // a record that does not fit the buffer
inline constexpr int32_t kConduitErrNoMemory = 0x4016;
inline constexpr int32_t kConduitErrCancelled = 0x10004411; // Ctrl+Break
inline constexpr int32_t kConduitErrNotLoggedIn = 1044;
// A handheld record a translator cannot read: logged and left as it is. The engine takes it
// as the end of that record alone; it never leaves the engine.
inline constexpr int32_t kConduitErrLeftOut = 0x4013;
inline constexpr int32_t kConduitErrIncompatible = 1001;

inline constexpr int16_t kConduitClientVersion = 5600;
inline constexpr uint16_t kConduitMinServerVersion = 5612;
inline constexpr uint16_t kConduitClientFlags = 0x89;
inline constexpr int32_t kConduitConnectionType = 8;

// Server fields the engine uses.
inline constexpr uint16_t kFieldRecordId = 8020;   // an item's handheld record id
inline constexpr uint16_t kFieldName = 8010;
inline constexpr uint16_t kFieldListHeader = 2;    // a listed row's information block
inline constexpr uint16_t kFieldTask = 1011;
inline constexpr uint16_t kFieldSubject = 7;       // an item's subject
inline constexpr uint32_t kHandledMark = 0x80000000u;

// String lists of the conduits' resources.
inline constexpr int32_t kConflictTexts = 5000;
inline constexpr int32_t kConnectTexts = 5001;

// ---- The library's globals ----

// The handheld's code page (1252 until OpenConduit reads it).
uint16_t HandheldCodePage();
void SetHandheldCodePage(uint16_t codePage);
// OpenConduit's first step: from the handheld's feature ('psys', 11; 7 when it cannot be
// read): 1 gives 20005, 4, 5 and 8 give 932, every other value 1252.
uint16_t ReadHandheldCodePage();
// A line for the HotSync log (#42), in the handheld's code page already.
void AddHotSyncLog(const char* text);
// Item `item` of string list `list` in the handheld's code page; empty when there is none.
std::string HotSyncText(int32_t list, int32_t item);
// Item `item` of string list `list`, converted to the handheld's code page, to the log.
void AddHotSyncLogText(int32_t list, int32_t item);
// The connect-failure line: string list 5001 item 1.
void LogConnectFailure();

// ---- Waiting ----

// One round of a wait for the server: at once while traffic flows, else a rest of at most
// 50 ms that input, room to send or Ctrl+C ends, so a wait does not spin.
void ConduitRest();
// Idle hook while connecting: one pending timer message removed, SyncYieldCycles(1), then
// ConduitRest.
void ConduitLoginIdle();
// Idle hook of the conduit's server objects: IdleSessions(3), then ConduitLoginIdle.
void ConduitObjectIdle();
// kConduitErrCancelled while Ctrl+Break (virtual key 3) is down, else SyncYieldCycles(1).
int32_t ConduitYield();
// ConduitYield, then the current session's idle step: 0 or the first nonzero result.
int32_t ConduitPoll();

// What one synchronisation did, told at its end in the HotSync log.
struct SyncCounts {
  int32_t handheldAdded = 0, handheldChanged = 0, handheldDeleted = 0;
  int32_t serverAdded = 0, serverChanged = 0, serverDeleted = 0;
  int32_t leftOut = 0;
};

class ConduitSession : public CSession {
 public:
  ConduitSession(uint8_t dbHandle, const ConduitConstants& constants);
  ~ConduitSession() override;

  // Logs in with the server settings of the handheld (ConduitLogin). 0; 1044 when the
  // session did not log in; 1001 for a server older than 5612; kConduitErrNoMemory; a nonzero
  // idle result as it is.
  int32_t Login(const ConduitSetup& setup);

  void ReportError(int32_t context, int32_t code, const unsigned char* text) override;
  void OnLinkFailed(int32_t code) override;
  int32_t OnLoggedIn(uint8_t* loginRecord) override;

  uint8_t dbHandle = 0;
  const ConduitConstants& constants;
  KLSeconds pcClockAtLogin = 0;
  KLSeconds serverClockAtLogin = 0;
  // The PC clock's second of the last change this synchronisation made on the server.
  KLSeconds lastWrite = 0;
  // The handheld application's information block while a two-way synchronisation runs (the
  // category names), else null.
  uint8_t* appInfo = nullptr;
  uint32_t appInfoSize = 0;
  bool appInfoChanged = false;  // a category was made: the block is written back
  int32_t pendingReleases = 0;
  SyncCounts counts;
  // The account logged in to (AccountOf the handheld's settings): the handheld's pairings
  // are this account's.
  std::string account;
  // The handheld application database's name while a synchronisation runs.
  const char* remoteName = nullptr;
  // The folder of the procedure that runs (its rows take the translators' row requests).
  ConduitFolder* folder = nullptr;
};

// The session of the synchronisation that runs now (null outside one).
ConduitSession* CurrentConduitSession();

// Object states.
inline constexpr int32_t kObjFailed = 0;
inline constexpr int32_t kObjOpening = 1;
inline constexpr int32_t kObjOpen = 2;
inline constexpr int32_t kObjComplete = 3;

// A request object of the conduit's session: its open reply moves it from opening to open or
// failed, its end of data (sub-type 24) to complete.
class ConduitServerObject : public CQVSendReply {
 public:
  explicit ConduitServerObject(ConduitSession* session);
  ConduitSession* conduitSession() const { return static_cast<ConduitSession*>(session()); }

  int32_t OnOpenReply(int32_t code, uint8_t* record, int32_t flag) override;
  void OnReply(int32_t code, uint8_t* record) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  void OnTimeout() override;
  void ReportError(int32_t context, int32_t code, const unsigned char* text) override;
  void OnObjectData(uint8_t* record) override;

  // Marks the object for release once: the session deletes it (closing it on the server) at
  // its next idle step.
  void ScheduleRelease();
  bool IsReleaseDue() const { return released_; }

  int32_t state = kObjOpening;
  int32_t createdRow = -1;  // the row reply 13 named for an item this object created

 private:
  bool released_ = false;
};

// One row of the folder listing that belongs to this conduit.
struct ConduitMapEntry {
  int16_t row = -1;           // -1 once dealt with in this synchronisation
  uint16_t flags = 0;         // kMapTask, kMapDeleted, kMapReadOnly
  uint16_t status = 0;        // the row's status word
  uint32_t modified = 0;      // seconds since 1904, server clock
  uint32_t recordId = 0;      // field 8020, with the handled mark in bit 31
  unsigned char name[32] = {};  // field 8010, length-prefixed, at most 31
};
inline constexpr uint16_t kMapTask = 0x1;      // field 1011 is set
inline constexpr uint16_t kMapDeleted = 0x2;   // the status word has 0x10
inline constexpr uint16_t kMapReadOnly = 0x4;  // not to be changed from the handheld

// Whether a row of object type `type` (form number `form`) belongs to a folder of `kind`.
bool IsConduitItemType(int16_t kind, uint8_t type, uint16_t form);

class ConduitFolder : public ConduitServerObject {
 public:
  explicit ConduitFolder(ConduitSession* session);

  // Opens the conduit's folder and reads its listing into the map table. Mode 3 first unpairs
  // and deletes the conduit's paired items (those that may be changed) and empties the table.
  // 0; kConduitErrFailed when the folder does not open; a poll's result.
  int32_t Open(int32_t mode);
  std::vector<ConduitMapEntry>& MapTable() { return table_; }
  uint32_t lastSync() const { return lastSync_; }

  // Field 8020 of a row. 0 or the send's code.
  int32_t SetRowMap(int16_t row, uint32_t recordId);
  // Unpairs the row's item, then deletes it.
  int32_t DeleteRow(int16_t row);
  // Request 9 with field 48 and 0 for the row.
  int32_t ClearRowField48(int16_t row);
  // Keeps the time and sends it as the folder's last-sync field.
  int32_t StoreLastSync(uint32_t time);

  void OnObjectData(uint8_t* record) override;
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;
  void SetListItemData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;

 private:
  void OnListField(int32_t fieldId, int32_t index, const uint8_t* data, int32_t length, int32_t last);
  void EndOfRow();
  void Purge();

  int32_t mode_ = 1;
  std::vector<ConduitMapEntry> table_;
  uint32_t lastSync_ = 0;
  bool listingPending_ = false;
  ConduitMapEntry scratch_;
};

// The first entry whose record id (with or without the handled mark) is `id`; null when none.
ConduitMapEntry* FindMapEntry(uint32_t id, std::vector<ConduitMapEntry>& table);
// The name of handheld category n (1-15) from the application-information block of the
// synchronisation that runs; null for 0, past 15, or without a block (or one too short).
const char* CategoryName(int32_t n, char* buffer, size_t size);
// The first category 0-15 whose name is not empty and equals `name`; 0 when none.
int32_t CategoryIndex(const char* name);
// A category named `name` (of at most 15 bytes) made in the first unnamed place 1-15 of the
// block, given a unique id of the desktop's range (128-255) and marked as changed on the
// desktop; the block is written back at the end of the synchronisation. Its index; 0 when
// there is no block, no room or no name.
int32_t MakeCategory(const char* name);

// A handheld record as the engine hands it to a translator: its bytes in the record buffer.
struct HandheldRecord {
  uint8_t* data = nullptr;
  uint32_t room = 0;       // the buffer's size
  uint32_t size = 0;       // the record's bytes
  uint32_t id = 0;
  uint8_t attributes = 0;  // kSyncRec flags
  uint16_t category = 0;
};

// Conversion modes of ConduitItem::ConvertText.
inline constexpr int32_t kToServerMode = 2;
inline constexpr int32_t kFromServerMode = 3;

// One server item while a translator converts it.
class ConduitItem : public ConduitServerObject {
 public:
  // `entry`: the map entry the item was made for; null for a new record.
  ConduitItem(ConduitSession* session, const ConduitMapEntry* entry);
  ~ConduitItem() override;

  // A handheld record becomes the fields of a server item: a new one is created first, an
  // existing one (opened by the engine) loses the parts it rewrites. Ends with the row's
  // pairing (SetRowMap). 0 or the code.
  virtual int32_t ToServer(const HandheldRecord& record, int16_t row, bool isNew) = 0;
  // The opened item becomes a handheld record built from offset 0 of the record's buffer,
  // its size, attributes and category set. 0 or the code.
  virtual int32_t FromServer(HandheldRecord* record, const unsigned char* entryName) = 0;

  // ---- Services the translators use ----
  // Request 13: a new item of the conduit's folder for handheld record `recordId`. Until the
  // item exists and is paired Ctrl+Break is held back; the pairing carries the handled mark
  // until ToServer ends (MapRow), so a run broken off in between leaves an item the next run
  // recognises and completes instead of one it would bring back to the handheld as new.
  int32_t Create(const unsigned char* name, int16_t classId, uint8_t newType, int16_t form, int16_t kind,
                 uint32_t recordId);
  // Polls until the item is complete: 0; kConduitErrNoMemory when it failed; kConduitErrFailed
  // when it never completed; a poll's result.
  int32_t WaitForItem();
  int32_t DeletePart(uint16_t part);
  int32_t ClearList(uint16_t list);
  // The zero-terminated string at *read (never past `end`) into `field`; *read moves past it.
  int32_t PutNextString(uint16_t field, const uint8_t** read, const uint8_t* end);
  int32_t PutBodyText(const uint8_t** read, const uint8_t* end);
  int32_t PutNextValue(uint16_t field, uint16_t index, int32_t number);
  // Field 8010 (the listed name) from a length-prefixed name in the handheld's code page.
  int32_t Rename(const unsigned char* name);
  // A listing name (length-prefixed, in the server's code page) in the handheld's.
  std::string HandheldName(const unsigned char* name) const;
  // The body text in the handheld's code page with its line ends (mode 3).
  std::vector<uint8_t> HandheldBody() const;
  // PutNextString over a whole string.
  int32_t PutString(uint16_t field, const std::string& text);
  int32_t PutBody(const std::string& text);
  // The row's pairing with the handheld record `id` (the folder's SetRowMap).
  int32_t MapRow(uint32_t id);

  int32_t ConvertText(const uint8_t* source, int32_t length, uint16_t from, uint8_t* destination, int32_t room,
                      uint16_t to) override;
  void OnObjectData(uint8_t* record) override;
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;
  void OnReply(int32_t code, uint8_t* record) override;

  const FieldValueList& values() const { return values_; }
  const std::vector<uint8_t>& bodyText() const { return body_; }
  uint16_t stateWord() const { return stateWord_; }

  ConduitMapEntry entry;
  int16_t row = -1;       // the row of the item (the entry's, or the one its create reported)
  bool creating = false;  // a handheld record is being converted to server fields
  bool ignoreData = false;

 protected:
  int32_t Poll() { return ConduitPoll(); }
  // The server's code page of texts it reads back (the item's own once it is open).
  uint16_t ServerCodePage() const;
  // The session's code page: that of item names (those sent with a create, those listed).
  uint16_t SessionCodePage() const;

 private:
  void StoreEnvelope(const uint8_t* payload, int32_t length);
  void StoreNames(uint16_t list, uint16_t field, const uint8_t* payload, int32_t length);

  FieldValueList values_;
  std::vector<uint8_t> body_;
  uint16_t stateWord_ = 0;
  uint16_t envelopeCodePage_ = 0;
  uint16_t listCounts_[3] = {0, 0, 0};  // names received for lists 4, 5 and 34
};

// Removes everything from the last comma of a list name that holds an at sign, when at least
// two characters precede the comma (the name's display form after an address). In place;
// returns the new length.
int32_t TrimAddressName(unsigned char* text, int32_t length);
