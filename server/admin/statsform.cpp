/*
 * Reads statistics settings out of form items and puts them in force. The tagged fields first land
 * in a flat byte record, placed there by a field map, and are then copied into a StatsSettings.
 * LoadStatsForm deals with one item and serves both the start-up walk in LoadStatsSettings and,
 * once InstallStatsSettingsLoader has run, the setup reload.
 */
#include "server/admin/statsform.h"

#include <cstring>
#include <vector>

#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/admin/adminforms.h"
#include "server/admin/adminsetup.h"
#include "server/service/itemscan.h"
#include "server/session/formfields.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"

namespace {

// The record the form is read into: folder (256), mode (i16), delimiter (8), switches (40).
struct StatsRecordLayout {
  // Each offset is the sum of the sizes before it: 256 + 2 = 258, + 8 = 266, + 40 = 306. Changing
  // one size moves everything after it.
  static constexpr int16_t kFolder = 0, kMode = 256, kDelimiter = 258, kSwitches = 266, kSize = 306;
};
// The position in this list is the switch's index in StatsSettings, so field 1004, second here,
// sets switches[1]. Sorting the numbers would reassign the switches.
constexpr uint16_t kSwitchFields[kStatsSwitches] = {
    1110, 1004, 1012, 1014, 1016, 1018, 1020, 1024, 1026, 1028, 1040, 1042, 1044, 1065,
    1031, 1033, 1036, 1038, 1046, 1049, 1052, 1054, 1087, 1057, 1059, 1061, 1063, 1067,
    1069, 1089, 1091, 1071, 1073, 1075, 1079, 1081, 1093, 1095, 1083, 1085};

std::vector<FieldMapEntry> StatsMap() {
  std::vector<FieldMapEntry> map = {{1006, 1, kWireText, StatsRecordLayout::kFolder, 255},
                                    {1023, 2, kWireShort7, StatsRecordLayout::kMode, 0},
                                    {1098, 1, kWireText, StatsRecordLayout::kDelimiter, 7}};
  // Each switch takes one byte: field 1012 has index 2 and goes to offset 266 + 2 = 268.
  for (int i = 0; i < kStatsSwitches; ++i)
    map.push_back({static_cast<int16_t>(kSwitchFields[i]), 5, kWireShort7,
                   static_cast<int16_t>(StatsRecordLayout::kSwitches + i), 0});
  // The reader is given no row count; this zero row ends the map.
  map.push_back({0, 0, 0, 0, 0});
  return map;
}

}  // namespace

KLErr ReadStatsSettingsForm(const uint8_t* form, uint32_t length, StatsSettings* out) {
  *out = StatsSettings{};
  uint8_t record[StatsRecordLayout::kSize] = {};
  const std::vector<FieldMapEntry> map = StatsMap();
  const int32_t e = ReadTaggedFields(form, length, record, sizeof record, map.data());
  // The copies are made even after an error, so the caller gets the fields read before it. The
  // record starts zeroed, so a field that was not read comes out as 0.
  std::memcpy(out->folder, record + StatsRecordLayout::kFolder, sizeof out->folder);
  // The low byte comes first: bytes 2 and 1 give 2 + 256 = 258.
  out->mode = static_cast<int16_t>(record[StatsRecordLayout::kMode] | record[StatsRecordLayout::kMode + 1] << 8);
  std::memcpy(out->delimiter, record + StatsRecordLayout::kDelimiter, sizeof out->delimiter);
  std::memcpy(out->switches, record + StatsRecordLayout::kSwitches, sizeof out->switches);
  return e;
}

void LoadStatsForm(OCB* folder, int32_t index, const ItemRec& item, bool deleted) {
  (void)folder;
  (void)index;
  // Deleting the form leaves the settings already in force as they are.
  if (deleted || !HasDocHeader(item.type())) return;
  ObjectId id;
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessRead, false, 0);
  if (e == 0) {
    std::vector<uint8_t> form;
    e = ReadFormPart(b, &form);
    StatsSettings settings;
    if (e == 0) e = ReadStatsSettingsForm(form.data(), static_cast<uint32_t>(form.size()), &settings);
    // Settings are applied only when the whole form was read, so a damaged form changes nothing.
    if (e == 0) ApplyStatsSettings(settings);
    (void)ObjClose(b, kCloseFromNoList);
  }
  if (e != 0) LogError("Statistics settings", e);
}

void InstallStatsSettingsLoader() { SetConfigLoader(kConfigStatistics, LoadStatsForm); }

KLErr LoadStatsSettings() {
  ObjectId folderId;
  int32_t e = AdminFolder(reinterpret_cast<const unsigned char*>("\x14" "Statistics & Billing"), &folderId);
  if (e == kSrvErrNotFound || e == kSrvErrNoSuchUser) return 0;
  OCB* folder = nullptr;
  if (e == 0) e = ObjOpen(folderId, &folder, kAccessRead, false, 0);
  if (e != 0) {
    LogError("Statistics settings", e);
    return e;
  }
  // An error in a single form does not reach this function's result, which reports only the
  // folder's.
  WalkConfigFolder(folder, LoadStatsForm, "Statistics settings", kStatsSettingsForm);
  (void)ObjClose(folder, kCloseFromNoList);
  return 0;
}
