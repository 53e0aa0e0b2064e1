/*
 * Builds and searches a table that ties font numbers to Windows face names, and holds the one
 * global instance through which property streams resolve names. Building puts the default faces in
 * the first entries, then enumerates the installed families twice, once to count and once to add,
 * with enumCounter_ as the shared cursor. Sorting has to come last, because adding a family relies
 * on the defaults still being in front. Lookups are linear scans that need no sorted order, and a
 * font is identified by the numbers stored in its entry, not by its index.
 */
#include "client/objects/fonttable.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "client/objects/propstream.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"
#include "runtime/klcodepage.h"
#include "runtime/klmemory.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kSystemFaceList = 606;
constexpr int32_t kApplicationFaceList = 607;
constexpr int32_t kFaceItem = 2;

// Stores a length byte and the characters without a terminating zero; a 40-character name keeps
// its first 31.
void SetName(FontEntry& e, const char* name) {
  size_t n = std::strlen(name);
  if (n > 31) n = 31;
  e.name[0] = static_cast<unsigned char>(n);
  std::memcpy(e.name + 1, name, n);
}

// Clips the name as SetName does, so a face longer than 31 characters still matches the entry made
// from it.
bool SameName(const FontEntry& e, const char* name) {
  const size_t n = std::strlen(name) > 31 ? 31 : std::strlen(name);
  return e.name[0] == n && strncasecmp(reinterpret_cast<const char*>(e.name + 1), name, n) == 0;
}

CFontTable* gFontTable = nullptr;

// Stream readers map a template's font names to the program's numbers through the table.
int32_t ResolveFont(const char* name, int32_t* charSet) {
  if (gFontTable == nullptr) return -1;
  const int32_t number = gFontTable->GetFontNumByName(CFontTable::kSideFirst, name);
  *charSet = number < 0 ? 0 : gFontTable->GetCharsetByNum(CFontTable::kSideFirst, number);
  return number;
}

}  // namespace

CFontTable::CFontTable() {
  entries_ = static_cast<FontEntry*>(KLNewPtr(sizeof(FontEntry) * kInitialCapacity));
  if (entries_ != nullptr) capacity_ = kInitialCapacity;
}

CFontTable::~CFontTable() { KLDisposePtr(entries_); }

// Adds n to the capacity rather than growing to n. Just the first count_ entries are copied, so
// count_ must already cover whatever has to survive, and entry pointers taken earlier are invalid
// afterwards.
int32_t CFontTable::Grow(int32_t n) {
  if (n <= 0) n = kGrowStep;
  auto* bigger = static_cast<FontEntry*>(KLNewPtr(sizeof(FontEntry) * static_cast<uint32_t>(capacity_ + n)));
  if (bigger == nullptr) return 0;
  if (count_ > 0) std::memcpy(bigger, entries_, sizeof(FontEntry) * static_cast<size_t>(count_));
  KLDisposePtr(entries_);
  entries_ = bigger;
  capacity_ += n;
  return 1;
}

void CFontTable::AddDefault(const char* face, int32_t number, uint8_t charSet) {
  FontEntry& e = entries_[enumCounter_];
  std::memset(&e, 0, sizeof e);
  SetName(e, face);
  // Both sides get the same number, so a default face resolves alike by first or second number.
  e.first = e.second = number;
  e.charSet = charSet;
  ++enumCounter_;
}

int32_t CFontTable::Build() {
  char systemFace[256] = {};
  char applicationFace[256] = {};
  (void)KLGetIndCString(systemFace, kSystemFaceList, kFaceItem);
  (void)KLGetIndCString(applicationFace, kApplicationFaceList, kFaceItem);
  return Build(systemFace, applicationFace);
}

int32_t CFontTable::Build(const char* systemFace, const char* applicationFace) {
  enumCounter_ = 0;
  count_ = 0;
  if (entries_ == nullptr) return 0;
  const uint8_t charSet = static_cast<uint8_t>(KLCodePageToCharSet(KLGetCodePage()));
  LOGFONTA lf{};
  lf.lfCharSet = charSet;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  HFONT fonts[2] = {};
  const char* faces[2] = {systemFace, applicationFace};
  for (int i = 0; i < 2; ++i) {
    // The structure starts zeroed and the copy stops one byte short, so the name stays terminated;
    // strncpy pads with zeros, so no tail of the first face remains behind a shorter second one.
    std::strncpy(lf.lfFaceName, faces[i], LF_FACESIZE - 1);
    fonts[i] = CreateFontIndirectA(&lf);
  }
  if (fonts[0] != nullptr && fonts[1] != nullptr) {
    HDC dc = GetDC(GetDesktopWindow());
    for (int i = 0; i < 2; ++i) {
      HGDIOBJ old = SelectObject(dc, fonts[i]);
      char face[32] = {};
      const int got = GetTextFaceA(dc, sizeof face, face);
      // A font must be out of the device context before DeleteObject can free it below.
      SelectObject(dc, old);
      if (got <= 0) break;
      // The face Windows substituted is the one the entry carries.
      AddDefault(face, i, charSet);
    }
    ReleaseDC(GetDesktopWindow(), dc);
  }
  for (HFONT f : fonts) {
    if (f != nullptr) DeleteObject(f);
  }
  // Makes the defaults count before enumerating: AddFamily compares against entries below count_,
  // and Grow copies no more than that.
  count_ = enumCounter_;
  const int32_t ok = EnumSystemFonts();
  count_ = enumCounter_;
  return ok;
}

void CFontTable::AddFamily(const char* face, uint8_t pitchAndFamily, uint8_t charSet) {
  for (int32_t i = 0; i < 2 && i < count_; ++i) {
    if (SameName(entries_[i], face)) return;
  }
  // Prevents an overrun should the adding pass meet more families than the counting pass did.
  if (enumCounter_ >= capacity_) return;
  FontEntry& e = entries_[enumCounter_];
  std::memset(&e, 0, sizeof e);
  SetName(e, face);
  // With both defaults present the counter is 2 here, so the first family gets number 3 and number
  // 2 stays unused.
  e.first = enumCounter_ + 1;
  e.second = -1;
  e.pitchAndFamily = pitchAndFamily;
  e.charSet = charSet;
  ++enumCounter_;
}

namespace {

int CALLBACK CountProc(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM self) {
  reinterpret_cast<CFontTable*>(self)->CountFamily();
  return 1;
}

int CALLBACK AddProc(const LOGFONTA* lf, const TEXTMETRICA*, DWORD, LPARAM self) {
  reinterpret_cast<CFontTable*>(self)->AddFamily(lf->lfFaceName, lf->lfPitchAndFamily, lf->lfCharSet);
  return 1;
}

}  // namespace

int32_t CFontTable::EnumSystemFonts() {
  HDC dc = GetDC(GetDesktopWindow());
  const int32_t present = enumCounter_;
  EnumFontFamiliesA(dc, nullptr, CountProc, reinterpret_cast<LPARAM>(this));
  // The total includes the defaults: 2 of them and 200 families make 202, which exceeds 75, so
  // Grow(202) raises the capacity to 277. The counter then returns to its old value so that adding
  // starts right after the defaults.
  const int32_t total = enumCounter_;
  enumCounter_ = present;
  int32_t ok = 1;
  if (total > capacity_ && !Grow(total)) ok = 0;
  if (ok) EnumFontFamiliesA(dc, nullptr, AddProc, reinterpret_cast<LPARAM>(this));
  ReleaseDC(GetDesktopWindow(), dc);
  return ok;
}

void CFontTable::Sort() {
  std::sort(entries_, entries_ + count_, [](const FontEntry& a, const FontEntry& b) {
    const size_t n = std::min(a.name[0], b.name[0]);
    const int c = strncasecmp(reinterpret_cast<const char*>(a.name + 1), reinterpret_cast<const char*>(b.name + 1), n);
    // When the common prefix is equal the shorter name goes first, so Arial precedes Arial Black.
    return c != 0 ? c < 0 : a.name[0] < b.name[0];
  });
}

int32_t CFontTable::FindByNumber(int32_t side, int32_t number) const {
  for (int32_t i = 0; i < count_; ++i) {
    if ((side == kSideFirst ? entries_[i].first : entries_[i].second) == number) return i;
  }
  return -1;
}

int32_t CFontTable::FindByName(const char* name) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (SameName(entries_[i], name)) return i;
  }
  return -1;
}

int32_t CFontTable::GetFontNumByName(int32_t side, const char* name) const {
  const int32_t i = FindByName(name);
  if (i < 0) return -1;
  // On the foreign side, a family whose second number is still -1 gives the same answer as an
  // unknown name.
  return side == kSideFirst ? entries_[i].first : entries_[i].second;
}

int32_t CFontTable::GetCharsetByNum(int32_t side, int32_t number) const {
  const int32_t i = FindByNumber(side, number);
  return i < 0 ? 0 : entries_[i].charSet;
}

int32_t CFontTable::GetFontByNum(int32_t side, int32_t number, char* name, uint8_t* pitchAndFamily,
                                 uint8_t* charSet) const {
  const int32_t i = FindByNumber(side, number);
  if (i < 0) return 0;
  const FontEntry& e = entries_[i];
  std::memcpy(name, e.name + 1, e.name[0]);
  name[e.name[0]] = 0;
  if (pitchAndFamily != nullptr) *pitchAndFamily = e.pitchAndFamily;
  if (charSet != nullptr) *charSet = e.charSet;
  return 1;
}

int32_t CFontTable::GetFirstNumber(int32_t second) const {
  // Side 0 is not kSideFirst, so this searches the second numbers and turns a foreign number into
  // the program's.
  const int32_t i = FindByNumber(0, second);
  return i < 0 ? -1 : entries_[i].first;
}

int32_t CFontTable::SetFont(const char* name, int32_t second, int32_t first, int32_t charSet, int32_t pitchAndFamily) {
  int32_t i = FindByName(name);
  if (i < 0) {
    if (entries_ == nullptr || (count_ >= capacity_ && !Grow(0))) return 0;
    // The index is used only after Grow may have moved the block. The new entry goes at the end,
    // whatever order Sort left.
    i = count_++;
    std::memset(&entries_[i], 0, sizeof(FontEntry));
    SetName(entries_[i], name);
  }
  entries_[i].first = first;
  entries_[i].second = second;
  entries_[i].charSet = static_cast<uint8_t>(charSet);
  entries_[i].pitchAndFamily = static_cast<uint8_t>(pitchAndFamily);
  return 1;
}

void CFontTable::ForEach(FontEntryCallback callback, void* reference) const {
  for (int32_t i = 0; i < count_; ++i) {
    const FontEntry& e = entries_[i];
    if (callback(&e, e.first, e.second, e.charSet, reference) == 1) return;
  }
}

CFontTable* PortFontTable() { return gFontTable; }

CFontTable* PortInitFontTable(const char* systemFace, const char* applicationFace) {
  // Later calls return the existing table and ignore their arguments.
  if (gFontTable != nullptr) return gFontTable;
  gFontTable = new CFontTable;
  if (systemFace != nullptr && applicationFace != nullptr) {
    (void)gFontTable->Build(systemFace, applicationFace);
  } else {
    (void)gFontTable->Build();
  }
  gFontTable->Sort();
  SetPropFontResolver(ResolveFont);
  return gFontTable;
}

void PortDisposeFontTable() {
  // Unhooked first, so that no stream resolves a name through a table being deleted.
  SetPropFontResolver(nullptr);
  delete gFontTable;
  gFontTable = nullptr;
}
