// Feeds arbitrary bytes to the string-list readers as a 'STR#' resource: items, message
// texts and their platform parts, and the file-type list. The first byte picks the
// maximum length asked for; the rest is the list. Every answer stays within the length
// asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/memory_source.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t maximum = data[0];
  fuzz_support::MemorySource source;
  const KLOSType kList = KLFourCC("STR#");
  if (!source.Add(kList, 800, data + 1, size - 1) || !source.Add(kList, kKLFileTypeList, data + 1, size - 1))
    return 0;

  for (int32_t item = 0; item <= 17; ++item) {
    unsigned char p[256];
    std::memset(p, 0xEE, sizeof p);
    const int32_t found = KLGetIndStringMax(p, 800, item, maximum);
    Check(p[0] <= maximum && (found || p[0] == 0));
    char c[257];
    (void)KLGetIndCStringMax(c, 800, item, maximum);
    Check(std::strlen(c) <= static_cast<size_t>(maximum));
  }
  for (int32_t message = 1; message <= 16; ++message) {
    for (int32_t part = 0; part < 4; ++part) {
      unsigned char p[256];
      (void)KLGetMessagePart(p, maximum, message, part, part & 1);
      Check(p[0] <= maximum);
    }
  }
  KLOSType creator = 0, type = 0;
  (void)KLCFileNameToCreatorType("letter.txt", &creator, &type);
  (void)KLCFileNameToCreatorType(".x", &creator, &type);
  char name[16] = "name";
  (void)KLCAppendExtensionForType(name, 12, KLFourCC("TEXT"));
  Check(std::strlen(name) <= 12);
  return 0;
}
