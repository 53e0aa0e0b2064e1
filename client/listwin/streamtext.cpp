/*
 * Shows streamed text while it arrives and a streamed table once it is complete. Each text block
 * passes the base's size check, has its line ends turned into CR and, where its style calls for
 * it, its code page converted; it then waits in a held string that is moved to the pane at
 * intervals and once more at the end. A table gathers in part 0 and is then parsed into titles and
 * rows, which the list pane reads back through the data source.
 */
#include "client/listwin/streamtext.h"

#include <algorithm>
#include <cstring>

#include "client/text/parcel.h"
#include "client/text/textpane.h"
#include "runtime/klcodepage.h"

namespace {

constexpr uint8_t kCR = 13, kLF = 10;
constexpr int32_t kErrNoTable = 7123;

uint16_t SourceCodePage(TextLineEnds ends) { return ends == TextLineEnds::kMac ? 10000 : 1252; }

}  // namespace

TextLineEnds DetectLineEnds(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] == kLF) return TextLineEnds::kLf;
    if (bytes[i] != kCR) continue;
    if (i + 1 == length) return TextLineEnds::kUndecided;
    // Only the first line end decides; later ones of another style change nothing.
    return bytes[i + 1] == kLF ? TextLineEnds::kCrLf : TextLineEnds::kMac;
  }
  return TextLineEnds::kUndecided;
}

// ---- Text files. ----

KLErr CTextDocWindow::OpenContent(const unsigned char* name) { return OpenWindow(0, name, pane_ != nullptr); }

KLErr CTextDocWindow::AppendData(int32_t part, const uint8_t* bytes, size_t length) {
  // Data part 0 keeps its bound: a block past the announced size ends the transfer.
  KL_TRY(CStreamedDocWindow::AppendData(part, bytes, length));
  // Detection needs the raw bytes, before the loop below rewrites the line ends. The first
  // decision holds for the rest of the file, and text taken while undecided is held unconverted.
  if (lineEnds_ == TextLineEnds::kUndecided) lineEnds_ = DetectLineEnds(bytes, length);
  // The pane ends its paragraphs with CR: CR LF and a lone LF become one CR, also when a
  // CR LF is split between blocks.
  std::string block;
  block.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = bytes[i];
    // The CR before it has already ended the line. The flag is a member, so this works across
    // blocks too.
    if (c == kLF && lastWasCR_) {
      lastWasCR_ = false;
      continue;
    }
    // The flag follows the byte read, not the CR written for an LF, so LF LF still gives two line
    // ends.
    lastWasCR_ = c == kCR;
    block.push_back(static_cast<char>(c == kLF ? kCR : c));
  }
  if (lineEnds_ == TextLineEnds::kMac || lineEnds_ == TextLineEnds::kCrLf) {
    // Mode 5 takes what it cannot convert as it is.
    held_ += ConvertBinText(block, SourceCodePage(lineEnds_), KLCurrentCodePage());
  } else {
    held_ += block;
  }
  // The first block moves at once; after a move at tick 100 the next waits until tick 161.
  if (!moved_ || hooks_->Ticks() - lastMove_ >= kTextMoveTicks) MoveHeldText();
  return kNoErr;
}

void CTextDocWindow::MoveHeldText() {
  // The interval starts here even when there is nothing to move.
  moved_ = true;
  lastMove_ = hooks_->Ticks();
  if (held_.empty() || pane_ == nullptr) return;
  (void)pane_->InsertTextAtEnd(reinterpret_cast<const uint8_t*>(held_.data()), static_cast<int32_t>(held_.size()),
                               nullptr, true, 0);
  // The pane was given a pointer into held_, so it is emptied only after the insertion.
  held_.clear();
  ++moves;
}

// Moves the rest without waiting for the interval; no later block would bring it to the pane.
void CTextDocWindow::DataComplete() { MoveHeldText(); }

// ---- Text tables. ----

KLErr CDocListSource::Parse(const uint8_t* bytes, size_t length) {
  std::vector<std::vector<std::string>> lines;
  // There is always at least one field, so back() is valid. The flag any tells an unfinished last
  // line from the nothing that follows a final line end.
  std::vector<std::string> fields(1);
  bool any = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < length && bytes[i + 1] == kLF) ++i;
      lines.push_back(std::move(fields));
      // A moved-from vector has no known content, so it is set back to one empty field.
      fields.assign(1, std::string());
      any = false;
    } else if (c == '\t') {
      fields.emplace_back();
      any = true;
    } else {
      fields.back().push_back(c);
      any = true;
    }
  }
  if (any) lines.push_back(std::move(fields));
  if (lines.empty()) return KLErr(kErrNoTable);
  // The members change only here, so a table without lines leaves the former one in place.
  titles_ = std::move(lines.front());
  rows_.assign(std::make_move_iterator(lines.begin() + 1), std::make_move_iterator(lines.end()));
  return kNoErr;
}

void CDocListSource::GetColumnTitle(int32_t column, unsigned char* text, int32_t max) {
  if (column < 0 || column >= GetColumnCount() || max <= 0) return;
  const std::string& title = titles_[static_cast<size_t>(column)];
  // The length byte comes on top of max, so text needs room for max + 1 bytes.
  const size_t n = std::min<size_t>({title.size(), static_cast<size_t>(max), 255});
  text[0] = static_cast<unsigned char>(n);
  std::memcpy(text + 1, title.data(), n);
}

KLErr CDocListSource::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  if (row < 0 || row >= GetRowCount() || column < 0 || column >= GetColumnCount()) return KLErr(kErrNoTable);
  const std::vector<std::string>& fields = rows_[static_cast<size_t>(row)];
  const std::string empty;
  const std::string& field = static_cast<size_t>(column) < fields.size() ? fields[static_cast<size_t>(column)] : empty;
  // The length comes in as the room in the cell's text and goes out as the bytes used.
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(field.size()), cell->length);
  if (cell->text != nullptr && n > 0) std::memcpy(cell->text, field.data(), static_cast<size_t>(n));
  cell->length = n;
  cell->kind = kCellText;
  return kNoErr;
}

KLErr CListDocWindow::OpenContent(const unsigned char* name) { return OpenWindow(0, name, pane_ != nullptr); }

void CListDocWindow::DataComplete() {
  const std::vector<uint8_t>& table = part(0);
  if (pane_ == nullptr || source_.Parse(table.data(), table.size()) != kNoErr) return;
  // The pane keeps a pointer to a member of this window, so it must not use its source after the
  // window is gone.
  pane_->dataSource = &source_;
  std::vector<CSatPane::ColumnSpec> specs;
  for (int32_t c = 0; c < source_.GetColumnCount(); ++c) specs.push_back({c, kDocListColumnWidth, 0, 0, 0, 0});
  if (pane_->SetColumns(specs.data(), static_cast<int32_t>(specs.size())) != kNoErr) return;
  pane_->SetRowCountAndRedraw(source_.GetRowCount());
}
