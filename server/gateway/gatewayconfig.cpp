/*
 * Turns the tagged fields of a gateway form into a GatewayConfig and two schedule windows.
 * ReadGatewayFields resets its outputs, walks the form through ForEachFormField, and passes text
 * values to TakeText and numbers to TakeNumber, which pick the member by field id. The link's
 * address is settled only after the walk, so it does not depend on which field comes first.
 * NormaliseSchedule is a separate later step that rewrites a window in place.
 */
#include "server/gateway/gatewayconfig.h"

#include <cstring>

#include "runtime/klbytes.h"
#include "server/session/formfields.h"
#include "server/store/format/srverrors.h"

namespace {

// Layout is two type bytes, a length byte, then the characters. The length byte is cut to the
// bytes present, then to `maximum`: 20 in a 13-byte value gives 10, and a maximum of 8 leaves 8.
// On false, *out is untouched.
bool TextOf(const uint8_t* value, uint32_t length, size_t maximum, std::string* out) {
  if (length < 3 || ((value[0] << 8) | value[1]) != kWireText) return false;
  size_t n = value[2];
  if (n > length - 3) n = length - 3;
  if (n > maximum) n = maximum;
  out->assign(reinterpret_cast<const char*>(value + 3), n);
  return true;
}

// A number value of any width; false for text or a short value.
bool NumberOf(const uint8_t* value, uint32_t length, int32_t* out) {
  bool error = false;
  const int32_t v = FieldToLong(value, length, INT32_MIN, INT32_MAX, &error);
  if (error) return false;
  *out = v;
  return true;
}

// Other bits of the word stay as they are, so fields sharing a word can arrive in any order.
void SetBit(uint16_t* word, uint16_t bit, int32_t on) {
  *word = on != 0 ? static_cast<uint16_t>(*word | bit) : static_cast<uint16_t>(*word & ~bit);
}

// The schedule member a field id sets (first window 1109-1115, second 1159-1165).
int16_t* ScheduleField(GatewaySchedule schedules[2], uint16_t id) {
  GatewaySchedule* s = nullptr;
  uint16_t base = 0;
  if (id >= 1109 && id <= 1115) s = &schedules[0], base = 1109;
  else if (id >= 1159 && id <= 1165) s = &schedules[1], base = 1159;
  if (s == nullptr) return nullptr;
  // The offset picks the member for both windows: 1161 - 1159 = 2 is the second window's lastDay.
  switch (id - base) {
    case 0: return &s->kind;
    case 1: return &s->firstDay;
    case 2: return &s->lastDay;
    case 3: return &s->startHour;
    case 4: return &s->endHour;
    default: return nullptr;
  }
}

// Keeps the low 16 bits, so 65537 becomes 1; 32-bit members take the number directly instead.
int16_t Short(int32_t v) { return static_cast<int16_t>(v); }

void TakeNumber(GatewayConfig* c, GatewaySchedule schedules[2], uint16_t id, int32_t v) {
  if (int16_t* s = ScheduleField(schedules, id)) {
    *s = Short(v);
    return;
  }
  // The count is an int32_t, so ScheduleField cannot return it and it is set here.
  if (id == 1115) schedules[0].count = v;
  else if (id == 1165) schedules[1].count = v;
  // An id's position here is its slot in `carried` (1149 goes to carried[4]), so reordering the
  // list moves stored values.
  static constexpr uint16_t kCarried[7] = {1129, 1531, 1532, 1533, 1149, 1155, 1142};
  for (int i = 0; i < 7; ++i)
    if (id == kCarried[i]) c->carried[i] = Short(v);
  switch (id) {
    case 1153: c->session = Short(v); break;
    case 1101: c->linkKind = Short(v); break;
    case 1140: c->queuedThreshold = Short(v); break;
    case 1141: c->urgentThreshold = Short(v); break;
    case 1154: SetBit(&c->options, 0x10, v); break;
    case 1190: SetBit(&c->options, 0x20, v); break;
    case 1194: SetBit(&c->options, kGWOptLooseNames, v); break;
    case 1199: SetBit(&c->options, kGWOptKeepRemote, v); break;
    case 1183: SetBit(&c->sync, kGWSyncSite, v); break;
    case 1166: SetBit(&c->sync, kGWSyncDir, v); break;
    case 1167: SetBit(&c->sync, kGWSyncRestricted, v); break;
    case 1198: c->batchMode = Short(v); break;
    case 1185: c->retryLimit = Short(v); break;
    case 1197: c->routeCost = Short(v); break;
    case 1186: c->retryInterval = v; break;
    case 1200: c->syncFolders = Short(v); break;
    case 1203: c->periodicUnit = Short(v); break;
    case 1204: c->periodicCount = v; break;
    case 1210: c->scanMailbox = Short(v); break;
    case 1207: c->scanOffline = Short(v); break;
    case 1208: c->siteId = static_cast<uint32_t>(v); break;
    case 1211: c->sizeLimit = v; break;
    case 1214: c->scanCalendar = Short(v); break;
    case 1201: c->connectAtStart = Short(v); break;
    case 1202: c->connectBeforeStop = Short(v); break;
    case 1212: c->statusWindow = Short(v); break;
    default: break;
  }
}

void TakeText(GatewayConfig* c, uint16_t id, const uint8_t* value, uint32_t length) {
  switch (id) {
    // The result can be ignored: a value too short for its length byte leaves the member alone,
    // while a text of length 0 empties it.
    case 1196: (void)TextOf(value, length, 15, &c->userId); break;
    case 1103: (void)TextOf(value, length, 12, &c->password); break;
    case 1102: (void)TextOf(value, length, 15, &c->account); break;
    case 1105: (void)TextOf(value, length, 127, &c->address); break;
    case 1104: (void)TextOf(value, length, 127, &c->phone); break;
    case 1158: (void)TextOf(value, length, 127, &c->ctbAddress); break;
    case 1205: (void)TextOf(value, length, 255, &c->firstDocument); break;
    case 1206: (void)TextOf(value, length, 255, &c->retryDocument); break;
    case 1213: (void)TextOf(value, length, 31, &c->carriedText[0]); break;
    case 1106: (void)TextOf(value, length, 31, &c->carriedText[1]); break;
    case 1209: (void)TextOf(value, length, 31, &c->carriedText[2]); break;
    default: break;
  }
}

}  // namespace

KLErr ReadGatewayFields(const uint8_t* form, size_t length, GatewayConfig* config, GatewaySchedule schedules[2]) {
  *config = GatewayConfig{};
  schedules[0] = GatewaySchedule{};
  schedules[1] = GatewaySchedule{};
  // The result is held, not returned at once, so that the fields taken before a broken one still
  // get their address folded below.
  const int32_t result = ForEachFormField(form, length, [&](uint16_t id, const uint8_t* value, uint32_t valueLength) {
    int32_t number = 0;
    // The length test guards the read of the two type bytes. The type, not the id, picks the
    // handler, so text under a numeric id is dropped by TakeText's default case.
    if (valueLength >= 2 && ((value[0] << 8) | value[1]) == kWireText) TakeText(config, id, value, valueLength);
    else if (NumberOf(value, valueLength, &number)) TakeNumber(config, schedules, id, number);
  }).code();
  // The phone or CTB address replaces field 1105 even when it is empty.
  if (config->linkKind == kGWLinkModem || config->linkKind == kGWLinkISDN) config->address = config->phone;
  else if (config->linkKind == kGWLinkCTB) config->address = config->ctbAddress;
  config->phone.clear();
  config->ctbAddress.clear();
  return result;
}

KLErr NextGatewayFormField(const uint8_t* form, size_t length, size_t* at, uint16_t* id, const uint8_t** value,
                             uint32_t* valueLength) {
  uint32_t extra = 0;
  size_t next = 0;
  // A step that does not move forward counts as damage; otherwise the loop in ForEachFormField
  // would never end. *at stays put on failure.
  if (NextFormField(form, length, *at, id, &extra, value, valueLength, &next) != 0 || next <= *at)
    return kSrvErrDirectoryInconsistent;
  *at = next;
  return 0;
}

bool FormTextValue(const uint8_t* value, uint32_t length, size_t maximum, std::string* out) {
  return TextOf(value, length, maximum, out);
}

// Run this once per window after reading: a second pass would shift the days again and take a
// finished count for an index, turning index 9 into 10 and then 25.
KLErr NormaliseSchedule(GatewaySchedule* s) {
  // Must come before the range test, which would refuse the default of -1.
  if (s->lastDay < 0) s->lastDay = s->firstDay;
  // Judged on the form's 0-6 days, before the shift to 1-7.
  const bool daysOk = s->firstDay >= 0 && s->firstDay <= 6 && s->lastDay >= 0 && s->lastDay <= 6;
  s->firstDay = static_cast<int16_t>(s->firstDay + 1);
  s->lastDay = static_cast<int16_t>(s->lastDay + 1);
  static constexpr int32_t kCounts[5] = {25, 50, 100, 720, 1440};
  static constexpr uint32_t kIntervals[7] = {60, 300, 600, 900, 1200, 1800, 3600};
  const int32_t index = s->count;
  bool countOk = true;
  // Index 11 becomes 50 runs; 10002 becomes an interval of 600 seconds with count 10000.
  if (index >= 0 && index < 10) s->count = index + 1;
  else if (index >= 10 && index <= 14) s->count = kCounts[index - 10];
  else if (index >= 10000 && index <= 10006) {
    s->interval = kIntervals[index - 10000];
    s->count = 10000;
  } else {
    countOk = false;
  }
  // A window that is off has been converted but is not judged, so bad values in it give no error.
  if (s->kind == 0) return 0;
  const bool hoursOk = s->startHour >= 0 && s->startHour <= 23 && s->endHour >= 0 && s->endHour <= 23 &&
                       s->startMinute >= 0 && s->startMinute <= 59 && s->endMinute >= 0 && s->endMinute <= 59;
  // Only equal times are refused: 22:00 to 4:00 passes, as 1320 differs from 240.
  const bool window = s->startHour * 60 + s->startMinute != s->endHour * 60 + s->endMinute;
  // Days matter only for kind 2; a bad day in an every-day window is ignored.
  if ((s->kind != 1 && s->kind != 2) || (s->kind == 2 && !daysOk) || !countOk || !hoursOk || !window) {
    s->kind = 0;
    s->count = 0;
    return kSrvErrNotConfigured;
  }
  return 0;
}

void WipeGatewaySecrets(GatewayConfig* config) {
  // Overwritten before clear(), which by itself only resets the length.
  if (!config->password.empty()) std::memset(config->password.data(), 0, config->password.size());
  config->password.clear();
}
