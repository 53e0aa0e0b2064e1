// Feeds mailto URLs to the parameter reader a new message is filled from: every value goes
// to one of the message's boxes (To, Subject, Cc, Bcc, the body) and holds at most 255
// characters, and nothing past the URL's first 1023 characters is read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/newmsgdoc.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);  // stops at a NUL
  if (size > 0 && (data[0] & 1)) url.insert(0, "mailto:");
  const std::vector<MailtoValue> values = ParseMailtoURL(url.c_str());
  for (const MailtoValue& v : values) {
    Check(v.box == 9 || v.box == 7 || v.box == 11 || v.box == 30 || v.box == 23);
    Check(v.text.size() <= 255);
  }
  // What lies past the first 1023 characters changes nothing.
  if (url.size() > 1023) {
    std::string cut = url.substr(0, 1023);
    const std::vector<MailtoValue> again = ParseMailtoURL(cut.c_str());
    Check(again.size() == values.size());
    for (size_t i = 0; i < again.size(); ++i) Check(again[i].box == values[i].box && again[i].text == values[i].text);
  }
  return 0;
}
