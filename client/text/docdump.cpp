/*
 * Writes a styled document out as readable text by appending to one string. Each list section goes
 * through DumpList, which prints a count and hands the elements one by one to a function for their
 * class; styles in turn print the section, revision and font they point to. Name turns a pointer
 * into what is printed in the brackets, so a run's style and object can be matched with the
 * entries of the later sections. DumpDocument returns the result for comparing, while
 * DumpToDebugger adds the lines and sends everything out piece by piece.
 */
#include "client/text/docdump.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>

#include "client/text/document.h"
#include "runtime/kldate.h"
#include "runtime/klsys.h"

namespace {

// The attribute lets the compiler check the arguments against the format, which is parameter 2,
// with the values starting at parameter 3.
void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what fitted. A 600-character
  // result is therefore cut to the 511 characters in the buffer; without the minimum the append
  // would read past its end. A negative result, an error, adds nothing.
  if (n > 0) out->append(buffer, size_t(std::min<int>(n, int(sizeof buffer) - 1)));
}

// An element's name: its address, or its place in its list. Elements outside the list
// (a part that was never interned) show -1 in index mode.
unsigned long Name(const CPropTable& list, const CEditProp* element, DumpNames names) {
  if (names == DumpNames::kAddresses) return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(element));
  // A null element shows as 0 in index mode too, and the list is not searched for it.
  if (element == nullptr) return 0;
  return static_cast<unsigned long>(list.IndexOf(element) + 1);
}

int32_t ClassOf(const CPropertyRoot* o) { return const_cast<CPropertyRoot*>(o)->GetClassID(); }

void DumpFirstBytes(const StyledDoc& doc, int32_t offset, int32_t length, std::string* out) {
  // Shows at most five bytes and stays inside the text: with offset 98 in a text of 100 bytes and
  // a length of 12, n is 2. An offset beyond the end makes the remainder negative, which the
  // maximum turns into 0.
  const int32_t n = std::max(0, std::min({length, 5, doc.TextLength() - offset}));
  if (offset >= 0 && n > 0) DumpBytes(doc.Text().data() + offset, n, out);
}

void DumpSection(const StyledDoc& doc, const CSectDef* s, DumpNames names, std::string* out) {
  if (s == nullptr) {
    out->append("  >>Null Section!\n");
    return;
  }
  Append(out, "  >>Section[%lx]: Refs:%ld\n", Name(doc.Styles().Sections(), s, names), long(s->Refs()));
}

void DumpRevision(const StyledDoc& doc, const CRevDef* r, DumpNames names, std::string* out) {
  if (r == nullptr) {
    out->append("  >>Null Revision!\n");
    return;
  }
  // Both buffers start zeroed and the results of the two calls are ignored, so a call that writes
  // nothing shows as an empty date or time.
  char date[256] = {};
  (void)KLDateStringC(r->time_, 0, date);
  unsigned char time[256] = {};
  (void)KLTimeString(r->time_, 1, time);
  Append(out, "  >>Revision[%lx]: Refs:%ld ", Name(doc.Styles().Revisions(), r, names), long(r->Refs()));
  Append(out, "Date:%s ", date);
  // The time comes as a length byte followed by the characters, without relying on a closing zero,
  // hence the explicit precision.
  Append(out, "Time:%.*s\n", int(time[0]), reinterpret_cast<const char*>(time + 1));
  if (!r->author_.empty()) Append(out, "  Author:%s ", r->author_.c_str());
  if (!r->url_.empty()) Append(out, "URL:%s ", r->url_.c_str());
  if (!r->comment_.empty()) Append(out, "Comment:%s ", r->comment_.c_str());
  // The three optional texts share one line, which is ended only if at least one of them was
  // printed.
  if (!r->author_.empty() || !r->url_.empty() || !r->comment_.empty()) out->append("\n");
}

void DumpFont(const StyledDoc& doc, const CFontDef* f, DumpNames names, std::string* out) {
  if (f == nullptr) {
    out->append("  >>Null Font!\n");
    return;
  }
  Append(out, "  >>Font[%lx]: Refs:%ld ", Name(doc.Styles().Fonts(), f, names), long(f->Refs()));
  // The name is limited to 64 characters so that a long one cannot push the line's end out of
  // Append's buffer.
  Append(out, "Idx:%d Chst:%x Dir:%d CSens:%d Name:%.64s\n", f->number_, f->charset_, f->direction_,
         f->caseSensitive_, f->name_.c_str());
}

// The names come from the class id alone, so an id outside this list is still dumped, under the
// default name, and stands out in the output.
const char* StyleClassName(int32_t id) {
  switch (id) {
    case kClassTextStyle: return "CTextStyle";
    case kClassPictureStyle: return "CPictureStyle";
    case kClassMarkerStyle: return "CMarkerStyle";
    case kClassRuleStyle: return "CRuleStyle";
    case kClassPageBreakStyle: return "CPageBreakStyle";
    default: return "CRogueStyle";
  }
}

const char* ObjectClassName(int32_t id) {
  switch (id) {
    case kClassBodyText: return "CBodyText";
    case kClassBodyPicture: return "CBodyPicture";
    case kClassBodyLink: return "CBodyLink";
    case kClassBodyLabel: return "CBodyLabel";
    case kClassBodyRule: return "CBodyRule";
    case kClassBodyQuote: return "CBodyQuote";
    case kClassBodyPageBreak: return "CBodyPageBreak";
    default: return "CWeirdBodyObject";
  }
}

// Each result carries its own line end, also for a state out of range, so callers must print it
// last on the line and add no newline.
const char* StateName(int32_t state) {
  static const char* const kNames[] = {"UnInitialized\n", "Unviewable\n", "Downloading\n", "ReadyToView\n"};
  return state >= 0 && state <= 3 ? kNames[state] : "\n";
}

void DumpStyle(const StyledDoc& doc, const CStyle* s, DumpNames names, std::string* out) {
  if (s == nullptr) {
    out->append("  >>Null Style!\n");
    return;
  }
  const int32_t id = ClassOf(s);
  Append(out, " >>Style[%lx]: Refs:%ld IsA:%s\n", Name(doc.Styles().Styles(), s, names), long(s->Refs()),
         StyleClassName(id));
  // The section and revision are printed in full under each style that uses them, as well as in
  // their own lists later; a null one gets its own line.
  DumpSection(doc, s->section_, names, out);
  DumpRevision(doc, s->revision_, names, out);
  Append(out, "  Attrs:%lx LftMrgn:%d RgtMrgn:%d Spc:%d LftInd:%d RghtInd:%d FrstInd:%d\n",
         static_cast<unsigned long>(s->attrs_), s->leftMargin_, s->rightMargin_, s->spacing_, s->leftIndent_,
         s->rightIndent_, s->firstIndent_);
  static const char* const kJust[] = {"  Just:right ", "  Just:left ", "  Just:centre ", "  Just:full "};
  // Justification starts at -1, so the table is indexed one higher: -1 picks right, 0 left and 2
  // full. Any other value takes the fallback instead of reading outside the table.
  out->append(s->justification_ >= -1 && s->justification_ <= 2 ? kJust[s->justification_ + 1] : "  Just:dandy ");
  Append(out, "Tabs:%d@", s->TabCount());
  for (int16_t t : s->tabs_) Append(out, "%d,", t);
  out->append("\n");
  uint8_t fg[4], bg[4];
  s->GetForeColour(fg);
  s->GetBackColour(bg);
  Append(out, "  FG r:%x g:%x b:%x a:%x, BG r:%x g:%x b:%x a:%x\n", fg[0], fg[1], fg[2], fg[3], bg[0], bg[1], bg[2],
         bg[3]);
  // The casts below rest on the exact class id, so a new style class needs its own branch before
  // its fields show up.
  if (id == kClassTextStyle) {
    const auto* t = static_cast<const CTextStyle*>(s);
    DumpFont(doc, t->font_, names, out);
    Append(out, "  Face:%x Size:%d\n", t->face_, t->size_);
  } else if (id == kClassPictureStyle) {
    const auto* p = static_cast<const CPictureStyle*>(s);
    static const char* const kAlign[] = {"  Align:Right ",        "  Align:Left ",        "  Align:Centre ",
                                         "  Align:InlineTop",     "  Align:InlineBottom ", "  Align:InlineCentre "};
    Append(out, "  Space:%d", p->space_);
    out->append(p->alignment_ <= 5 ? kAlign[p->alignment_] : "  Align:Not! ");
    out->append("\n");
  } else if (id == kClassRuleStyle) {
    const auto* r = static_cast<const CRuleStyle*>(s);
    Append(out, "  Height:%d  Width:%d\n", r->height_, r->width_);
  }
}

void DumpObject(const StyledDoc& doc, const CBodyObject* o, DumpNames names, std::string* out) {
  if (o == nullptr) {
    out->append("  >>Null Object!\n");
    return;
  }
  const int32_t id = ClassOf(o);
  Append(out, "  >>Object[%lx]: Refs:%ld TLBR:%ld,%ld,%ld,%ld IsA:%s\n", Name(doc.Styles().Objects(), o, names),
         long(o->Refs()), long(o->rect_.top), long(o->rect_.left), long(o->rect_.bottom), long(o->rect_.right),
         ObjectClassName(id));
  Append(out, "  dType:%s h:%ld w:%ld", DataTypeName(int32_t(o->dataType_)), long(o->height_), long(o->width_));
  if (!o->fileName_.empty()) {
    out->append(" File:");
    // The file name goes through DumpBytes so that control characters in it become visible; a zero
    // byte inside the name ends the output there.
    DumpBytes(reinterpret_cast<const uint8_t*>(o->fileName_.data()), int32_t(o->fileName_.size()), out);
  }
  out->append("\n");
  if (id == kClassBodyPicture) {
    const auto* p = static_cast<const CBodyPicture*>(o);
    // In index mode the image is named by its position in the document's image list, counted from
    // 1 as in DumpImages. It stays 0 when the picture's image is not in that list, and if the
    // pointer occurs twice the later position is kept.
    unsigned long image = 0;
    if (names == DumpNames::kAddresses) {
      image = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p->image_));
    } else {
      const auto& images = doc.Images();
      for (size_t i = 0; i < images.size(); ++i) image = images[i] == p->image_ ? i + 1 : image;
    }
    Append(out, "  CRC:%lx Image[%lx] ", static_cast<unsigned long>(uint32_t(p->crc_)), image);
    if (!p->comment_.empty()) Append(out, "Comment:%s ", p->comment_.c_str());
    out->append(StateName(int32_t(p->imageState_)));
  } else if (id == kClassBodyLabel) {
    // The label class inherits text_ from the link class, so the cast to the base is enough. The
    // ids are compared exactly, which keeps a label out of the link branch.
    Append(out, "  Label:%s\n", static_cast<const CBodyLink*>(o)->text_.c_str());
  } else if (id == kClassBodyLink) {
    Append(out, "  Link to:%s", static_cast<const CBodyLink*>(o)->text_.c_str());
  }
}

// T is the class the list's elements really have, since the cast is not checked, and header must
// contain exactly one %ld for the count. The function passed as each gets the same document,
// naming mode and output string as the list.
template <class T, class F>
void DumpList(const StyledDoc& doc, const CPropTable& list, const char* header, DumpNames names, F each,
              std::string* out) {
  Append(out, header, long(list.Count()));
  for (CEditProp* e = list.First(); e != nullptr; e = e->next_) each(doc, static_cast<const T*>(e), names, out);
  out->append("\n");
}

}  // namespace

void DumpBytes(const uint8_t* bytes, int32_t count, std::string* out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    // The zero byte ends only this call, so a caller that prints in slices carries on with the
    // next slice.
    if (c == 0) return;
    if (c == 9) {
      out->append("<TAB>");
    } else if (c == 12) {
      out->append("<FF>");
    } else if (c == 13) {
      out->append("<CR>");
    } else if (c < 32) {
      // Remaining control characters appear as their hexadecimal code, for example 27 as <1b>.
      // Bytes of 128 and more are copied as they are, whatever their code page.
      Append(out, "<%x>", c);
    } else {
      out->push_back(char(c));
    }
  }
}

void DumpText(const StyledDoc& doc, std::string* out) {
  Append(out, ">>There are %ld bytes of text.\n", long(doc.TextLength()));
  // The text is cut every 40 bytes without regard to its own line ends: 100 bytes give slices at
  // 0, 40 and 80, the last one 20 bytes long.
  for (int32_t at = 0; at < doc.TextLength(); at += 40) {
    DumpBytes(doc.Text().data() + at, std::min(40, doc.TextLength() - at), out);
    out->append("\n");
  }
  out->append("\n");
}

void DumpLines(const StyledDoc& doc, std::string* out) {
  const auto& lines = doc.Lines();
  // The flag values in this legend are hexadecimal, like the Fg field below, so 10 stands for bit
  // 0x10.
  Append(out, "There are %ld lines.  Flags: 1 = CR, 2 = FF, 4 = Pic, 8=HR, 10=EndPara\n", long(lines.size()));
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineRecord& l = lines[i];
    // A line's length is worked out from the offset of the next line, and for the last line from
    // the end of the text. Lines at 0 and 12 in a text of 30 bytes have lengths 12 and 18.
    const int32_t end = i + 1 < lines.size() ? lines[i + 1].Of : doc.TextLength();
    Append(out, "  >>Line[%ld] ", long(i));
    Append(out, "Of:%ld Lg: %ld As:%d Sh:%d Idx:%ld ", long(l.Of), long(end - l.Of), l.As, l.Sh, long(l.Idx));
    Append(out, "TLBR:%ld,%ld,%ld,%ld Fg: 0x%x Tx:", long(l.top), long(l.left), long(l.bottom), long(l.right), l.Fg);
    DumpFirstBytes(doc, l.Of, end - l.Of, out);
    out->append("\n");
  }
  out->append("\n");
}

void DumpRuns(const StyledDoc& doc, DumpNames names, std::string* out) {
  const StyleArray& a = doc.Styles();
  Append(out, "There are %ld runs\n", long(a.Runs().Count()));
  // The start is summed up from the lengths of the runs before, so the walk has to begin at the
  // first run and visit them in order.
  int32_t start = 0;
  for (CStyleRun* r = a.FirstRun(); r != nullptr; r = r->Next()) {
    Append(out, "  >>Run[%lx] Start:%ld Length:%ld Style:%lx Object:%lx ->", Name(a.Runs(), r, names), long(start),
           long(r->Length()), Name(a.Styles(), r->style_, names), Name(a.Objects(), r->object_, names));
    DumpFirstBytes(doc, start, r->Length(), out);
    out->append("\n");
    start += r->Length();
  }
  out->append("\n");
}

void DumpStyles(const StyledDoc& doc, DumpNames names, std::string* out) {
  DumpList<CStyle>(doc, doc.Styles().Styles(), "There are %ld styles:\n", names, DumpStyle, out);
}
void DumpSections(const StyledDoc& doc, DumpNames names, std::string* out) {
  DumpList<CSectDef>(doc, doc.Styles().Sections(), "There are %ld sections:\n", names, DumpSection, out);
}
void DumpRevisions(const StyledDoc& doc, DumpNames names, std::string* out) {
  DumpList<CRevDef>(doc, doc.Styles().Revisions(), "There are %ld revisions:\n", names, DumpRevision, out);
}
void DumpFonts(const StyledDoc& doc, DumpNames names, std::string* out) {
  DumpList<CFontDef>(doc, doc.Styles().Fonts(), "There are %ld fonts:\n", names, DumpFont, out);
}
void DumpObjects(const StyledDoc& doc, DumpNames names, std::string* out) {
  DumpList<CBodyObject>(doc, doc.Styles().Objects(), "There are %ld objects:\n", names, DumpObject, out);
}

void DumpImages(const StyledDoc& doc, DumpNames names, std::string* out) {
  Append(out, "There are %ld images:\n", long(doc.Images().size()));
  for (size_t i = 0; i < doc.Images().size(); ++i) {
    const CDocImage* image = doc.Images()[i];
    // Empty places in the image list still get an entry, so the numbers of the images after them
    // stay the same as those shown for pictures.
    if (image == nullptr) {
      out->append("  >>Null Image!\n");
      continue;
    }
    const unsigned long name = names == DumpNames::kAddresses
                                   ? static_cast<unsigned long>(reinterpret_cast<uintptr_t>(image))
                                   : static_cast<unsigned long>(i + 1);
    Append(out, "  Image[%lx]: Refs:%ld CRC:%lx ", name, long(image->Refs()),
           static_cast<unsigned long>(image->GetCRC()));
    Append(out, "%s ", image->FileName().c_str());
    int32_t w = 0, h = 0;
    image->GetSize(&w, &h);
    Append(out, "%ix%i ", w, h);
    out->append(StateName(image->GetLoadState()));
  }
  out->append("\n");
}

namespace {
// Shared by both full dumps, so the order of the sections is the same in each; changing it changes
// every dump that is compared as text.
void DumpParts(const StyledDoc& doc, DumpNames names, std::string* out) {
  DumpRuns(doc, names, out);
  DumpStyles(doc, names, out);
  DumpSections(doc, names, out);
  DumpRevisions(doc, names, out);
  DumpFonts(doc, names, out);
  DumpObjects(doc, names, out);
  DumpImages(doc, names, out);
}
}  // namespace

std::string DumpDocument(const StyledDoc& doc, DumpNames names) {
  std::string out;
  // The order matters to anyone who compares the results: the text comes first, then the parts.
  DumpText(doc, &out);
  DumpParts(doc, names, &out);
  return out;
}

void DumpToDebugger(const StyledDoc& doc) {
  std::string all;
  DumpText(doc, &all);
  DumpLines(doc, &all);
  DumpParts(doc, DumpNames::kAddresses, &all);
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    // Each piece keeps its newline, and a last piece without one runs to the end of the string.
    // For "ab", a newline and "cd" the pieces are bytes 0 to 2 and 3 to 4; since end always lies
    // beyond at, the loop finishes.
    end = end == std::string::npos ? all.size() : end + 1;
    // The text is passed as an argument and not as the format, because a percent sign in the
    // document would otherwise be read as a conversion.
    KLDebugStr("%s", all.substr(at, end - at).c_str());
    at = end;
  }
}
