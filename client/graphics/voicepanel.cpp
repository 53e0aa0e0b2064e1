// The voice player's control panel: its drawing, its knobs and meters, and the mouse on it.
// Everything is drawn QuickDraw-fashion in the panel's own coordinates: a current colour by
// index, a pen position, lines that include their end point, rectangles framed or painted,
// strings drawn on their baseline at the pen.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/graphics/colouricon.h"
#include "client/graphics/voiceplayer.h"
#include "platform/win32/user.h"
#include "platform/win32/user_input.h"
#include "runtime/klres.h"
#include "runtime/klsys.h"

namespace {

// COLORREF holds blue, green, red from the high byte down, so entry 2 is red, 4 is blue and 5 is
// yellow.
constexpr COLORREF kColours[7] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xC0C0C0};
constexpr COLORREF kBackground = 0xC0C0C0;
// How long the meter's peak stays lit: one second in sixtieths.
constexpr int32_t kPeakHoldTicks = 60;
constexpr int32_t kKnobWidth = 12;   // the position knob
constexpr int32_t kKnobHeight = 12;  // the volume knob
constexpr int32_t kMarkerOffset = 6; // the marker stands over the knob's centre
constexpr uint32_t kTypeColourIcon = 0x6369636E;  // 'cicn'
// Segments count from 1 at the bottom: 1 to 17 are green, 18 to 21 yellow, 22 and up red.
constexpr int32_t kFirstYellowSegment = 18;
constexpr int32_t kFirstRedSegment = 22;

// Right and bottom edges are outside, as in GDI, so rectangles that touch do not both claim a
// point.
bool Inside(const RECT& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

void Shift(RECT* r, int32_t d) {
  r->left += d;
  r->right += d;
}

}  // namespace

// Writes a length byte followed by the characters, with no terminator; the buffer needs 16 bytes.
// 3725 ticks give 1 minute, 2 seconds and 5 sixtieths, "01:02:05". Minutes are not carried into
// hours and simply grow wider.
void FormatVoiceTime(int32_t ticks, unsigned char* text, bool withSixtieths) {
  const long minutes = ticks / 3600;
  const long seconds = (ticks - minutes * 3600) / 60;
  char out[32];
  int n = withSixtieths ? std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld", minutes, seconds,
                                        static_cast<long>(ticks) - minutes * 3600 - seconds * 60)
                        : std::snprintf(out, sizeof out, "%02ld:%02ld", minutes, seconds);
  // snprintf returns the length it wanted, or a negative number on failure; the clamp keeps the
  // copy inside the caller's 16 bytes.
  n = std::clamp(n, 0, 15);
  text[0] = static_cast<unsigned char>(n);
  std::memcpy(text + 1, out, static_cast<size_t>(n));
}

// ---- Drawing primitives ----

void CVoicePlayer::Colour(int32_t index) {
  // As an unsigned number a negative index is out of range too, and falls back to black.
  const auto i = static_cast<uint32_t>(index);
  colour_ = i < 7 ? kColours[i] : kColours[0];
  if (dc == nullptr) return;
  // Pens are selected for the first four colours. Painted rectangles make a brush from colour_ and
  // work with every index, but a line in a later colour would keep the pen selected before.
  if (i < 4) SelectObject(dc, pens_[i]);
  SetTextColor(dc, colour_);
}

void CVoicePlayer::LineTo(int32_t x, int32_t y) {
  if (dc != nullptr) {
    // GDI draws nothing for a line of no length, while here the end point counts, so the single
    // pixel is set directly. DrawOverview relies on this for silent columns.
    if (x == penX_ && y == penY_) {
      SetPixel(dc, x, y, colour_);
    } else {
      // One pixel further along each axis that changed: the end point is drawn too.
      const int32_t ex = x + (x > penX_ ? 1 : x < penX_ ? -1 : 0);
      const int32_t ey = y + (y > penY_ ? 1 : y < penY_ ? -1 : 0);
      MoveToEx(dc, penX_, penY_, nullptr);
      ::LineTo(dc, ex, ey);
    }
  }
  // The pen moves even without a context, so following relative drawing keeps its place.
  MoveTo(x, y);
}

void CVoicePlayer::FrameRectangle(const RECT& rect) {
  if (dc == nullptr || rect.right <= rect.left || rect.bottom <= rect.top) return;
  // The lines include their end points, so they run to the last pixel inside the rectangle.
  const int32_t r = rect.right - 1, b = rect.bottom - 1;
  MoveTo(rect.left, rect.top);
  LineTo(r, rect.top);
  LineTo(r, b);
  LineTo(rect.left, b);
  LineTo(rect.left, rect.top);
}

void CVoicePlayer::PaintRectangle(const RECT& rect) {
  if (dc == nullptr || rect.right <= rect.left || rect.bottom <= rect.top) return;
  HBRUSH brush = CreateSolidBrush(colour_);
  ::FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

int32_t CVoicePlayer::StringWidth(const unsigned char* text) {
  SIZE size{};
  // The first byte is the length. Without a context the width is 0, and right-aligned text then
  // starts at its right edge.
  if (dc == nullptr || !GetTextExtentPoint32A(dc, reinterpret_cast<const char*>(text + 1), text[0], &size)) return 0;
  return size.cx;
}

void CVoicePlayer::DrawString(const unsigned char* text) {
  if (dc == nullptr) return;
  // At the pen, on the baseline, whatever alignment the owner's context had.
  const UINT align = SetTextAlign(dc, TA_BASELINE);
  TextOutA(dc, penX_, penY_, reinterpret_cast<const char*>(text + 1), text[0]);
  SetTextAlign(dc, align);
  // Moves the pen behind the text, so a second string continues the first.
  penX_ += StringWidth(text);
}

void CVoicePlayer::FillRect(const RECT& rect) {
  if (dc == nullptr) return;
  HBRUSH brush = CreateSolidBrush(kBackground);
  if (brush != nullptr) {
    ::FillRect(dc, &rect, brush);
    DeleteObject(brush);
    return;
  }
  // Without a brush, an opaque text call with no characters still fills the rectangle, in the
  // context's own background colour.
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rect, "", 0, nullptr);
}

// ---- Pictures ----

bool CVoicePlayer::PictureShown(int32_t index) const {
  // Hidden pictures are neither drawn nor hit, since DrawButton and HitTestPanel both ask here.
  if ((index == kVoiceRecord || index == kVoiceStopRecording) && !recordAllowed) return false;
  if ((index == kVoiceOpen || index == kVoiceSave) && !fileButtons) return false;
  return index >= 0 && index <= kVoiceVolumeKnob;
}

const RECT& CVoicePlayer::PictureRect(int32_t index) const {
  if (index == kVoicePositionKnob) return positionKnob;
  if (index == kVoiceVolumeKnob) return volumeKnob;
  // The two knobs move and have their own rectangles; other indices are held to 0 to 5 so that a
  // stray one cannot read beside the buttons.
  return layout.buttons[std::clamp(index, 0, 5)];
}

void CVoicePlayer::DrawButton(int32_t index, int32_t pressed) {
  if (dc == nullptr || !PictureShown(index)) return;
  // A missing picture leaves its place as it was.
  const KLHandle icon = KLGetResource(kTypeColourIcon, VoicePictureId(index, pressed ? 1 : 0));
  if (icon == 0) return;
  (void)PlotColourIcon(PictureRect(index), icon, dc, 0);
}

void CVoicePlayer::DrawButtonState(int32_t index, int32_t pressed) {
  BeginDraw();
  DrawButton(index, pressed);
  EndDraw();
}

// ---- The whole panel ----

void CVoicePlayer::DrawPanel() {
  BeginDraw();
  FillRect(layout.panel);
  Colour(kVoiceBlack);
  PaintRectangle(layout.levelArea);
  FrameRectangle(layout.levelFrame);
  FrameRectangle(layout.overviewFrame);
  unsigned char zero[16];
  FormatVoiceTime(0, zero, false);
  MoveTo(layout.startTime.left, layout.startTime.bottom);
  DrawString(zero);
  DrawTotalTime();
  DrawGroove(kVoicePositionKnob, layout.positionGroove);
  DrawButton(kVoicePositionKnob, 0);
  DrawOverview(-1);
  DrawGroove(kVoiceVolumeKnob, layout.volumeGroove);
  DrawButton(kVoiceVolumeKnob, 0);
  DrawButton(playing ? kVoiceStop : kVoicePlay, 0);
  DrawButton(recording ? kVoiceStopRecording : kVoiceRecord, 0);
  DrawButton(kVoiceOpen, 0);
  DrawButton(kVoiceSave, 0);
  DrawButton(kVoicePositionKnob, 0);
  // The meter shows what it showed.
  const int32_t lit = litSegments;
  for (int32_t i = 1; i <= lit; ++i)
    PaintSegment(i, i < kFirstYellowSegment ? kVoiceGreen : i < kFirstRedSegment ? kVoiceYellow : kVoiceRed);
  // A held peak stands above the lit column and needs its own segment.
  if (peakSegment > lit)
    PaintSegment(peakSegment, peakSegment < kFirstYellowSegment ? kVoiceGreen : peakSegment < kFirstRedSegment ? kVoiceYellow : kVoiceRed);
  EndDraw();
}

// The groove of a knob where it lies inside `part`: black, with its white lower (position) or
// right (volume) edge.
void CVoicePlayer::DrawGroove(int32_t knob, const RECT& part) {
  const RECT& groove = knob == kVoicePositionKnob ? layout.positionGroove : layout.volumeGroove;
  RECT black{};
  if (!IntersectRect(&black, &groove, &part)) return;
  Colour(kVoiceBlack);
  PaintRectangle(black);
  Colour(kVoiceWhite);
  if (knob == kVoicePositionKnob) {
    // The white edge lies one pixel outside the groove, so it is drawn when the part reaches past
    // it. MoveKnob widens its parts for this reason.
    if (part.bottom > groove.bottom) {
      MoveTo(black.left, groove.bottom);
      LineTo(black.right - 1, groove.bottom);
    }
    if (part.right > groove.right) {
      MoveTo(groove.right, groove.top);
      LineTo(groove.right, groove.bottom);
    }
  } else if (part.right > groove.right) {
    MoveTo(groove.right, black.top);
    LineTo(groove.right, black.bottom - 1);
  }
  Colour(kVoiceBlack);
}

// ---- The overview ----

void CVoicePlayer::DrawOverview(int32_t column) {
  const RECT& o = layout.overview;
  const int32_t centre = (o.bottom - o.top) / 2 + 6;
  const auto bar = [&](int32_t c) {
    // Stretches the slots over the track width; the max keeps a width of 0 from being divided by.
    const int32_t slot = c * kVoiceOverviewSlots / std::max(1, trackWidth);
    if (slot < 0 || slot >= kVoiceOverviewSlots) return;
    const int32_t v = overview[slot];
    Colour(kVoiceGreen);
    // The bar is spread about the centre line: the largest value, 127, runs from 15 pixels above
    // it to 16 below. A value of 0 sets just the centre pixel, which mends the green line where
    // the marker stood.
    MoveTo(o.left + c, centre - v / 8);
    LineTo(o.left + c, centre - v / 8 + v / 4);
  };
  BeginDraw();
  if (column >= 0) {
    if (column < kVoiceOverviewSlots) bar(column);
    EndDraw();
    return;
  }
  PaintOverviewGround();
  if (trackWidth >= 1) {
    for (int32_t c = 0; c < trackWidth; ++c)
      if (overview[c * kVoiceOverviewSlots / trackWidth] != 0) bar(c);
  }
  MoveMarker(positionKnob.left, positionKnob.left);
  EndDraw();
}

// Redraws the column of the slot filled last, which is one less than the count.
void CVoicePlayer::DrawOverviewSlot(int32_t slotCount) { DrawOverview(trackWidth * (slotCount - 1) / kVoiceOverviewSlots); }

void CVoicePlayer::PaintOverviewGround() {
  const RECT& o = layout.overview;
  const int32_t centre = (o.bottom - o.top) / 2 + 6;
  Colour(kVoiceBlack);
  PaintRectangle(o);
  Colour(kVoiceGreen);
  MoveTo(o.left, centre);
  LineTo(o.right - 1, centre);
}

void CVoicePlayer::ClearOverview() {
  // Empties the stored peaks as well as the picture, so a later DrawPanel does not bring the old
  // bars back.
  std::memset(overview, 0, sizeof overview);
  BeginDraw();
  PaintOverviewGround();
  EndDraw();
}

void CVoicePlayer::AddOverviewSample(int32_t peak) {
  if (!slotSizeKnown) {
    const int32_t bits = std::max<int32_t>(1, format.bitsPerSample);
    // Spreads the sound over the slots. For 16 bits and a total of 1024000 this gives 1000 - 1 =
    // 999. A total below 1024 gives -1, and then each call fills a slot.
    samplesPerSlot = static_cast<int32_t>(total / static_cast<size_t>(std::max(1, 16384 / bits))) - 1;
    slotSizeKnown = true;
  }
  // Lets samplesPerSlot calls pass and uses the next one, so 999 means one slot for every 1000
  // calls.
  if (slotSamples < samplesPerSlot) {
    ++slotSamples;
    return;
  }
  if (slotIndex < kVoiceOverviewSlots - 1) {
    const int32_t magnitude = peak < 0 ? -peak : peak;
    // Brings a 16-bit peak to 0 to 127; the limit matters for 32768, which would give 128.
    overview[slotIndex] = static_cast<uint8_t>(std::min(127, magnitude / 256));
    ++slotIndex;
    if (!recording) DrawOverviewSlot(slotIndex);
  } else if (recording) {
    // A long recording starts the overview again from the left.
    slotIndex = 0;
    // One slot for every 64 calls from here on.
    samplesPerSlot = 63;
    drawnSlots = 0;
  }
  slotSamples = 0;
  slotPeak = 0;
}

void CVoicePlayer::MoveMarker(int32_t oldLeft, int32_t newLeft) {
  BeginDraw();
  DrawPositionTime(1);
  const RECT& o = layout.overview;
  // The old marker is wiped with black, which also cuts its column's bar, so that column is drawn
  // again before the new marker goes in. Drawing the white line first would lose it when both
  // places are the same.
  Colour(kVoiceBlack);
  MoveTo(oldLeft + kMarkerOffset, o.top);
  LineTo(oldLeft + kMarkerOffset, o.bottom - 1);
  DrawOverview(oldLeft - layout.positionHome.left);
  Colour(kVoiceWhite);
  MoveTo(newLeft + kMarkerOffset, o.top);
  LineTo(newLeft + kMarkerOffset, o.bottom - 1);
  Colour(kVoiceBlack);
  const int32_t slot = (newLeft - layout.positionHome.left) * kVoiceOverviewSlots / std::max(1, trackWidth);
  // The slot value doubles to at most 254, matching the 0 to 255 scale of ShowLevel. Outside the
  // overview the meter gets 0.
  ShowLevel(slot >= 0 && slot < kVoiceOverviewSlots ? 2 * overview[slot] : 0);
  EndDraw();
}

// ---- Knobs ----

void CVoicePlayer::MoveKnob(int32_t knob, int32_t position, int32_t pressed) {
  RECT old{};
  RECT now{};
  BeginDraw();
  if (knob == kVoicePositionKnob) {
    // Nothing to draw, but the opened drawing still has to be closed, as on every way out.
    if (position == positionKnob.left) {
      EndDraw();
      return;
    }
    old = positionKnob;
    now = positionKnob;
    now.left = position;
    now.right = position + kKnobWidth;
    if (now.right > layout.positionGroove.right) {
      now.right = layout.positionGroove.right;
      now.left = now.right - kKnobWidth;
    }
    if (now.left < layout.positionHome.left) {
      now.left = layout.positionHome.left;
      now.right = layout.positionHome.right;
    }
    // Stored before MoveMarker runs, so anything drawn from there sees the new place.
    positionKnob = now;
    MoveMarker(old.left, now.left);
  } else if (knob == kVoiceVolumeKnob) {
    if (position == volumeKnob.bottom) {
      EndDraw();
      return;
    }
    old = volumeKnob;
    now = volumeKnob;
    now.bottom = position;
    now.top = position - kKnobHeight;
    if (now.bottom > layout.volumeGroove.bottom) {
      now.top = layout.volumeHome.top;
      now.bottom = layout.volumeHome.bottom;
    } else if (now.top < layout.volumeGroove.top) {
      now.top = layout.volumeGroove.top;
      now.bottom = now.top + kKnobHeight;
    }
    volumeKnob = now;
  } else {
    EndDraw();
    return;
  }
  // What the new place does not cover of the old: the background and the groove again.
  RECT uncovered[2] = {};
  if (knob == kVoicePositionKnob) {
    // Moving from 20..32 to 25..37 uncovers 20..25; the second part becomes 37..32, which is empty
    // and skipped. A jump to 50..62 uncovers all of 20..32 in the first part.
    uncovered[0] = RECT{old.left, old.top, std::min(old.right, now.left), old.bottom};
    uncovered[1] = RECT{std::max(old.left, now.right), old.top, old.right, old.bottom};
  } else {
    uncovered[0] = RECT{old.left, old.top, old.right, std::min(old.bottom, now.top)};
    uncovered[1] = RECT{old.left, std::max(old.top, now.bottom), old.right, old.bottom};
  }
  for (const RECT& part : uncovered) {
    if (part.right <= part.left || part.bottom <= part.top) continue;
    FillRect(part);
    RECT wider = part;
    // One pixel more takes in the groove's white edge: below for the position knob, to the right
    // for the volume knob.
    InflateRect(&wider, 0, 1);
    if (knob == kVoiceVolumeKnob) wider = RECT{part.left, part.top, part.right + 1, part.bottom};
    DrawGroove(knob, wider);
  }
  // Last, so that the knob lies over the restored groove.
  DrawButton(knob, pressed);
  EndDraw();
}

// ---- The level meter ----

void CVoicePlayer::PaintSegment(int32_t segment, int32_t colour) {
  const RECT& a = layout.levelArea;
  Colour(colour);
  // Segments sit 4 pixels apart and are 3 high. Segment 1 covers the lowest three rows, segment 2
  // starts after a one-pixel gap.
  PaintRectangle(RECT{a.left, a.bottom - 4 * segment + 1, a.right, a.bottom - 4 * segment + 4});
}

// Raises the column at once but lets it sink slowly while playing, and holds the highest segment
// for a while. What is on the screen is known from litSegments and peakSegment, so only
// differences are painted.
void CVoicePlayer::ShowLevel(int32_t value) {
  const int32_t levelNow = std::min(std::max(value, 0), 255) * kVoiceLevelSegments / 255;
  const uint32_t now = KLTickCount();
  BeginDraw();
  // An equal level renews the hold as well.
  if (levelNow >= peakSegment) {
    peakSegment = levelNow;
    peakUntil = now + kPeakHoldTicks;
  } else if (peakSegment > 0 && static_cast<int32_t>(now - peakUntil) >= 0) {
    if (peakSegment >= litSegments) {
      PaintSegment(peakSegment, kVoiceBlack);
      if (peakSegment > 1) PaintSegment(peakSegment - 1, kVoiceBlack);
    }
    peakSegment = 0;
  }
  if (levelNow > litSegments) {
    for (int32_t i = 1; i <= levelNow; ++i)
      PaintSegment(i, i < kFirstYellowSegment ? kVoiceGreen : i < kFirstRedSegment ? kVoiceYellow : kVoiceRed);
    litSegments = levelNow;
  } else if (levelNow < litSegments) {
    // Once playback has stopped no further calls can be counted on to let the column sink, so it
    // is cleared in one go.
    if (levelNow == 0 && !playing) {
      Colour(kVoiceBlack);
      PaintRectangle(layout.levelArea);
      litSegments = 0;
    } else {
      // One segment a call; a held peak's segment stays lit.
      if (peakSegment > 0 && litSegments == peakSegment) --litSegments;
      if (litSegments > 0) {
        // With 10 segments lit, a held peak at 10 and a lower level, segment 10 is passed over, 9
        // goes dark and 8 remain counted.
        PaintSegment(litSegments, kVoiceBlack);
        --litSegments;
      }
    }
  }
  Colour(kVoiceBlack);
  EndDraw();
}

// ---- Times ----

void CVoicePlayer::DrawTotalTime() {
  BeginDraw();
  FillRect(layout.totalTime);
  Colour(kVoiceBlack);
  // Whole stored bytes a tick: 1470 for 16-bit mono at 44100, so a total of 441000 is 300 ticks,
  // "00:05". Without a codec the time shown is zero.
  const int32_t perTick = codec != nullptr ? codec->bytesPerTick1000 / 1000 : 0;
  const int32_t ticks = perTick > 0 ? static_cast<int32_t>(total / static_cast<size_t>(perTick)) : 0;
  unsigned char text[16];
  FormatVoiceTime(ticks, text, false);
  MoveTo(layout.totalTime.right - StringWidth(text), layout.totalTime.bottom);
  DrawString(text);
  EndDraw();
}

// A nonzero flag shows the playing position in black; 0 shows the time since recording began, in
// red.
void CVoicePlayer::DrawPositionTime(int32_t positionFlag) {
  BeginDraw();
  if (dc == nullptr) {
    EndDraw();
    return;
  }
  int32_t ticks = 0;
  if (positionFlag) {
    const int32_t perTick = codec != nullptr ? codec->bytesPerTick1000 / 1000 : 0;
    ticks = perTick > 0 ? static_cast<int32_t>(playPosition / static_cast<size_t>(perTick)) : 0;
  } else {
    // Unsigned subtraction gives the right span even if the counter wrapped during the recording.
    ticks = static_cast<int32_t>(KLTickCount() - recordStartTick);
  }
  unsigned char text[16];
  FormatVoiceTime(ticks, text, true);
  const RECT& t = layout.positionTime;
  const int32_t width = StringWidth(text);
  const RECT area{t.right - width, t.top, t.right, t.bottom};
  const int32_t colour = positionFlag ? kVoiceBlack : kVoiceRed;
  // Off-screen, so that the digits do not flicker; drawn directly when no bitmap can be had.
  HDC screen = dc;
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = memory != nullptr ? CreateCompatibleBitmap(screen, std::max(1, width), t.bottom - t.top) : nullptr;
  if (bitmap != nullptr) {
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    // A new memory context has the system font; the text was measured in the screen's font and
    // must be drawn in it.
    HGDIOBJ oldFont = SelectObject(memory, GetCurrentObject(screen, OBJ_FONT));
    // Maps the area's corner to the bitmap's origin, so the drawing below can go on using panel
    // coordinates.
    SetWindowOrgEx(memory, area.left, area.top, nullptr);
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    ::FillRect(memory, &area, white);
    SetTextAlign(memory, TA_BASELINE);
    SetBkMode(memory, TRANSPARENT);
    // The primitives draw on dc, so swapping it sends them to the bitmap. It must be put back
    // before the method goes on, or later drawing would go to a deleted context.
    dc = memory;
    FillRect(area);
    Colour(colour);
    MoveTo(t.right - width, t.bottom);
    DrawString(text);
    dc = screen;
    BitBlt(screen, area.left + 1, area.top + 1, width, t.bottom - t.top, memory, area.left, area.top, SRCCOPY);
    // A bitmap cannot be deleted while it is selected, so the old objects go back in first.
    SelectObject(memory, oldFont);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
  } else {
    FillRect(area);
    Colour(colour);
    MoveTo(t.right - width, t.bottom);
    DrawString(text);
  }
  // Also reached when the context was made but the bitmap was not.
  if (memory != nullptr) DeleteDC(memory);
  Colour(kVoiceBlack);
  EndDraw();
}

// ---- Widening ----

void CVoicePlayer::WidenPanel(int32_t width) {
  // An unsuitable width is ignored and the layout stays as it is. More columns than slots would
  // have nothing of their own to show.
  if (width < 128 || width > kVoiceOverviewSlots) return;
  // Sent home while the old track width still holds, since a knob's distance from home stands for
  // a different position once the width changes.
  SetPositionFromKnob(layout.positionHome.left);
  // Relative to the current width, so repeated calls do not add up, and a negative value narrows
  // the panel. The first group of rectangles is stretched, the second moves along with the right
  // edge, and the position time moves by half.
  const int32_t d = width - trackWidth;
  for (RECT* r : {&layout.panel, &layout.overviewFrame, &layout.overview, &layout.positionTrack, &layout.positionGroove})
    r->right += d;
  for (RECT* r : {&layout.volumeTrack, &layout.volumeGroove, &layout.volumeHome, &volumeKnob, &layout.levelFrame,
                  &layout.levelArea, &layout.totalTime, &layout.buttons[kVoiceOpen], &layout.buttons[kVoiceSave]})
    Shift(r, d);
  Shift(&layout.positionTime, d / 2);
  trackWidth = width;
}

// ---- The mouse ----

POINT CVoicePlayer::GetMouse() {
  POINT p{};
  (void)GetCursorPos(&p);
  if (window != nullptr) (void)ScreenToClient(window, &p);
  return p;
}

namespace {

// GetAsyncKeyState reports the physical buttons, so the user's swapped setting has to be applied
// by hand.
int PrimaryButton() { return GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON; }

bool PrimaryDown() { return (GetAsyncKeyState(PrimaryButton()) & 0x8000) != 0; }

}  // namespace

// Holds the thread until the button is released and returns 1 if that happened inside. The picture
// is then left pressed, and the caller draws it released when its action is done.
int32_t CVoicePlayer::TrackButton(int32_t button) {
  if (!PrimaryDown()) return 0;
  bool inside = false;
  bool shown = false;
  for (;;) {
    // Read before the mouse position, so the last pass still judges the place at or after the
    // release.
    const bool down = PrimaryDown();
    const POINT p = GetMouse();
    inside = Inside(layout.buttons[std::clamp(button, 0, 5)], p.x, p.y);
    if (inside != shown) {
      DrawButtonState(button, inside ? 1 : 0);
      shown = inside;
    }
    if (!down) break;
    // Loading goes on during the wait, since this loop dispatches no messages that could drive it.
    if (!allLoaded) ReadMore();
    Sleep(1);
  }
  return inside ? 1 : 0;
}

void CVoicePlayer::DragKnob(int32_t knob) {
  DrawButtonState(knob, 1);
  POINT last = GetMouse();
  while (PrimaryDown()) {
    const POINT p = GetMouse();
    if (knob == kVoiceVolumeKnob) {
      if (p.y != last.y) {
        // The knob is 12 pixels high and placed by its bottom edge, so + 6 centres it on the
        // mouse; the position knob is placed by its left edge, hence - 6 below.
        MoveKnob(kVoiceVolumeKnob, p.y + 6, 1);
        if (recording) ApplyRecordLevel(); else ApplyVolume();
      }
    } else if (HasEnoughData()) {
      dragging = 1;
      if (p.x != last.x) SetPositionFromKnob(p.x - 6, 1);
    }
    last = p;
    if (!allLoaded) ReadMore();
    // The thread's other windows stay alive: one message a pass.
    MSG msg{};
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Posted again so that the outer message loop sees the quit too.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      Sleep(1);
    }
  }
  DrawButtonState(knob, 0);
  dragging = 0;
}

// Returns 1 when the point belongs to a control, even if that control cannot act just now, and 0
// to leave the click to others. The knobs are tested before their tracks because they lie on them;
// otherwise grabbing a knob off centre would make it jump.
int32_t CVoicePlayer::PanelMouseDown(int32_t x, int32_t y) {
  if (Inside(positionKnob, x, y)) {
    if (HasEnoughData()) DragKnob(kVoicePositionKnob);
    return 1;
  }
  if (Inside(volumeKnob, x, y)) {
    DragKnob(kVoiceVolumeKnob);
    return 1;
  }
  if (Inside(layout.positionTrack, x, y) || Inside(layout.overviewFrame, x, y)) {
    if (HasEnoughData()) {
      // A click beside the knob brings it under the mouse, and the drag carries on from there.
      SetPositionFromKnob(x - 6);
      DragKnob(kVoicePositionKnob);
    }
    return 1;
  }
  if (Inside(layout.volumeTrack, x, y)) {
    MoveKnob(kVoiceVolumeKnob, y + 6, 1);
    ApplyVolume();
    DragKnob(kVoiceVolumeKnob);
    return 1;
  }
  if (fileButtons && Inside(layout.buttons[kVoiceOpen], x, y)) {
    // Playback blocks opening a file, but the click still counts as handled.
    if (!playing && TrackButton(kVoiceOpen)) {
      OpenFile();
      DrawButtonState(kVoiceOpen, 0);
    }
    return 1;
  }
  if (fileButtons && Inside(layout.buttons[kVoiceSave], x, y)) {
    if (!playing && !recording && HasEnoughData() && TrackButton(kVoiceSave)) {
      Save();
      DrawButtonState(kVoiceSave, 0);
    }
    return 1;
  }
  if (Inside(layout.buttons[kVoiceRecord], x, y)) {
    if (!recordAllowed) return 1;
    // Record and stop share one rectangle; the recording state decides which of them the click
    // means.
    if (recording) {
      if (TrackButton(kVoiceStopRecording)) {
        Stop(1);
        DrawButtonState(kVoiceRecord, 0);
      }
    } else if (CanRecord() && !playing) {
      if (TrackButton(kVoiceRecord)) (void)StartRecording();
    }
    return 1;
  }
  if (Inside(layout.buttons[kVoicePlay], x, y)) {
    if (playing) {
      // A pause: the position stays where playback stopped.
      if (TrackButton(kVoiceStop)) {
        Stop(0);
        DrawButtonState(kVoicePlay, 0);
      }
    } else if (HasEnoughData() && TrackButton(kVoicePlay)) {
      (void)Play();
    }
    return 1;
  }
  return 0;
}

int32_t CVoicePlayer::HitTestPanel(int32_t x, int32_t y, RECT* rect, int32_t* area) const {
  // Knobs first, for the same reason as in PanelMouseDown, and of each button pair the picture now
  // on show.
  const int32_t order[] = {kVoicePositionKnob,
                           kVoiceVolumeKnob,
                           kVoiceOpen,
                           kVoiceSave,
                           recording ? kVoiceStopRecording : kVoiceRecord,
                           playing ? kVoiceStop : kVoicePlay};
  for (int32_t a : order) {
    if (!PictureShown(a)) continue;
    const RECT& r = PictureRect(a);
    if (!Inside(r, x, y)) continue;
    // Either result pointer may be null when the caller does not want it, and both stay untouched
    // on a miss.
    if (rect != nullptr) *rect = r;
    if (area != nullptr) *area = a;
    return 1;
  }
  return 0;
}

// ---- Following playback ----

void CVoicePlayer::FollowPlayback() {
  // A sound with no more bytes than the track has pixels is not followed; past this test the
  // divisions by total and by total / trackWidth cannot meet a zero.
  if (trackWidth <= 0 || total <= static_cast<size_t>(trackWidth)) return;
  const size_t position = playPosition;
  size_t heard = 0;
  if (position != total) {
    // playPosition runs ahead of what is heard by about lead bytes, so the knob is held back by
    // that much.
    heard = position > lead ? position - lead : 0;
    endEstimated = false;
  } else {
    if (!endEstimated) {
      // At the end the position stands still while sound is still coming out. The estimate is
      // taken once, from the last position before the end, so it has to precede the update of
      // lastSeen below.
      endEstimate = lastSeen > lead / 2 ? lastSeen - lead / 2 : 0;
      endEstimated = true;
    }
    heard = endEstimate;
  }
  const uint32_t now = KLTickCount();
  if (position == lastSeen) {
    const int32_t perTick1000 = codec != nullptr ? codec->bytesPerTick1000 : 0;
    // Between two moves of the position the elapsed ticks fill in: 3 ticks at 1470000 add 4410
    // bytes. The 64-bit product avoids an overflow after a long standstill.
    heard += static_cast<size_t>(static_cast<int64_t>(now - lastSeenTick) * perTick1000 / 1000);
  } else {
    lastSeenTick = now;
    lastSeen = position;
  }
  // The knob goes forward only, so an estimate that falls back does not make it tremble.
  if (heard > lastHeard) {
    heard = std::min(heard, total);
    // For 1000000 bytes on 256 pixels, one pixel is 3906 bytes and 500000 heard gives pixel 128.
    // Short sounds multiply first, because that rounded quotient would be too coarse. A pixel past
    // the end is caught by the clamp in MoveKnob.
    const int32_t pixel = total >= 100000 ? static_cast<int32_t>(heard / (total / static_cast<size_t>(trackWidth)))
                                          : static_cast<int32_t>(static_cast<int64_t>(trackWidth) * static_cast<int64_t>(heard) /
                                                                 static_cast<int64_t>(total));
    MoveKnob(kVoicePositionKnob, layout.positionHome.left + pixel, 0);
    lastHeard = heard;
  }
}
