/*
 * Keeps a folder pane's rows in step with the message list, and loads, saves and resets its
 * columns and view attributes. While a listing streams in, AddItems appends rows that pass the
 * filter in arrival order; ListLoaded then sorts them and sets sortedOnce, after which new rows go
 * through AddRowToGroup. Column layouts travel as one block under attrKeyBase, and an attribute
 * with id n under attrKeyBase + n, either as folder fields on the server or in the global prefs.
 * The owner's rights choose between the two, and its object type and subtype choose the default
 * columns.
 */
#include "client/listwin/folderpane.h"

#include "client/graphics/dragdrop.h"
#include "client/graphics/pictrender.h"

#include <algorithm>
#include <cstring>

#include "client/lists/mlitem.h"
#include "client/listwin/listpreview.h"
#include "client/objects/globalprefs.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klmemory.h"

namespace {

// The pane attributes in the order they are saved; the first seven also form the short list.
constexpr int32_t kPaneAttrIds[] = {75, 16, 15, 65, 62, 63, 64, 74, 84, 53, 3, 82, 83};
// Counts from the front of kPaneAttrIds, so reordering that array changes which attributes reach
// the local prefs. Ids 82 (FLPaneAttrs) and 83 (hBackgroundName) lie beyond the first seven and
// are kept with server settings only.
constexpr int32_t kShortListLength = 7;
constexpr int32_t kItemColumns[] = {5, 9, 10, 14, kColumnListEnd};
constexpr int32_t kErrCorruptColumns = 4702;
constexpr uint8_t kStatusDeleted = 0x10;

struct DefaultColumn {
  int16_t column, width;
};

// Field kind for a property type when it travels as a folder field.
int32_t KindOfPropertyType(int32_t type) {
  // StorePaneAttr turns kinds 7 and 14 into big-endian numbers; kinds 0 and 122 go out as the
  // bytes they are. Signed and unsigned longs share kind 14, so the sign distinction is lost on
  // the way.
  switch (type) {
    case kPropTypeShort: return 7;
    case kPropTypeLong:
    case kPropTypeULong: return 14;
    case kPropTypePString:
    case kPropTypeCString:
    case kPropTypeStringClass:
    case kPropTypeText: return 0;
    default: return 122;
  }
}

// The type a folder field of that kind is kept under (StoreViewField).
int32_t StoredTypeOfKind(int32_t kind) {
  // Must mirror KindOfPropertyType, because the comparison with the last known fields looks a
  // value up under this type. An unsigned long maps to kind 14 and so compares as kPropTypeLong;
  // kinds 0 and 122 both compare as text.
  switch (kind) {
    case 7: return kPropTypeShort;
    case 14: return kPropTypeLong;
    default: return kPropTypeText;
  }
}

// A property's bytes: true with its type.
bool ReadProperty(CPropertyRoot* object, int32_t id, std::vector<uint8_t>* out, int32_t* type) {
  int32_t size = 0;
  if (object == nullptr || object->GetPropertyInfo(id, &size, type) != kNoErr || size < 0) return false;
  // At least one byte is allocated so that data() is a real pointer even for an empty property;
  // the resize below brings the length back to 0.
  out->assign(static_cast<size_t>(std::max(size, 1)), 0);
  int32_t room = size;
  if (object->GetProperty(id, out->data(), &room, *type) != kNoErr) return false;
  // The length reported by the second call may differ from the first, so it is held between 0 and
  // the size asked for.
  out->resize(static_cast<size_t>(std::clamp(room, 0, size)));
  return true;
}

}  // namespace

// Decides which of the two filter bits governs an item. Types not listed here, such as 10 and 19,
// count as other items.
bool IsListedContainerType(int32_t objectType) {
  switch (objectType) {
    case 0: case 1: case 2: case 14: case 24: case 25: case 26: case 27: case 28: case 30: case 31: case 32:
      return true;
    default:
      return false;
  }
}

CMessageListTable::CMessageListTable(CMessageList* listOwner, CMessageListSource* itemSource, CSchema* listSchema)
    : owner(listOwner), items(itemSource), schema(listSchema) {}

CMessageListTable::~CMessageListTable() {
  if (propertiesWindow != nullptr) ClosePropertiesWindow(this);
  // The preview pane may be forwarding keys to another pane by now, so the pointer is cleared only
  // when it still names this one.
  if (owner != nullptr && owner->previewPane != nullptr && owner->previewPane->keysTo == this)
    owner->previewPane->keysTo = nullptr;
  if (hwnd != nullptr) RevokeDropWindow(hwnd);
  if (owner != nullptr) owner->RemoveListener(this);
  ReleaseBackground();
  KLDispose(&hBackgroundName);
}

const PropertyEntry* CMessageListTable::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CSatPane::GetDescriptor(), "CMessageListTable", kClassIdMessageListTable,
                       {{"FLPaneAttrs", kPropTypeShort, &flPaneAttrs, 82},
                        {"hBackgroundName", kPropTypeText, &hBackgroundName, 83}});
  return d.data();
}

int32_t CMessageListTable::IsKindOf(int32_t classId) {
  return classId == kClassIdMessageListTable ? 1 : CSatPane::IsKindOf(classId);
}

void RegisterMessageListTableClass() {
  (void)RegClassProc(kClassIdMessageListTable, []() -> CPropertyRoot* { return new CMessageListTable; });
}

int32_t CMessageListTable::Init(int16_t flAttrs, int32_t which, CWin* parentWin, const RECT& rect, int32_t keyBase) {
  const int32_t result = CSatPane::Init(parentWin, rect, kItemColumns, items, kTableColumnTitles | kTableLiveResize);
  whichView = which;
  attrKeyBase = keyBase;
  flPaneAttrs = flAttrs;
  // Registered only when a window exists; the destructor revokes under the same condition.
  if (result == 0 && hwnd != nullptr) RegisterDropWindow(hwnd);
  return result;
}

// items and dataSource must name the same source, since this class reads the first and the base
// pane the second. Clearing sortedOnce makes the next rows append unsorted until ListLoaded runs
// again.
void CMessageListTable::SetDataSource(CMessageListSource* source) {
  items = source;
  dataSource = source;
  sortedOnce = 0;
}

bool CMessageListTable::SettingsOnServer() const { return owner != nullptr && (owner->rights & 0x40) != 0; }

// --- Items ---

bool CMessageListTable::RowPassesFilter(int32_t dsRow) {
  // A row whose item is missing fails the filter. With flPaneAttrs 0x10, for example, an item of
  // type 2 is shown and one of type 10 is hidden; 0x20 alone gives the reverse.
  const MLItem* item = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (item == nullptr) return false;
  return IsListedContainerType(item->info.kind) ? (flPaneAttrs & kFLContainers) != 0 : (flPaneAttrs & kFLOtherItems) != 0;
}

void CMessageListTable::AddItems(const int32_t* dsRows, int32_t n) {
  placementDue = true;
  int32_t firstAppended = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t ds = dsRows[i];
    if (!RowPassesFilter(ds)) continue;
    if (!sortedOnce) {
      if (InsertRow(rowCount, ds, kRedrawNone) != kNoErr) continue;
      // Remembers where the appended block starts, so that the list redraw and the scroll bar
      // adjustment happen once after the loop rather than per row.
      if (firstAppended < 0) firstAppended = rowCount - 1;
      if (displayMode != kDisplayList) InvalidateRow(rowCount - 1, 0);
    } else {
      (void)AddRowToGroup(ds, kRedrawInvalidate);
    }
  }
  if (firstAppended >= 0 && CanDraw()) {
    if (displayMode == kDisplayList) RedrawRowNow(firstAppended, 1, kRedrawInvalidate);
    AdjustScrollBars();
  }
  // A single item that arrives outside loading becomes the rename row if its type is in the list
  // below and flag 0x04 is clear. One new item of type 27 qualifies; two arriving in one call do
  // not.
  if (n == 1 && owner != nullptr && !owner->loading) {
    const MLItem* item = items->ItemAt(dsRows[0]);
    if (item != nullptr && !(item->info.flagsA & 0x04) && RowPassesFilter(dsRows[0])) {
      const int32_t type = item->info.kind;
      if (type == 0 || type == 1 || type == 2 || type == 10 || (type >= 24 && type <= 28)) renameRow = dsRows[0];
    }
  }
}

// Reconciles the display with the item's present state: a hidden item that now passes the filter
// gains a row, a shown one that no longer passes loses it, and otherwise the row is invalidated.
void CMessageListTable::ItemChanged(int32_t dsRow, int32_t redraw) {
  placementDue = true;
  const MLItem* item = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  const int32_t row = FindRow(dsRow);
  if (row < 0) {
    if (item == nullptr || !RowPassesFilter(dsRow)) return;
    (void)AddRowToGroup(dsRow, kRedrawInvalidate);
    return;
  }
  // A missing item does not remove its row here; that is left to RowChanged with how equal to 2.
  if (item != nullptr && !RowPassesFilter(dsRow)) {
    (void)DeleteRow(row, kRedrawInvalidate);
    return;
  }
  InvalidateRow(row, 0);
  if (redraw) InvalidateRow(row, 0);
}

// The row given is a data-source row, and FindRow turns it into the display row that DeleteRow
// takes. An item the filter keeps out has no display row, so its removal changes nothing here.
void CMessageListTable::RowChanged(int32_t row, int32_t how, const MLItem* /*old*/) {
  if (how == 2) {
    // The item is gone: its row leaves the pane.
    const int32_t display = FindRow(row);
    if (display >= 0) (void)DeleteRow(display, kRedrawInvalidate);
    return;
  }
  ItemChanged(row, how == 0 ? 1 : 0);
}

void CMessageListTable::ListLoaded() {
  (void)Resort();
  // Set after the sort, so that later arrivals are put in their place instead of appended.
  sortedOnce = 1;
  ScrollTo(0, 0);
  if (CanDraw()) InvalidateAll();
}

int32_t CMessageListTable::CompareRows(int32_t a, int32_t b) {
  // While deletedFirst is set, an item with flag 0x10 sorts ahead of one without it whatever the
  // sort column says. Two items with the same state fall through to the base comparison.
  if (deletedFirst && items != nullptr) {
    const MLItem* x = items->ItemAt(a);
    const MLItem* y = items->ItemAt(b);
    if (x == nullptr) return -1;
    if (y == nullptr) return 1;
    const bool dx = (x->info.flagsA & kStatusDeleted) != 0, dy = (y->info.flagsA & kStatusDeleted) != 0;
    if (dx != dy) return dx ? -1 : 1;
  }
  return CSatPane::CompareRows(a, b);
}

KLErr CMessageListTable::Resort() {
  if (items != nullptr) {
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    items->SetCurrentTime(now);
  }
  // Has to come before the base sort, because CompareRows reads deletedFirst while sorting. A
  // resort during a click therefore uses the ordinary order.
  if (inClick) deletedFirst = 0;
  return CDisplayList::Resort();
}

// --- Column data ---

std::vector<uint8_t> CMessageListTable::BuildColumnData() {
  std::vector<uint8_t> out;
  KLByteWriter w(&out);
  // The count is written as a signed 16-bit number, hence the cap. Two columns, 5 at width 16 and
  // 7 at width 130, give 2, 5, 16, 7, 130 in ten bytes.
  const int32_t n = std::min<int32_t>(ColumnCount(), 32767);
  (void)w.I16(static_cast<int16_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    (void)w.I16(static_cast<int16_t>(columns[static_cast<size_t>(i)]->dataSourceCol));
    (void)w.I16(static_cast<int16_t>(columns[static_cast<size_t>(i)]->colWidth));
  }
  return out;
}

std::vector<uint8_t> CMessageListTable::BuildDefaultColumnData() {
  static const std::vector<DefaultColumn> kKind7 = {{5, 16}, {7, 130}, {-3, 14}, {8, 220}};
  static const std::vector<DefaultColumn> kKind20 = {{5, 16},    {8200, 16}, {8209, 16}, {7, 130},
                                                     {8, 220},   {8210, 130}, {8211, 130}, {1001, 80},
                                                     {18, 80},   {1007, 80}, {1004, 80}};
  static const std::vector<DefaultColumn> kCalendar = {{5, 16},     {9, 12},     {1008, 16}, {7, 100},
                                                       {-3, 14},    {8, 100},    {1009, 100}, {1000, 100},
                                                       {1001, 80},  {1002, 80},  {1007, 80}, {1004, 80}};
  static const std::vector<DefaultColumn> kMailbox = {{5, 16}, {7, 130}, {6, 40}, {8, 220}};
  static const std::vector<DefaultColumn> kType10 = {{5, 16}, {7, 130}, {6, 40}, {2, 100}};
  static const std::vector<DefaultColumn> kType19 = {{5, 16}, {9, 12}, {10, 12}, {7, 130}, {6, 40},
                                                     {-3, 14}, {8, 220}, {2, 100}, {15, 200}};
  static const std::vector<DefaultColumn> kOther = {{5, 16}, {9, 12}, {10, 12}, {7, 130}, {6, 40},
                                                    {-3, 14}, {8, 220}, {2, 100}};
  const int32_t kind = owner != nullptr ? owner->subtype : 0;
  const int32_t type = owner != nullptr ? owner->objectType : 2;
  const std::vector<DefaultColumn>* table = &kOther;
  // The subtype is tested before the object type: subtype 22 on type 19 gets kCalendar, not
  // kType19. Without an owner the values are 0 and 2, which lead to kOther.
  if (kind == 7) table = &kKind7;
  else if (kind == 20) table = &kKind20;
  else if (kind >= 21 && kind <= 23) table = &kCalendar;
  else if (kind == 24 || kind == 25) table = &kMailbox;
  else if (type == 10) table = &kType10;
  else if (type == 19) table = &kType19;
  std::vector<uint8_t> out;
  // Same layout as BuildColumnData, so LoadColumnData reads saved and default columns alike.
  KLByteWriter w(&out);
  (void)w.I16(static_cast<int16_t>(table->size()));
  for (const DefaultColumn& c : *table) {
    (void)w.I16(c.column);
    (void)w.I16(c.width);
  }
  return out;
}

CSatColumn* CMessageListTable::MakeColumnForField(int32_t dsCol) {
  // The toggle column needs no schema, so it is handled before the checks below. The title is a
  // length-prefixed string: 0x0b counts its 11 letters and must change with them.
  if (dsCol == kToggleColumn) {
    return new CSatColumn(kToggleColumn, kToggleColumnWidth, reinterpret_cast<const unsigned char*>("\x0bTreeColapse"),
                          kColumnIcon, 0, 0, 0);
  }
  if (schema == nullptr || dsCol < 0 || dsCol > 0xFFFF) return nullptr;
  SchemaColumn def{};
  if (schema->GetSchemaColumn(static_cast<uint16_t>(dsCol), &def) != kNoErr) {
    const int32_t type = owner != nullptr ? owner->objectType : 2;
    const int32_t kind = owner != nullptr ? owner->subtype : 0;
    // The fallback is tried only for ids up to kLastBuiltInColumn, and its answer counts only if
    // it carries the id asked for.
    if (dsCol > kLastBuiltInColumn || schema->CreateDefaultColumn(dsCol, type, kind, &def) != kNoErr || def.id != dsCol) {
      return nullptr;
    }
  }
  int16_t justification = 0;
  // Later tests win when several bits are set: flags 0x2 and 0x8 together give 2.
  if (def.flags & 0x2) justification = -1;
  if (def.flags & 0x4) justification = 1;
  if (def.flags & 0x8) justification = 2;
  int16_t format = kColumnText;
  if (def.displayKind == kDisplayIcon) format = kColumnIcon;
  if (def.displayKind == kDisplayDate) format = kColumnDate;
  return new CSatColumn(dsCol, def.width, def.shortTitle, format, justification, (def.flags & 0x1) ? 1 : 0,
                        static_cast<int16_t>(def.iconId));
}

KLErr CMessageListTable::LoadColumnData(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 2) return kNoErr;
  KLByteReader in(data, size);
  const int16_t n = in.I16();
  // Checked before any column is touched, so a refused block leaves the layout as it was. A count
  // of 3 needs 14 bytes; 12 are refused, while surplus bytes are ignored.
  if (n < 0 || size < static_cast<size_t>(n) * 4 + 2) {
    KLConsolePrintf("LoadColumnData Discarding Corrupt Column Data\n");
    return KLErr(kErrCorruptColumns);
  }
  int32_t position = 0;
  for (int16_t i = 0; i < n; ++i) {
    const int16_t dsCol = in.I16();
    const int16_t width = in.I16();
    CSatColumn* column = nullptr;
    // Columns before position are already placed, so the search starts there and reuses existing
    // ones by moving them. With columns 5, 7, 8 and data naming 8 then 5, the result is 8, 5, 7: a
    // column the data does not name stays, behind the named ones.
    for (int32_t c = position; c < ColumnCount(); ++c) {
      if (columns[static_cast<size_t>(c)]->dataSourceCol == dsCol) {
        column = DeleteColumn(c);
        break;
      }
    }
    if (column == nullptr) column = MakeColumnForField(dsCol);
    // Both numbers of the pair have been read by now, so skipping an unknown column keeps the
    // reader aligned on the next pair.
    if (column == nullptr) continue;
    column->colWidth = std::max<int32_t>(1, width);
    if (InsertColumn(&column, std::min(position, ColumnCount())) != kNoErr) {
      CPropertyRoot::Dispose(column);
      continue;
    }
    ++position;
  }
  return kNoErr;
}

// --- View settings ---

KLErr CMessageListTable::LoadViewSettings(CPropertyRoot* source) {
  const int32_t type = owner != nullptr ? owner->objectType : 2;
  std::vector<uint8_t> data;
  int32_t dataType = 0;
  bool fromServerSource = false;
  // These two types take default columns whatever is stored, though attributes from a server
  // source are still applied to them below.
  if (type == 10 || type == 19) {
    data = BuildDefaultColumnData();
  } else if (SettingsOnServer()) {
    if (source != nullptr && ReadProperty(source, attrKeyBase, &data, &dataType)) {
      fromServerSource = true;
    } else {
      data = BuildDefaultColumnData();
      groupSortKeyDSCol = 8;
    }
  } else {
    CGlobalPrefs* prefs = GetGlobalPrefs();
    // Empty or oversized local data falls back to the defaults. The limit of 512 bytes leaves room
    // for 127 columns, at 4 * 127 + 2 = 510 bytes; data from the server is not held to it.
    if (!ReadProperty(prefs, attrKeyBase, &data, &dataType) || data.empty() ||
        data.size() > static_cast<size_t>(kMaxLocalColumnData)) {
      data = BuildDefaultColumnData();
    }
  }
  (void)LoadColumnData(data.data(), data.size());
  if (fromServerSource || (SettingsOnServer() && source != nullptr)) {
    for (int32_t id : kPaneAttrIds) {
      int32_t size = 0, stored = 0;
      // The presence check lets an attribute that was not saved keep the pane's current value.
      if (source->GetPropertyInfo(attrKeyBase + id, &size, &stored) == kNoErr) {
        (void)CopyProperty(this, id, source, attrKeyBase + id);
      }
    }
  } else if (CGlobalPrefs* prefs = GetGlobalPrefs(); prefs != nullptr && type != 10 && type != 19) {
    // Also reached when settings belong on the server but no source was given, so the locally
    // saved attributes stand in.
    for (int32_t i = 0; i < kShortListLength; ++i) {
      int32_t size = 0, stored = 0;
      const int32_t key = attrKeyBase + kPaneAttrIds[i];
      if (prefs->GetPropertyInfo(key, &size, &stored) == kNoErr) (void)CopyProperty(this, kPaneAttrIds[i], prefs, key);
    }
  }
  ApplyFont();
  return kNoErr;
}

KLErr CMessageListTable::StorePaneAttr(int32_t id, bool toServer, CPropertyRoot* lastFields) {
  std::vector<uint8_t> value;
  int32_t type = 0;
  if (!ReadProperty(this, id, &value, &type)) return kNoErr;  // nothing stored
  // With base 13000, id 82 is stored under 13082. The ids stay below 100, which keeps the main
  // view's keys clear of those of the second view at 13100.
  const int32_t key = attrKeyBase + id;
  if (toServer) {
    const int32_t kind = KindOfPropertyType(type);
    // Compares the value in its native form, so this has to precede the conversion to wire order.
    if (lastFields != nullptr &&
        PropertyEquals(lastFields, key, value.data(), static_cast<int32_t>(value.size()), StoredTypeOfKind(kind))) {
      return kNoErr;
    }
    if (settingsSink == nullptr) return kNoErr;
    // Numbers travel big-endian.
    std::vector<uint8_t> wire = value;
    // The size is checked along with the kind, so a value of unexpected length is sent
    // unconverted. A short of 300 goes out as the bytes 0x01, 0x2C.
    if (kind == 7 && value.size() == 2) {
      int16_t v = 0;
      std::memcpy(&v, value.data(), 2);
      wire.clear();
      (void)KLByteWriter(&wire).I16(v);
    } else if (kind == 14 && value.size() == 4) {
      int32_t v = 0;
      std::memcpy(&v, value.data(), 4);
      wire.clear();
      (void)KLByteWriter(&wire).I32(v);
    }
    return settingsSink->SendFolderField(key, wire.data(), static_cast<int32_t>(wire.size()), kind);
  }
  CGlobalPrefs* prefs = GetGlobalPrefs();
  if (prefs == nullptr) return kNoErr;
  return prefs->SetProperty(key, value.data(), static_cast<int32_t>(value.size()), type);
}

KLErr CMessageListTable::SaveViewSettings(bool toServer, CPropertyRoot* lastFields) {
  const std::vector<uint8_t> data = BuildColumnData();
  const int32_t type = owner != nullptr ? owner->objectType : 2;
  if (toServer) {
    // The columns are sent as kind 122, which StoredTypeOfKind maps to text, hence the text type
    // in this comparison.
    const bool same = lastFields != nullptr &&
                      PropertyEquals(lastFields, attrKeyBase, data.data(), static_cast<int32_t>(data.size()), kPropTypeText);
    if (!same && settingsSink != nullptr) {
      KL_TRY(settingsSink->SendFolderField(attrKeyBase, data.data(), static_cast<int32_t>(data.size()), 122));
    }
    for (int32_t id : kPaneAttrIds) KL_TRY(StorePaneAttr(id, true, lastFields));
  } else if (type != 10 && type != 19) {
    if (CGlobalPrefs* prefs = GetGlobalPrefs()) {
      KL_TRY(prefs->SetProperty(attrKeyBase, data.data(), static_cast<int32_t>(data.size()), kPropTypeData));
    }
  }
  // Runs after a server save too, so the local prefs also receive the short list. LoadViewSettings
  // falls back on it when no server source is at hand.
  if (type != 10 && type != 19) {
    for (int32_t i = 0; i < kShortListLength; ++i) KL_TRY(StorePaneAttr(kPaneAttrIds[i], false, lastFields));
  }
  return kNoErr;
}

void CMessageListTable::ResetViewSettings() {
  if (SettingsOnServer() && settingsSink != nullptr) (void)settingsSink->ClearServerViewFields();
  // A zero-length block makes LoadViewSettings build the default columns next time. The locally
  // stored attributes under the other keys are not touched, and the columns on display stay until
  // they are rebuilt.
  if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->SetProperty(attrKeyBase, "", 0, kPropTypeData);
}
