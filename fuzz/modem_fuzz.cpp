// Feeds arbitrary modem files, connection scripts and modem replies to the script
// connector: the input is [options] modem file NUL script NUL received bytes. The script
// reader walks the script on its own first, every reply line gets its result code, and
// then the connector runs its whole dialogue over a device that hands out the received
// bytes, on a manual clock, until it fails, gets online or the bytes run out. Nothing may
// be read or written out of bounds and every text stays within its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/framing_fuzz.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_modem.h"
#include "protocol/qvp_script.h"

namespace {

using framing_fuzz::Check;
using framing_fuzz::FeedDevice;

class FedConnector : public CScriptConnector {
 public:
  FedConnector(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  FeedDevice* feed = nullptr;

 protected:
  KLErr CreateDevice(int32_t, std::unique_ptr<CSerDevice>* device) override {
    auto* d = new FeedDevice(data_, size_);
    feed = d;
    device->reset(d);
    return KLErr(0);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The next NUL-ended piece of the input (the rest when there is no NUL).
std::string Piece(const uint8_t** data, size_t* size) {
  const void* nul = std::memchr(*data, 0, *size);
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - *data) : *size;
  std::string text(reinterpret_cast<const char*>(*data), n);
  const size_t used = nul ? n + 1 : n;
  *data += used;
  *size -= used;
  return text;
}

void WalkScript(const std::string& script) {
  CScriptReader reader;
  reader.Prepare(script.c_str(), kScriptUnknownCommand);
  Check(reader.AddCommand("SEND", kScriptSend) && reader.AddCommand("WAITFOR", kScriptWaitFor));
  for (int lines = 0; lines < 10000; ++lines) {
    int32_t code = 0;
    char word[kScriptWordMax + 1];
    const size_t before = reader.position();
    const CScriptReader::LineKind kind = reader.ReadCommand(&code, word);
    if (kind == CScriptReader::LineKind::kEnd) return;
    Check(std::strlen(word) <= kScriptWordMax || kind != CScriptReader::LineKind::kCommand);
    if (kind == CScriptReader::LineKind::kCommand) {
      char token[kScriptTokenMax + 1];
      for (int n = 0; n < 1000 && reader.NextArgument(token); ++n) Check(std::strlen(token) <= kScriptTokenMax);
      reader.EndLine();
    }
    Check(reader.position() > before && reader.position() <= script.size());
  }
  std::abort();  // the reader stopped moving
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  ++data;
  --size;
  const std::string modem = Piece(&data, &size);
  const std::string script = Piece(&data, &size);

  WalkScript(script);
  for (size_t at = 0; at < size;) {
    const void* cr = std::memchr(data + at, '\r', size - at);
    const size_t end = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - data) : size;
    (void)ModemResultCode(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
  }
  unsigned char format[256], argument[256], out[64];
  format[0] = static_cast<unsigned char>(modem.size() > 255 ? 255 : modem.size());
  std::memcpy(format + 1, modem.data(), format[0]);
  argument[0] = static_cast<unsigned char>(script.size() > 255 ? 255 : script.size());
  std::memcpy(argument + 1, script.data(), argument[0]);
  ExpandModemCommand(format, argument, out, sizeof out - 1);
  Check(out[0] <= sizeof out - 1);

  vell::platform::ManualClock clock;
  vell::platform::ClockSource* previous = vell::platform::SetClock(&clock);
  {
    FedConnector connector(data, size);
    const std::string link = (options & 1) ? "PHONE 5551234 TCPREMPORT 23" : "PHONE 5551234 MODEM 1";
    const LinkParamBlock params{link.c_str(), nullptr, (options & 2) ? modem.c_str() : nullptr,
                                (options & 4) ? script.c_str() : nullptr, nullptr};
    if (connector.Open(kConnSerial, &params, (options >> 3) & 1) == 0 && connector.feed) {
      for (int step = 0; step < 5000; ++step) {
        connector.feed->Arrive(1 + (options >> 4));
        clock.Advance(kModemPauseTicks * 16);
        if (connector.Idle() != 0 || connector.stage() == kStageOnline) break;
        uint32_t flags = 0;
        LinkStatusRecord record{};
        (void)connector.GetStatus(&flags, &record);
        if (connector.feed->Exhausted() && step > 200) break;
      }
    }
    (void)connector.Close();
  }
  vell::platform::SetClock(previous);
  return 0;
}
