// CMessageList: the client object of an open container (desktop, conference, folder,
// mailbox, search result, calendar). It takes the open reply, then the listing as a stream
// of item records, keeps every item as an MLItem in its list source, takes the listing's
// own fields (list state, saved view settings, schema elements) and tells its panes which
// rows changed, in batches while the listing streams in.
//
// The server-object window it is built on is reached through CServerObjHooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/lists/listschema.h"
#include "client/lists/listsource.h"
#include "client/listwin/serverobjhooks.h"
#include "client/objects/propertyroot.h"

// Record codes of the listing stream.
enum : int32_t { kRecFixedItem = 1, kRecEndOfListing = 24, kRecTaggedItem = 44, kRecTitle = 1900 };
// Listing fields.
inline constexpr int32_t kFieldListState = 1101;
inline constexpr int32_t kFieldViewFirst = 13000;
inline constexpr int32_t kFieldViewLast = 13199;
inline constexpr int32_t kFieldSchemaFirst = 13200;
inline constexpr int32_t kFieldSchemaLast = 13299;

inline constexpr int32_t kChangedRowQueue = 256;
inline constexpr uint32_t kChangedRowFlushTicks = 60;
// Rows a listing may reach past the items its open reply announced (and past the rows it
// holds) before further item records are refused: an index from the wire would otherwise
// size the row array.
inline constexpr int32_t kRowMargin = 256;

inline constexpr int32_t kSoundNewItem = 135;
inline constexpr int32_t kNoSound = 0;
inline constexpr int32_t kSoundSearchDone = 136;

// What a pane showing the list is told.
class CListRowsListener {
 public:
  virtual ~CListRowsListener() = default;
  // A batch of rows that changed (added while the listing streamed in).
  virtual void RowsChanged(const int32_t* rows, int32_t count) = 0;
  // One row: how 1 changed (old holds its previous record), 2 gone.
  virtual void RowChanged(int32_t row, int32_t how, const MLItem* old) = 0;
  // The listing ended.
  virtual void LoadingEnded() {}
};

// The open reply as the list takes it.
struct ListOpenInfo {
  int32_t objectType = 2;
  int32_t subtype = 0;
  uint8_t attributeByte = 0;
  uint16_t viewWord = 0;
  int32_t count1 = 0;
  int32_t count2 = 0;
  // Deleted entries the listing skips: they keep their places, so the indexes of the
  // entries sent run past the two counts by as many.
  int32_t hidden = 0;
  uint32_t rights = 0;
  int32_t loginKind = 0;
  uint8_t sessionFlags = 0;
  // The summary pane's status text (a KLStr255; empty for none).
  unsigned char statusText[256] = {};
};

class CMessageList {
 public:
  explicit CMessageList(CServerObjHooks* hooks);
  ~CMessageList();
  CMessageList(const CMessageList&) = delete;
  CMessageList& operator=(const CMessageList&) = delete;

  // The form of the window for an object type and subtype (0: none).
  static int32_t FormIdFor(int32_t objectType, int32_t subtype, int32_t loginKind, uint8_t sessionFlags);
  // Code 66 is ignored (0); other codes go to the base first. Makes the window, the schema
  // and the source: 0, the base's or the window's error, 1002 when the schema or the source
  // cannot be had.
  KLErr OnOpenReply(int32_t code, const ListOpenInfo& info, const MLItem* titleItem);
  // One record of the object-data stream; `remaining` is what the stream still holds after
  // it (logged at the end of the listing).
  void CopyRec(const uint8_t* record, size_t length, size_t remaining = 0);
  void HandleFieldData(int32_t fieldId, int32_t instance, const uint8_t* value, size_t length, int32_t last);
  void AddOrUpdateItem(const MLItem& item);
  // A reply naming a row: 11 delete, 14 and 15.
  void OnRowReply(int32_t code, int32_t row);
  // The unread-mark handler (see the .cpp).
  void SetItemMark(int32_t row, const unsigned char* name, int32_t iconSource, int32_t mode, int32_t redraw);
  // Builds the panes once (the owner's layout runs through the hook below).
  void ShowList();
  void FlushChangedRows();
  bool GetItemRecord(int32_t row, MLItem* out);
  int32_t CountUnreadEntries();

  void AddListener(CListRowsListener* listener) { listeners_.push_back(listener); }
  void RemoveListener(CListRowsListener* listener);
  // Called once when the panes are to be built (split mode and position from the list
  // state or the open reply's view word).
  void (*buildPanes)(CMessageList* list, int32_t splitMode, int32_t splitPercent, void* context) = nullptr;
  void* buildContext = nullptr;
  // Other open list windows of the session, for unread broadcasts.
  std::vector<CMessageList*>* siblings = nullptr;
  // The window's preview pane while it shows one (a view of the window: not owned).
  CListPreviewPane* previewPane = nullptr;

  CMessageListSource* source() const { return source_.get(); }
  CSchema* schema() const { return schema_.get(); }
  CPropertyRoot* listAttributes() const { return listAttributes_.get(); }
  const MLItem& ownItem() const { return ownItem_; }
  const unsigned char* title() const { return title_; }
  CServerObjHooks* hooks() const { return hooks_; }

  int32_t objectType = 2;
  int32_t subtype = 0;
  uint32_t rights = 0;
  int16_t splitMode = 0;
  uint32_t listState = 0xFFFFFFFFu;
  uint16_t viewWord = 0;
  // The open reply's attribute byte (the folder's editing options).
  uint8_t attributeByte = 0;
  // The status text the opener gave for the summary pane (a KLStr255).
  unsigned char statusText[256] = {};
  int32_t openFlags = 0;
  int32_t itemTotal = 0;
  int32_t itemsReceived = 0;
  int32_t hiddenTotal = 0;
  // New rows that arrived outside a loading listing (new mail and the like): each takes the
  // next place on the server, so each widens the row bound by one.
  int32_t itemsAddedLive = 0;
  int32_t loading = 0;
  int32_t showDeleted = 0;
  int32_t panesBuilt = 0;
  // A save of the window state and view settings is due.
  int32_t savePending = 0;
  int32_t newItemSound = kSoundNewItem;  // kNoSound: new rows play nothing
  int32_t titleProgress = 0;
  uint16_t serverCodePage = 1252;
  // Flushes of the changed-row queue (what the panes were told, in batches).
  int32_t flushes = 0;
  // Item records refused: past the row bound, or not buildable.
  int32_t recordsDropped = 0;

 private:
  void Broadcast(int32_t mode);
  void QueueChangedRow(int32_t row);
  void TellRow(int32_t row, int32_t how, const MLItem* old);
  void EndOfListing(size_t remaining);
  int32_t RowBound() const;

  CServerObjHooks* hooks_;  // not owned
  std::unique_ptr<CMessageListSource> source_;
  std::unique_ptr<CSchema> schema_;
  CPropertyPtr listAttributes_;
  MLItem ownItem_;
  unsigned char title_[32] = {};
  std::vector<CListRowsListener*> listeners_;  // not owned
  int32_t changed_[kChangedRowQueue] = {};
  int32_t changedCount_ = 0;
  uint32_t lastFlush_ = 0;
};

// A whole record from a row's slot, which holds only the bytes of the source's capacity:
// never copy a slot as an MLItem.
MLItem RowItem(const MLItem* slot);

// Stores a saved view field (13000-13199) into a property object under its own id: kinds
// 0, 100 and 122 as text, 6 and 7 as 16 bits, 14 as 32 bits. Other kinds write "Bad fdType"
// and store nothing (4803). `value` starts with the big-endian kind.
KLErr StoreViewField(CPropertyRoot* attributes, int32_t fieldId, const uint8_t* value, size_t length);
// True when the object holds property id with exactly that type (a stored 16-bit value also
// matches a 32-bit request of 4 bytes) and exactly those bytes.
bool PropertyEquals(CPropertyRoot* object, int32_t id, const void* data, int32_t length, int32_t type);
