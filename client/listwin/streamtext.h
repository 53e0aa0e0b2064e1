// The streamed text documents: a text file shown in a styled text pane as it arrives, its
// line ends telling its code page, and a text table (tab-separated columns, one row a line)
// shown in a list pane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/lists/listsource.h"
#include "client/listwin/satpane.h"
#include "client/listwin/streamdoc.h"

class CTextPane;

// How a text file ends its lines: a CR followed by another character (Macintosh text, code
// page 10000), CR LF (code page 1252), a lone LF (no conversion).
enum class TextLineEnds : int32_t { kUndecided = 0, kMac = 1, kCrLf = 2, kLf = 3 };
// The style the first line end of the bytes shows: undecided while they hold none, or when
// they end in the CR that may start a CR LF.
TextLineEnds DetectLineEnds(const uint8_t* bytes, size_t length);

inline constexpr int32_t kTextDocPaneId = 2004;
inline constexpr int32_t kTextWindowKind = 105;
// The text is moved into the pane at most this often while it arrives.
inline constexpr uint32_t kTextMoveTicks = 61;

class CTextDocWindow : public CStreamedDocWindow {
 public:
  // The pane is the window layer's (made inside the document window).
  CTextDocWindow(CServerObjHooks* hooks, CTextPane* pane) : CStreamedDocWindow(hooks), pane_(pane) {}
  TextLineEnds lineEnds() const { return lineEnds_; }
  // The text waiting for the next move into the pane.
  const std::string& held() const { return held_; }
  int32_t moves = 0;

 protected:
  KLErr OpenContent(const unsigned char* name) override;
  // Converted by the line-end style into the held text (line ends as the pane's CR), moved to the pane's end when
  // kTextMoveTicks have passed since the last move. 4057 past part 0's size.
  KLErr AppendData(int32_t part, const uint8_t* bytes, size_t length) override;
  void DataComplete() override;

 private:
  void MoveHeldText();

  CTextPane* pane_;  // not owned
  TextLineEnds lineEnds_ = TextLineEnds::kUndecided;
  std::string held_;
  uint32_t lastMove_ = 0;
  bool moved_ = false;
  bool lastWasCR_ = false;
};

// The document list data source: a text table whose lines (CR, LF or CR LF) are rows and
// whose tab-separated fields are columns; the first line names the columns.
class CDocListSource : public CListDataSource {
 public:
  CDocListSource() : CListDataSource(0, 4) {}
  // Takes the table: 0, or 7123 when it holds no line.
  KLErr Parse(const uint8_t* bytes, size_t length);
  int32_t GetRowCount() override { return static_cast<int32_t>(rows_.size()); }
  int32_t GetColumnCount() override { return static_cast<int32_t>(titles_.size()); }
  void GetColumnTitle(int32_t column, unsigned char* text, int32_t max) override;
  // Text cells; 7123 outside the table (a short row's missing fields are empty).
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;

 private:
  std::vector<std::string> titles_;
  std::vector<std::vector<std::string>> rows_;
};

inline constexpr int32_t kDocListColumnWidth = 120;

class CListDocWindow : public CStreamedDocWindow {
 public:
  // The pane is the window layer's (made inside the document window).
  CListDocWindow(CServerObjHooks* hooks, CSatPane* pane) : CStreamedDocWindow(hooks), pane_(pane) {}
  CDocListSource* source() { return &source_; }

 protected:
  KLErr OpenContent(const unsigned char* name) override;
  void DataComplete() override;

 private:
  CSatPane* pane_;  // not owned
  CDocListSource source_;
};
