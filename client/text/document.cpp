/*
 * Keeps a document's text bytes, style runs and image references in step. The edits here change
 * the byte vector first and then have the StyleArray adjust, replace or append runs to match, so
 * the run lengths go on covering the text. The StyleArray gets the document as its owner, and
 * StylesChanged hands a restyled range on to the reflow hook when one is set.
 */
#include "client/text/document.h"

#include <algorithm>
#include <cstring>

namespace {
const char* const kDataTypeNames[kDataTypeCount] = {
    "dtNull",        "dtCFile",         "dtGenericFileInfo", "dtCreateCFile", "dtQVObject",        "dtText",
    "dtPCText",      "dtMacPICT",       "dtMacCICN",         "dtMacSnd",      "dtMSWDIB",          "dtMSWWAV",
    "dtRTF",         "dtKLStyledText",  "dtMacStylText",     "dtURL",         "dtQVPoint",         "dtQVFields",
    "dtQVForms",     "dtURLName",       "dtFileContents",    "dtQVBlobData",  "dtQVToolBarPlace", "dtQVGif",
    "dtPNG",         "dtQVSpare2",      "dtQVSpare3",        "dtQVSpare4"};
}  // namespace

const char* DataTypeName(int32_t type) {
  return type >= 0 && type < kDataTypeCount ? kDataTypeNames[type] : "dtUnknown";
}

StyledDoc::StyledDoc() : styles_(this) {}

StyledDoc::~StyledDoc() { Clear(); }

void StyledDoc::Clear() {
  ClearStyles();
  text_.clear();
}

void StyledDoc::ClearStyles() {
  styles_.Clear();
  while (!images_.empty()) RemoveImage(images_.back());
  lines_.clear();
}

void StyledDoc::StylesChanged(int32_t start, int32_t end) {
  if (reflowHook_ != nullptr) reflowHook_(this, start, end, reflowContext_);
}

int32_t StyledDoc::InsertText(int32_t offset, const uint8_t* bytes, int32_t count, CStyle* style,
                              CBodyObject* object) {
  if (offset < 0 || offset > TextLength() || count < 0 || (bytes == nullptr && count > 0)) return 0;
  // Must be read before the insert, since the text is not empty afterwards. With no run to join,
  // new bytes need a default style of their own.
  const bool wasEmpty = text_.empty() || styles_.FirstRun() == nullptr;
  text_.insert(text_.begin() + offset, bytes, bytes + count);
  styles_.AdjustRunLength(offset, count);
  if (style == nullptr && wasEmpty) style = new CTextStyle;
  if (style != nullptr) (void)styles_.ReplaceRange(offset, offset + count, style, object);
  return 1;
}

int32_t StyledDoc::DeleteText(int32_t offset, int32_t count) {
  // Compares count with what is left after offset rather than adding the two, which could
  // overflow. In a text of 10 bytes, offset 7 allows a count of 3 but not 4.
  if (offset < 0 || count < 0 || offset > TextLength() || count > TextLength() - offset) return 0;
  if (count == 0) return 1;
  text_.erase(text_.begin() + offset, text_.begin() + offset + count);
  styles_.AdjustRunLength(offset, -count);
  return 1;
}

int32_t StyledDoc::AppendRun(const uint8_t* bytes, int32_t count, CStyle* style, CBodyObject* object) {
  if (count < 0 || (bytes == nullptr && count > 0)) return 0;
  if (style == nullptr) style = new CTextStyle;
  text_.insert(text_.end(), bytes, bytes + count);
  return styles_.AppendRun(count, style, object);
}

void StyledDoc::AddImage(CDocImage* image) {
  if (image == nullptr || std::find(images_.begin(), images_.end(), image) != images_.end()) return;
  image->AddRef(1);
  images_.push_back(image);
}

void StyledDoc::RemoveImage(CDocImage* image) {
  auto at = std::find(images_.begin(), images_.end(), image);
  if (at == images_.end()) return;
  // The entry leaves the list before the object can be disposed of, so images_ never holds a dead
  // pointer.
  images_.erase(at);
  if (image->AddRef(-1) < 1) {
    image->Release();
    CPropertyRoot::Dispose(image);
  }
}

// Each pass that finds the name taken raises the digits at the end of its base by one. If
// "pic.gif" is used, "pic1.gif" is tried, then "pic2.gif"; "a007.gif" leads to "a8.gif", because
// leading zeros are not kept.
int32_t StyledDoc::UniqueImageFileName(const char* name, char* out, int32_t size) const {
  if (name == nullptr || out == nullptr) return -1;
  const size_t length = strlen(name);
  if (length < 1 || length > 254) return -1;
  size = std::min(size, 255);
  std::string candidate(name, length);
  for (;;) {
    bool used = false;
    for (const CDocImage* image : images_) used = used || image->FileName() == candidate;
    if (!used) break;
    const size_t dot = candidate.rfind('.');
    std::string base = dot == std::string::npos ? candidate : candidate.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : candidate.substr(dot);
    if (extension.size() > 255) extension.resize(255);
    size_t digits = base.size();
    while (digits > 0 && base[digits - 1] >= '0' && base[digits - 1] <= '9') --digits;
    // At most nine digits are read: a longer number restarts the count rather than overflow.
    const std::string number = base.substr(digits);
    const long n = number.empty() || number.size() > 9 ? 0 : strtol(number.c_str(), nullptr, 10);
    base.resize(digits);
    // Sets a flat five bytes aside for the number and the closing zero: "pic" and ".gif" need a
    // size of at least 12. The test after the loop checks the real length.
    if (int32_t(base.size() + extension.size() + 5) > size) return -1;
    candidate = base + std::to_string(n + 1) + extension;
  }
  if (candidate.empty() || int32_t(candidate.size()) > size - 1) return -1;
  memcpy(out, candidate.c_str(), candidate.size() + 1);
  return 0;
}
