// The permissions form of a conference (object type 11): CAclForm, a form document whose
// pane (CAclPane, from template 103) shows the conference's approval and expiry settings and a
// table of permission entries: who (box array 9), a preset access level (2202) and a bar of
// rights cells the user toggles one by one (2203, CRightsBar). Each change to a row goes to
// the server at once as field 29; the settings go as field 18 when the form is saved.
//
// The rights table, the presets and the entry records the server sends are plain functions
// below, so their checks can be run without a window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/app/formdoc.h"
#include "protocol/qvp_accessrights.h"

class CAppSession;
class CServerObjWindow;

// ---- Rights and presets ----

// An access preset: the choice's label and its rights ("Custom" is -1).
struct AclPreset {
  const char* label;
  int32_t rights;
};
inline constexpr int32_t kAclPresetCount = 10;
inline constexpr int32_t kAclCustom = -1;
extern const AclPreset kAclPresets[kAclPresetCount];
// The rights a row's preset follows are its word masked with this.
inline constexpr uint32_t kAclPresetMask = 0x3FFFFFF;

// The preset that shows for a rights word: its value, or -1 ("Custom") when no preset has it.
int32_t AclPresetFor(uint32_t rights);
// The label of a preset value; "Custom" for any other.
const char* AclPresetLabel(int32_t preset);
// The choice list of box 2202 ("Disallowed=0;...;Custom=-1").
std::string AclPresetChoices();

// Cells of a rights bar: 17, and 18 on a calendar's (object classes 63 and 64), whose last
// cell is bit 21 and whose cell 13 takes no clicks.
inline constexpr int32_t kRightsCellWidth = 18;
inline constexpr int32_t kRightsCells = 17;
inline constexpr int32_t kRightsCellsCalendar = 18;
bool IsCalendarObjectClass(int32_t objectClass);
int32_t RightsCellCount(bool calendar);
// The bit a cell toggles: 0-16 for cells 0-16, 21 for cell 17 of a calendar's bar; -1 for a
// cell outside the bar or cell 13 of a calendar's.
int32_t RightsCellBit(int32_t cell, bool calendar);

// ---- Entry records ----

// An entry record as the rights bar holds it and the server sends it (30 bytes): the name's
// kind word, the name (length-prefixed, at most 23 characters) and the rights at 26.
struct AclEntryWire {
  static constexpr int32_t kKind = 0, kName = 2, kNameField = 24, kRights = 26, kSize = 30;
  static constexpr int32_t kNameMax = kNameField - 1;
};
struct AclEntry {
  uint16_t kind = 0;
  unsigned char name[AclEntryWire::kNameField] = {};  // length-prefixed
  uint32_t rights = 0;
};
// Where an entry sits in an object-data message of kind 29 or 30 (the name's code page and
// the rights word are converted there by the session) and where a group name of kind 19 does.
inline constexpr int32_t kAclEntryInMessage = 8;
inline constexpr int32_t kAclGroupNameInMessage = 10;
// The most rows a permission table takes.
inline constexpr int32_t kAclMaxRows = 1024;

// Codes of the permission data.
inline constexpr int32_t kErrAclRowOutOfRange = 6005;  // "That item is out of range."

// Reads the entry of an object-data message of kind 29 or 30 (`length` bytes) that is to go
// into row `row` of a table that holds `rowCount` rows: 0, or 6005 when the message is shorter
// than its entry, the name runs past its 24 bytes, or the row is beyond the next new one or
// the table's last (the output is then cleared).
int32_t ReadAclEntry(const uint8_t* message, int32_t length, int32_t row, int32_t rowCount, AclEntry* out);
// The group name (kind 19) of a message: 0, or 6005 when the name runs past the message.
int32_t ReadAclGroupName(const uint8_t* message, int32_t length, unsigned char* name);
// The entry as the 30 bytes a rights bar keeps (host order for the rights).
void PackAclEntry(const AclEntry& entry, uint8_t* record);
void UnpackAclEntry(const uint8_t* record, AclEntry* entry);
// The request-9 record of one row's rights: object id, field 29, the row and the rights.
void MakeAclRightsRequest(int16_t objectId, int32_t row, uint32_t rights, uint8_t* record);

// ---- The form ----

// Box ids of template 103.
enum : int32_t {
  kAclBoxSubscribers = 11,
  kAclBoxNames = 9,
  kAclBoxGroups = 32,
  kAclBoxMessagesApproval = 1000,
  kAclBoxListView = 1001,
  kAclBoxAttachmentsApproval = 1002,
  kAclBoxExpiry = 1004,
  kAclBoxFormToUse = 2008,
  kAclBoxPresets = 2202,
  kAclBoxRights = 2203,
};
inline constexpr int32_t kFormIdPermissions = 103;
inline constexpr int32_t kClassIdRightsBar = 89;
// Field ids of request 9 for a permission list.
inline constexpr int32_t kAclFieldSettings = 18;
inline constexpr int32_t kAclFieldEntry = 29;
// The name-list kind of the table's names.
inline constexpr int32_t kAclKindEntry = 29;

// The settings block of a conference (22 bytes): flag word (bit 7 messages need approval,
// bit 6 attachments do, bit 1 the server's list layout), the expiry at 6 (0 default,
// 2147483647 never), a closing word.
struct AclSettingsWire {
  static constexpr int32_t kFlags = 0, kExpiry = 6, kSize = 22;
};
inline constexpr uint16_t kAclFlagMessagesApproval = 0x80;
inline constexpr uint16_t kAclFlagAttachmentsApproval = 0x40;
inline constexpr uint16_t kAclFlagListView = 0x02;

// A rights bar (box class 89): its value is an entry record; it draws one cell per right and a
// click in an active, changeable bar toggles the cell's right and tells the pane.
class CRightsBar : public CBox {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // The text operations take and give the 30-byte record; the data operations hold nothing.
  int32_t SetText(const void* bytes, int32_t length) override;
  int32_t GetText(void* buffer, int32_t maximum) override;
  int32_t GetTextSize() override { return AclEntryWire::kSize; }
  int32_t SetData(const void*, int32_t) override { return 0; }
  int32_t GetData(void*, int32_t) override { return 0; }
  int32_t GetDataSize() override { return 0; }
  void DrawContent(int32_t parts) override;
  void Click(int32_t x, int32_t y) override;
  // The rights word, in decimal, then the preset it matches.
  int32_t ExportValue(CTextSink* sink) override;

  // The cell under a point of the box (relative to its left edge): -1 outside.
  int32_t CellAt(int32_t x) const;
  // Toggles a cell's right: true when the cell has one.
  bool ToggleCell(int32_t cell);
  bool Changeable() const { return (Attrs & kBoxEditable) != 0 && IsActive(); }

  AclEntry entry;
  int32_t objectClass = 0;
  bool resolved = false;
};
void RegisterRightsBar();

class CAclForm;

// The pane of the permissions form.
class CAclPane : public CDirectoryForm {
 public:
  explicit CAclPane(CFormDoc* doc) : CDirectoryForm(doc) {}
  ~CAclPane() override { *alive_ = false; }
  int32_t OnBoxAction(CBox* box) override;
  int32_t HasPermissionLists() override { return 1; }

  // A row of the table: the rights bar (null when there is none) and the preset box.
  CRightsBar* RightsBarAt(int32_t row);
  // Makes row `row` of the table (name, preset and rights) unless it is there.
  void EnsureRow(int32_t row);
  // The preset boxes and rights bars follow the name rows: a row the name list dropped (a
  // name deleted, moved out or emptied) takes its own with it, a row it gained gets new ones.
  void Realign();
  void AddParallelRow(int32_t row);
  // Keys, commands and drags that change the name rows; the columns are realigned after.
  int32_t DoKey(int32_t character, int32_t key) override;
  int32_t DoCommand(int32_t command) override;
  void BeginDrag(CBox* box) override;
  // The preset box of the row follows its rights.
  void FollowRights(int32_t row);
  // Rows the table holds.
  int32_t RowCount();

 private:
  // False once the pane is gone: a key or command (Close, Escape) may dispose of the window and
  // this pane with it before the columns would be realigned.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  bool MayChange() const;
  // The row's rights go to the server: the send's result.
  KLErr SendRowRights(int32_t row, uint32_t rights);
  CAclForm* AclDocument() const;

 private:
  std::vector<const CBox*> nameRows_;  // compared only: the name row each table row belongs to
};

class CAclForm : public CFormDoc {
 public:
  explicit CAclForm(CAppSession* session) : CFormDoc(session) {}
  // The settings block leaves the reply, the reply's form becomes 103 and the pane is built
  // and filled.
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  // Kinds 29, 19 and 30 fill the table, the groups and the subscribers; others as a document.
  void HandleFormData(uint8_t* record) override;
  // Save sends the settings (only when the object may be changed).
  int32_t DoCommand(int32_t command) override;
  // Request 9, field 18, with the settings block read back from boxes 1000, 1002, 1001, 1004;
  // nothing goes when the user changed none of them.
  KLErr SendSettings();
  bool MayChange() const { return (attributes & kAttrEditable) != 0; }

  uint8_t settings[AclSettingsWire::kSize] = {};
  CAclPane* AclPane() const { return static_cast<CAclPane*>(pane); }
};

// The pane a form document of object type 11 gets.
CDirectoryForm* MakeAclPane(CFormDoc* doc);
// Registers the maker of permissions forms with the object factory and the rights bar's box
// class; deskclient's start-up runs it with the other form documents.
void RegisterAclForms();
