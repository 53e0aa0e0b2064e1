#include "client/app/texttable.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"

namespace {

constexpr int32_t kNoMemory = 6001;

}  // namespace

KLErr CTextTableSource::Load(CKLFile* file, char separator) {
  if (file == nullptr) return kKLErrFileNotFound;
  KL_TRY(file->Open(1, 1));
  const int32_t end = file->Seek(0, 2);
  if (end < 0 || file->Seek(0, 0) != 0) {
    (void)file->Close();
    return kKLErrSeek;
  }
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    (void)file->Close();
    return kNoMemory;
  }
  int32_t length = end;
  KLErr e = end > 0 ? file->Read(bytes.data(), &length) : KLErr(0);
  if (e.ok() && length != end) e = kKLErrFileRead;
  (void)file->Close();
  if (!e.ok()) return e;
  return LoadText(bytes, separator);
}

KLErr CTextTableSource::LoadText(std::string_view text, char separator) {
  try {
    text_.assign(text);
    lines_.clear();
    if (separator == 0) {
      const auto tabs = std::count(text_.begin(), text_.end(), '\t');
      const auto commas = std::count(text_.begin(), text_.end(), ',');
      separator = tabs >= commas ? '\t' : ',';
    }
    separator_ = separator;
    header_ = !text_.empty() && text_[0] == '$';
    int32_t mostSeparators = 0, separators = 0;
    size_t start = 0;
    for (size_t i = 0; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == separator_) ++separators;
      if (c != '\r' && c != '\n') continue;
      lines_.push_back(Line{static_cast<uint32_t>(start), 0, 0});
      mostSeparators = std::max(mostSeparators, separators);
      separators = 0;
      if (c == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
      start = i + 1;
    }
    if (start < text_.size()) {
      lines_.push_back(Line{static_cast<uint32_t>(start), 0, 0});
      mostSeparators = std::max(mostSeparators, separators);
    }
    columns_ = mostSeparators + 1;
  } catch (const std::bad_alloc&) {
    text_.clear();
    lines_.clear();
    columns_ = 0;
    return kNoMemory;
  }
  return 0;
}

std::string_view CTextTableSource::LineText(int32_t line) const {
  const std::string_view all(text_);
  const size_t start = lines_[static_cast<size_t>(line)].start;
  const size_t end = all.find_first_of("\r\n", start);
  return all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

int32_t CTextTableSource::GetRowCount() { return std::max<int32_t>(0, LineCount() - (header_ ? 1 : 0)); }

int32_t CTextTableSource::GetLine(int32_t row, Line* entry, int32_t* length) const {
  if (row < 0 || row >= LineCount() - (header_ ? 1 : 0)) return kTextTableNoRow;
  const int32_t line = row + (header_ ? 1 : 0);
  if (entry != nullptr) *entry = lines_[static_cast<size_t>(line)];
  if (length != nullptr) *length = static_cast<int32_t>(LineText(line).size());
  return 0;
}

int32_t CTextTableSource::SetLineValues(int32_t row, int32_t value1, int32_t value2) {
  if (row < 0 || row >= GetRowCount()) return kTextTableNoRow;
  Line& line = lines_[static_cast<size_t>(row + (header_ ? 1 : 0))];
  line.value1 = value1;
  line.value2 = value2;
  return 0;
}

int32_t CTextTableSource::FieldOf(std::string_view line, int32_t column, char* out, int32_t capacity) const {
  int32_t field = 0, copied = 0;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // Two quotes inside a quoted field stand for one.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        ++i;
      } else {
        quoted = !quoted;
        continue;
      }
    } else if (c == separator_ && !quoted) {
      if (++field > column) break;
      continue;
    }
    if (field == column && copied < capacity) out[copied++] = c;
  }
  return copied;
}

int32_t CTextTableSource::GetCell(int32_t row, int32_t column, char* out, int32_t capacity) const {
  if (row < 0 || row >= LineCount() - (header_ ? 1 : 0)) return kTextTableNoRow;
  if (column < 0 || out == nullptr || capacity <= 0) return 0;
  return FieldOf(LineText(row + (header_ ? 1 : 0)), column, out, capacity);
}

void CTextTableSource::ColumnName(int32_t column, unsigned char* text, int32_t max) const {
  text[0] = 0;
  const int32_t room = std::clamp(max, 0, 255);
  if (column < 0) return;
  std::string name;
  if (header_ && !lines_.empty()) {
    std::string_view first = LineText(0);
    first.remove_prefix(1);  // the "$" that marks the header
    char field[255];
    name.assign(field, static_cast<size_t>(FieldOf(first, column, field, room)));
  } else {
    for (int32_t n = column; n >= 0; n = n / 26 - 1) name.insert(name.begin(), static_cast<char>('A' + n % 26));
  }
  KLPStrSet(text, name.substr(0, static_cast<size_t>(room)));
}

KLErr CTextTableSource::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  if (cell == nullptr) return kTextTableNoRow;
  char* buffer = cell->text;
  const int32_t n = buffer != nullptr ? GetCell(row, column, buffer, cell->length) : 0;
  if (n < 0) return n;
  cell->kind = kCellText;
  cell->length = n;
  return 0;
}
