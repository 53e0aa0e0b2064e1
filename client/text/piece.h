// The records a style is handed to measure or draw one piece of its run: a piece is the
// part of a run that lies on one line (or the part line layout is trying to fit).
#pragma once

#include <cstdint>

#include "client/text/stylearray.h"
#include "client/text/textbreak.h"

// MeasurePiece results: where the line stands after the piece.
enum : int32_t {
  kPieceLineEnds = 0,   // the line ends after the bytes consumed (line end, word break, tab)
  kPieceForced = 1,     // a word longer than the line was cut
  kPieceFits = 3,       // everything fitted; the line may go on
  kPieceNoFit = 4,      // nothing fitted: the line must end before the piece
};

struct MeasureRecord {
  const uint8_t* text = nullptr;  // the piece's bytes
  int32_t length = 0;             // in: the piece's length; out: the bytes consumed
  int32_t hStart = 0;             // where the piece starts on the line (tab stops count from here)
  int32_t lineLeft = 0;           // the line's content origin that tab stops are measured from
  int32_t room = 0;               // in: width left on the line; out: width used
  int32_t lineWidth = 0;          // the whole band's width (rules and own-line pictures)
  int32_t lineAscent = 0;         // the line's ascent and height so far (inline pictures)
  int32_t lineHeight = 0;
  CBodyObject* object = nullptr;  // the run's object (pictures, rules, page breaks)
  bool force = false;             // the piece must be taken even when it does not fit
  bool wrap = true;               // break at words; without it a line ends only at a CR
  int32_t zoom = 100;             // percent applied to text sizes
  // Out.
  int32_t height = 0;
  int32_t ascent = 0;
  bool ownLine = false;  // the piece needs a line of its own (rules, page breaks, block pictures)
};

struct DrawRecord {
  const uint8_t* text = nullptr;
  int32_t length = 0;
  TextRect rect{0, 0, 0, 0};  // the piece's part of the line; left is the pen
  int32_t lineLeft = 0;       // the line's content origin for tab stops
  int32_t ascent = 0;         // the line's ascent: the baseline is rect.top + ascent
  CBodyObject* object = nullptr;
  // 0 not selected, 1 inside the selection, 2 exactly the selected part of the line.
  int32_t selected = 0;
  bool justify = false;  // the piece reaches the end of a line that wraps
  bool background = false;  // the first pass: backgrounds, rules and page breaks
  bool whitePage = false;   // the pane draws on a white page: white backgrounds are skipped
  int32_t zoom = 100;
  int32_t scrollH = 0, scrollV = 0;
  // An overlay (highlights) applied to a working copy of the style; needs all three.
  StyleArray* array = nullptr;
  CStyle* overlay = nullptr;
  const StyleChange* change = nullptr;
};

// The colour pair a piece is drawn in: the style's own, or the highlight for a selected
// piece, with the foreground swapped for a window colour when the two would be too close
// to read (a sum of channel differences under 300). Colours are 0xRRGGBBAA.
void PieceColours(const CStyle* style, bool selected, uint32_t* fore, uint32_t* back);
