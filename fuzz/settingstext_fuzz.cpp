// Feeds arbitrary settings texts to every key table of the protocol stack and to
// GetConnDocString. The first byte picks the unescape flag and the key looked up; the rest
// is the text. Text fields must come out no longer than their maximum, and nothing may be
// written outside the records (guard bytes follow each one).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/qvp_settings.h"
#include "runtime/klstring.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

template <class Record>
struct Guarded {
  Record record;
  uint8_t guard[16];
  Guarded() { std::memset(guard, 0x5A, sizeof guard); }
  bool Intact() const {
    for (uint8_t g : guard)
      if (g != 0x5A) return false;
    return true;
  }
};

// Reads `text` through `table` into a fresh record and checks its text fields.
template <class Record>
void ReadThrough(const char* text, const SettingsKeyTable* table, int unescape) {
  Guarded<Record> g;
  Check(KLParseKeyValueLine(text, table, &g.record, unescape, nullptr) == 0);
  Check(g.Intact());
  const auto* base = reinterpret_cast<const uint8_t*>(&g.record);
  for (const SettingsKeyTable* e = table; e->name[0]; ++e) {
    if (e->type == kKLKeyText) Check(base[e->offset] <= e->maximum);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int unescape = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // stops at a NUL
  const char* t = text.c_str();

  ReadThrough<ClientSettingsRecord>(t, kClientSettingsKeys, unescape);
  ReadThrough<ModemFileInfo>(t, kModemFileInfoKeys, unescape);
  ReadThrough<DataLinkSettings>(t, kDataLinkKeys, unescape);
  ReadThrough<DataLinkTraceSettings>(t, kDataLinkTraceKeys, unescape);
  ReadThrough<SerialFramingSettings>(t, kSerialFramingKeys, unescape);
  ReadThrough<ConnectorDebugSettings>(t, kConnectorDebugKeys, unescape);
  ReadThrough<ConnectorDebugSettings>(t, kModemDebugKeys, unescape);
  ReadThrough<ScriptConnectorSettings>(t, kScriptConnectorKeys, unescape);
  ReadThrough<ScriptConnectorSettings>(t, kModemCommandKeys, unescape);
  ReadThrough<TcpDeviceSettings>(t, kTcpDeviceKeys, unescape);
  ReadThrough<NetBufsSettings>(t, kNetBufsKeys, unescape);

  static const char* const kKeys[] = {"CONNVIA", "SERVER", "PASSWORD", "L1", "X"};
  const int32_t maximum = data[0] >> 1;  // 0..127
  Guarded<KLStr255> out;
  GetConnDocString(kKeys[(data[0] >> 3) % 5], t, out.record, maximum);
  Check(out.Intact());
  Check(out.record[0] <= maximum);

  DataLinkSettings both;
  Check(GetLinkParam(t, t + text.size() / 2, kDataLinkKeys, &both) == 0);
  return 0;
}
