/*
 * Offers collected text in further transfer forms: with its line ends converted, as file contents
 * and, when the whole text is one link, as a URL, its name or a file record. CTextClipExport
 * gathers the text through AddData or SetData and builds a form on request in Export.
 * CExportingTransfer sets such an exporter behind a base transfer object, which is asked first.
 */
#include "client/graphics/clipexport.h"

#include <cstring>
#include <string>

#include "client/graphics/datatypes.h"
#include "client/objects/urlfile.h"
#include "runtime/klmemory.h"
#include "runtime/klurl.h"

namespace {

constexpr char kShortcutPrefix[] = "[InternetShortcut]\r\nURL=";
constexpr uint32_t kFileInfoName = 10;
constexpr uint32_t kFileInfoNameMax = 31;  // the name before ".URL"

// The scanner's reports kept: the first link found and its place.
class WholeLinkScanner : public CUrlScanner {
 public:
  WholeLinkScanner() : CUrlScanner(0, 1) {}
  void OnUrlRange(uint32_t start, uint32_t length) override { Note(start, length); }
  // Mail addresses are noted like URLs, so a lone one passes IsWholeURL too.
  void OnMailAddressRange(uint32_t start, uint32_t length) override { Note(start, length); }
  void Note(uint32_t start, uint32_t length) {
    ++found;
    if (found == 1) {
      first = start;
      size = length;
    }
  }
  int found = 0;
  uint32_t first = 0, size = 0;
};

// Line ends made one CR (type 5) or CR LF (type 6).
std::vector<uint8_t> WithLineEnds(const std::vector<uint8_t>& text, bool crlf) {
  std::vector<uint8_t> out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = text[i];
    if (c != '\r' && c != '\n') {
      out.push_back(c);
      continue;
    }
    // The LF of a pair is skipped, so CR LF ends one line while LF CR ends two.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out.push_back('\r');
    if (crlf) out.push_back('\n');
  }
  return out;
}

// The first letter lands in the top byte: "URL " becomes 0x55524C20. The array size admits
// literals of four characters and their zero.
uint32_t NativeOSType(const char (&four)[5]) {
  return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 | uint32_t(uint8_t(four[2])) << 8 |
         uint32_t(uint8_t(four[3]));
}

// The URL's name: what follows its last '/' or ':'.
std::string URLName(const std::vector<uint8_t>& url) {
  KLUniqueHandle h(KLNewHandle(0));
  if (!h || LastUrlComponent(reinterpret_cast<const char*>(url.data()), uint32_t(url.size()), h.get()) != 0)
    return {};
  KLHandleLock lock(h.get());
  return lock ? std::string(reinterpret_cast<const char*>(lock.bytes()), lock.size()) : std::string();
}

}  // namespace

int32_t IsWholeURL(const char* text, uint32_t length) {
  if (text == nullptr || length == 0) return 0;
  WholeLinkScanner scanner;
  scanner.Scan(text, length);
  scanner.Scan(nullptr, 0);
  // The link must be the only one and fill the text: a 20-byte link in 21 bytes gives 0.
  return scanner.found == 1 && scanner.first == 0 && scanner.size == length ? 1 : 0;
}

std::vector<uint8_t> GenericFileInfoForURL(const char* name, uint32_t length) {
  std::vector<uint8_t> record(kGenericFileInfoSize, 0);
  const uint32_t type = NativeOSType("URL "), creator = NativeOSType("QVic");
  // Stored in the machine's own byte order, so on a little-endian one the last letter comes first.
  std::memcpy(record.data(), &type, 4);
  std::memcpy(record.data() + 4, &creator, 4);
  // A name over 31 bytes is dropped whole, not cut, which leaves just ".URL".
  std::string file = name != nullptr && length <= kFileInfoNameMax ? std::string(name, length) : std::string();
  file += ".URL";
  // A count precedes the characters: "index" gives 9 and "index.URL". The longest name, 35
  // characters, ends at byte 45, so the record needs at least 46 bytes.
  record[kFileInfoName] = uint8_t(file.size());
  std::memcpy(record.data() + kFileInfoName + 1, file.data(), file.size());
  return record;
}

// Returns 1 when bytes were appended, unlike SetData, where 0 is success.
int32_t CTextClipExport::AddData(const void* bytes, int32_t count) {
  if (bytes == nullptr || count < 1) return 0;
  const auto* b = static_cast<const uint8_t*>(bytes);
  text_.insert(text_.end(), b, b + count);
  return 1;
}

int32_t CTextClipExport::SetData(std::vector<uint8_t>* text, int32_t type) {
  if (text == nullptr || text->empty() || (type != dtText && type != dtPCText)) return 1;
  // The text is taken by swapping, replacing what was gathered so far, and the caller's vector
  // ends up empty. A refused call leaves both as they were.
  text_.swap(*text);
  text->clear();
  format_ = type;
  return 0;
}

// Returns 1 when the form can be made. A null out only asks. The link test runs on each call, so
// text added later can take the link forms away.
int32_t CTextClipExport::Export(std::vector<uint8_t>* out, int32_t type) {
  if (text_.empty()) return 0;
  const bool link = IsWholeURL(reinterpret_cast<const char*>(text_.data()), uint32_t(text_.size())) != 0;
  std::vector<uint8_t> made;
  switch (type) {
    case dtText:
    case dtPCText:
      if (out != nullptr) made = WithLineEnds(text_, type == dtPCText);
      break;
    case dtURL:
      if (!link) return 0;
      made = text_;
      break;
    case dtURLName: {
      if (!link) return 0;
      const std::string name = URLName(text_);
      made.assign(name.begin(), name.end());
      break;
    }
    case dtGenericFileInfo: {
      if (!link) return 0;
      const std::string name = URLName(text_);
      made = GenericFileInfoForURL(name.data(), uint32_t(name.size()));
      break;
    }
    case dtFileContents:
      // The -1 leaves out the literal's closing zero, so 24 bytes go before the address. Text that
      // is no link goes out without them.
      if (link) made.assign(kShortcutPrefix, kShortcutPrefix + sizeof kShortcutPrefix - 1);
      made.insert(made.end(), text_.begin(), text_.end());
      break;
    default:
      return 0;
  }
  if (out != nullptr) out->swap(made);
  return 1;
}

int32_t CExportingTransfer::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  // A missing base counts as not knowing the type, which lets the exporter answer. Other base
  // results, errors included, are returned unchanged, and the exporter speaks for item 0 alone.
  const int32_t own = base_ != nullptr ? base_->GetData(index, out, type) : kTransferWrongType;
  if (own != kTransferWrongType || index != 0 || exporter_ == nullptr) return own;
  // Export's 1 and 0 are turned into this method's 0 and kTransferWrongType.
  return exporter_->Export(out, type) != 0 ? 0 : kTransferWrongType;
}

int32_t CExportingTransfer::GetItemInfo(int32_t index, TransferItemInfo* out) {
  return base_ != nullptr ? base_->GetItemInfo(index, out) : CTransferData::GetItemInfo(index, out);
}
