/*
 * Keeps the formatting of a text as a list of runs, whose lengths follow each other from offset
 * zero, with each run pointing to a shared style and perhaps an object. Styles and the fonts,
 * sections and revisions they use are interned: an equal entry already listed takes the place of a
 * new one, so runs can be compared by pointer. Reference counts tie the lists together: runs hold
 * styles, styles hold their parts, and an entry whose count falls below one leaves its list. Range
 * edits split the runs at both ends, change what lies between, then merge equal neighbours. The
 * owner supplies the text length and hears of removed objects, new counts and restyled ranges.
 */
#include "client/text/stylearray.h"

#include <utility>

#include "runtime/klsys.h"

namespace {
// Answers -1 for null, so two absent objects count as the same class when runs are compared.
int32_t ClassOf(const CPropertyRoot* object) {
  return object != nullptr ? const_cast<CPropertyRoot*>(object)->GetClassID() : -1;
}
}  // namespace

// The owner gets its first CountsChanged from inside this constructor, so it must be able to take
// that call by then.
StyleArray::StyleArray(StyleArrayOwner* owner) : owner_(owner) { UpdateCounts(); }

// Clear calls the owner back for each object and for the counts, so an owner that was given must
// still be alive here.
StyleArray::~StyleArray() { Clear(); }

// Styles go first: their destructors must not see parts already freed, so the parts a
// listed style points to are detached (they are listed and counted, so the style never
// owned them) before the lists are emptied.
void StyleArray::Clear() {
  for (CEditProp* e = styles_.First(); e != nullptr; e = e->next_) {
    auto* style = static_cast<CStyle*>(e);
    style->section_ = nullptr;
    style->revision_ = nullptr;
    if (ClassOf(style) == kClassTextStyle) static_cast<CTextStyle*>(style)->font_ = nullptr;
  }
  // Runs lose their pointers too, because the styles and objects are deleted before the runs are.
  for (CEditProp* e = runs_.First(); e != nullptr; e = e->next_) {
    static_cast<CStyleRun*>(e)->style_ = nullptr;
    static_cast<CStyleRun*>(e)->object_ = nullptr;
  }
  styles_.DeleteAll();
  // The owner hears of each object while it still exists and can drop its own use of it.
  for (CEditProp* e = objects_.First(); e != nullptr; e = e->next_) {
    if (owner_ != nullptr) owner_->ObjectRemoved(static_cast<CBodyObject*>(e));
  }
  objects_.DeleteAll();
  runs_.DeleteAll();
  fonts_.DeleteAll();
  revisions_.DeleteAll();
  sections_.DeleteAll();
  UpdateCounts();
}

// Walks the runs adding up lengths. On a boundary, preferFollowing picks the later run: with runs
// of 5 and 3, offset 5 gives the first run and start 0 without it, the second run and start 5 with
// it. At offset 8, the end of the text, it gives null with the flag and the second run without.
// Without an owner the text counts as empty.
CStyleRun* StyleArray::FindRun(int32_t offset, bool preferFollowing, int32_t* start) const {
  const int32_t length = owner_ != nullptr ? owner_->TextLength() : 0;
  if (start != nullptr) *start = offset;
  if (offset < 0 || offset > length) return nullptr;
  // An empty text can still have a run that carries its style, so the first run is the answer
  // whatever the preference.
  if (length == 0) {
    if (start != nullptr) *start = 0;
    return FirstRun();
  }
  int32_t position = 0;
  for (CStyleRun* run = FirstRun(); run != nullptr; run = run->Next()) {
    const int32_t end = position + run->Length();
    if (offset < end || (offset == end && !preferFollowing)) {
      if (start != nullptr) *start = position;
      return run;
    }
    position = end;
  }
  if (start != nullptr) *start = offset;
  return nullptr;
}

// Null when no run is found, which includes the end of a text that is not empty when the following
// run is preferred.
CStyle* StyleArray::GetStyleAt(int32_t offset, bool preferFollowing) const {
  CStyleRun* run = FindRun(offset, preferFollowing, nullptr);
  return run != nullptr ? run->style_ : nullptr;
}

// Call this after the text has changed, since it reads the new length from the owner: a length of
// zero drops the runs altogether. A positive delta is text inserted at the offset, a negative one
// text deleted from there on.
void StyleArray::AdjustRunLength(int32_t offset, int32_t delta) {
  if (owner_ != nullptr && owner_->TextLength() == 0) {
    while (FirstRun() != nullptr) {
      CStyleRun* run = FirstRun();
      (void)RemoveRun(&run);
    }
    UpdateCounts();
    return;
  }
  bool removed = false;
  if (delta >= 0) {
    // Inserted text extends the run that ends at the offset and so takes the style of the text
    // before it; at offset 0 the first run grows.
    CStyleRun* run = FindRun(offset, false, nullptr);
    if (run != nullptr) run->SetLength(run->Length() + delta);
  } else {
    // The deletion is taken from the runs in turn. With runs of 5, 3 and 4, offset 3 and delta -7,
    // the first run loses its tail of 2, the second goes whole, and the third gives up the last 2,
    // which leaves runs of 3 and 2.
    int32_t count = -delta;
    int32_t start = 0;
    CStyleRun* run = FindRun(offset, true, &start);
    if (run != nullptr && offset > start) {
      const int32_t tail = start + run->Length() - offset;
      if (count <= tail) {
        run->SetLength(run->Length() - count);
        count = 0;
      } else {
        run->SetLength(offset - start);
        count -= tail;
      }
      run = run->Next();
    }
    while (run != nullptr && count > 0) {
      // The successor is fetched first because RemoveRun unlinks the run and clears the pointer.
      CStyleRun* next = run->Next();
      if (count < run->Length()) {
        run->SetLength(run->Length() - count);
        count = 0;
      } else {
        count -= run->Length();
        (void)RemoveRun(&run);
        removed = true;
      }
      run = next;
    }
  }
  // Neighbours become adjacent only when a run between them has gone. The search prefers the run
  // ending at the offset, so the merge starts on the near side of the gap.
  if (removed) MergeRuns(FindRun(offset, false, nullptr));
  UpdateCounts();
}

// Links the run and takes the references that RemoveRun later gives back. The run's style pointer
// may be changed to an equal style already listed, so read it from the run afterwards.
int32_t StyleArray::AddRun(CStyleRun* run, CStyleRun* after) {
  if (run == nullptr) return 0;
  if (runs_.InsertAfter(run, after) == 0) return 0;
  if (run->style_ != nullptr && AddStyle(&run->style_) != 0) run->style_->AddRef(1);
  // AddObject answers 1 only when it newly lists the object, so further runs naming the same
  // object add no reference.
  if (run->object_ != nullptr && AddObject(run->object_) != 0) run->object_->AddRef(1);
  UpdateCounts();
  return 1;
}

// Gives back the style and object, then unlinks the run and clears the caller's pointer. It does
// not refresh the counts; the callers do that when their edit is done.
int32_t StyleArray::RemoveRun(CStyleRun** run) {
  if (run == nullptr || !runs_.Contains(*run)) return 0;
  CStyleRun* r = *run;
  ReleaseStyle(r->style_);
  r->style_ = nullptr;
  // The run itself still names the object here, hence the 1. With two runs naming it, the count of
  // 2 keeps the reference; with this run alone, it is released.
  ReleaseObject(r->object_, 1);
  r->object_ = nullptr;
  (void)runs_.Remove(r);
  *run = nullptr;
  return 1;
}

// Styles are counted once for each run, unlike objects, so no search through the runs is needed.
void StyleArray::ReleaseStyle(CStyle* style) {
  if (style != nullptr && style->AddRef(-1) < 1) (void)RemoveStyle(&style);
}

// An object counts one reference however many runs name it, so a run lets go of it only
// when no other run still names it.
void StyleArray::ReleaseObject(CBodyObject* object, int32_t stillNaming) {
  if (object == nullptr) return;
  int32_t users = 0;
  for (CStyleRun* r = FirstRun(); r != nullptr; r = r->Next()) users += r->object_ == object ? 1 : 0;
  if (users <= stillNaming && object->AddRef(-1) < 1) (void)RemoveObject(&object);
}

// Joins equal neighbours from the given run to the end of the list. After a join the same run is
// compared with its new successor, so a row of equal runs collapses into one. Null does nothing.
void StyleArray::MergeRuns(CStyleRun* from) {
  CStyleRun* run = from;
  while (run != nullptr && run->Next() != nullptr) {
    CStyleRun* next = run->Next();
    // Comparing pointers is enough because AddRun has interned the styles.
    if (next->style_ == run->style_ && next->object_ == run->object_) {
      run->SetLength(run->Length() + next->Length());
      // The object stays with the run it already belongs to: detach it from the successor
      // so that removing the successor does not release it.
      next->object_ = nullptr;
      (void)RemoveRun(&next);
    } else {
      run = next;
    }
  }
}

// Points the caller at an equal element of the list, or lists the part itself. Both cases answer 1
// and leave it to the caller to take a reference, through the pointer as it stands after the call.
// A missing part answers 0.
template <class T>
int32_t StyleArray::Intern(CPropTable* list, T** part) {
  if (part == nullptr || *part == nullptr) return 0;
  for (CEditProp* e = list->First(); e != nullptr; e = e->next_) {
    T* element = static_cast<T*>(e);
    if (element->Differs(*part) == 0) {
      // The duplicate is disposed of only when nobody holds a reference to it.
      if (*part != element && (*part)->Refs() < 1) CPropertyRoot::Dispose(*part);
      *part = element;
      return 1;
    }
  }
  if (!list->Contains(*part)) (void)list->PushFront(*part);
  return 1;
}

// Unlists a part and clears the caller's pointer; the reference count must already have been
// settled by the caller.
template <class T>
int32_t StyleArray::RemovePart(CPropTable* list, T** part) {
  if (part == nullptr || !list->Contains(*part)) return 0;
  (void)list->Remove(*part);
  *part = nullptr;
  return 1;
}

// Interns a style but takes no reference to it, which is the caller's task. A style listed for the
// first time also has its section, revision and font interned, with one reference each, so parts
// are counted by listed style and not by run. RemoveStyle undoes this.
int32_t StyleArray::AddStyle(CStyle** style) {
  if (style == nullptr || *style == nullptr) return 0;
  for (CEditProp* e = styles_.First(); e != nullptr; e = e->next_) {
    auto* element = static_cast<CStyle*>(e);
    if (element == *style || element->Differs(*style) == 0) {
      if (*style != element && (*style)->Refs() < 1) CPropertyRoot::Dispose(*style);
      *style = element;
      return 1;
    }
  }
  CStyle* s = *style;
  (void)styles_.PushFront(s);
  if (AddSection(&s->section_) != 0) s->section_->AddRef(1);
  if (AddRevision(&s->revision_) != 0) s->revision_->AddRef(1);
  if (ClassOf(s) == kClassTextStyle) {
    auto* text = static_cast<CTextStyle*>(s);
    if (AddFont(&text->font_) != 0) text->font_->AddRef(1);
  }
  return 1;
}

// Unlike AddStyle, this answers 0 for an object already listed; callers use that to take a single
// reference.
int32_t StyleArray::AddObject(CBodyObject* object) {
  if (object == nullptr || objects_.Contains(object)) return 0;
  return objects_.PushFront(object);
}

// Gives back the references AddStyle took. Each part pointer is cleared even if other styles still
// use the part, so that the style is detached from its parts when it goes.
int32_t StyleArray::RemoveStyle(CStyle** style) {
  if (style == nullptr || !styles_.Contains(*style)) return 0;
  CStyle* s = *style;
  if (s->section_ != nullptr && s->section_->AddRef(-1) < 1) (void)RemoveSection(&s->section_);
  s->section_ = nullptr;
  if (s->revision_ != nullptr && s->revision_->AddRef(-1) < 1) (void)RemoveRevision(&s->revision_);
  s->revision_ = nullptr;
  if (ClassOf(s) == kClassTextStyle) {
    auto* text = static_cast<CTextStyle*>(s);
    if (text->font_ != nullptr && text->font_->AddRef(-1) < 1) (void)RemoveFont(&text->font_);
    text->font_ = nullptr;
  }
  (void)styles_.Remove(s);
  *style = nullptr;
  return 1;
}

int32_t StyleArray::RemoveObject(CBodyObject** object) {
  if (object == nullptr || !objects_.Contains(*object)) return 0;
  // The owner is told before the object leaves the list.
  if (owner_ != nullptr) owner_->ObjectRemoved(*object);
  (void)objects_.Remove(*object);
  *object = nullptr;
  return 1;
}

// Makes a run boundary at the offset and returns the run that starts there, or null at the end of
// a text that is not empty. The existing run stays in front: a run of 10 starting at 4, split at
// 7, keeps 3 and gets a tail of 7. The tail takes the style, while the object stays with the front
// part.
CStyleRun* StyleArray::SplitAt(int32_t offset) {
  int32_t start = 0;
  CStyleRun* run = FindRun(offset, true, &start);
  if (run == nullptr || offset == start) return run;
  auto* tail = new CStyleRun(start + run->Length() - offset);
  tail->style_ = run->style_;
  run->SetLength(offset - start);
  (void)AddRun(tail, run);
  return tail;
}

// Puts a single run in place of whatever covers the range. Replacing 3 to 6 in one run of 10
// leaves runs of 3, 3 and 4. A null style or a range outside the text answers 0 and changes
// nothing.
int32_t StyleArray::ReplaceRange(int32_t start, int32_t end, CStyle* style, CBodyObject* object) {
  const int32_t length = owner_ != nullptr ? owner_->TextLength() : 0;
  if (style == nullptr || start < 0 || start > end || end > length) return 0;
  // The pointer stays good through the split at the end, since a split keeps the existing run as
  // the front part.
  CStyleRun* first = SplitAt(start);
  (void)SplitAt(end);
  CStyleRun* after = nullptr;
  // No run starts at the end of the text, so the new run then goes after the last one.
  if (first != nullptr) {
    after = first->Previous();
  } else {
    for (CStyleRun* r = FirstRun(); r != nullptr; r = r->Next()) after = r;
  }
  int32_t position = start;
  for (CStyleRun* run = first; run != nullptr && position < end;) {
    CStyleRun* next = run->Next();
    position += run->Length();
    (void)RemoveRun(&run);
    run = next;
  }
  auto* run = new CStyleRun(end - start);
  run->style_ = style;
  run->object_ = object;
  (void)AddRun(run, after);
  // Starting one run before the range lets the new run join its predecessor as well as its
  // successor.
  MergeRuns(after != nullptr ? after : FirstRun());
  UpdateCounts();
  return 1;
}

// Adds a run at the end without checking the text length, so the caller must see that the lengths
// add up.
int32_t StyleArray::AppendRun(int32_t length, CStyle* style, CBodyObject* object) {
  if (style == nullptr || length < 0) return 0;
  CStyleRun* last = LastRun();
  auto* run = new CStyleRun(length);
  run->style_ = style;
  run->object_ = object;
  (void)AddRun(run, last);
  // This comparison has to follow AddRun, which may have exchanged the style for the listed equal
  // one; before that, an equal style could still have a different pointer.
  if (last != nullptr && last->style_ == run->style_ && last->object_ == run->object_) {
    last->SetLength(last->Length() + run->Length());
    // The last run keeps the object, so it is detached here to stop RemoveRun from releasing it.
    run->object_ = nullptr;
    (void)RemoveRun(&run);
    UpdateCounts();
  }
  return 1;
}

// Derives a changed style for each run in the range and moves the run's reference to it. The
// object, if any, goes to the first run whose style has the matching class; the caller's pointer
// is then null, and if it is still set, no run took it.
void StyleArray::ApplyToRange(int32_t start, int32_t end, CStyle* source, const StyleChange& change,
                              CBodyObject** object, bool redraw) {
  const int32_t length = owner_ != nullptr ? owner_->TextLength() : 0;
  if (start < 0 || start > end || end > length) return;
  CStyleRun* first = SplitAt(start);
  (void)SplitAt(end);
  CStyleRun* before = first != nullptr ? first->Previous() : nullptr;
  int32_t position = start;
  bool isFirst = true;
  for (CStyleRun* run = first; run != nullptr; run = run->Next()) {
    // A range with text in it stops at its end, even before a run of length zero there. An empty
    // range accepts only runs of length zero, as in an empty text.
    if (position + run->Length() > end || (position == end && (run->Length() != 0 || start != end))) break;
    CStyle* old = run->style_;
    CStyle* derived = old;
    // Works on a copy of the pointer because a failure clears it, and the run must then keep its
    // old style. If the change has no effect, interning can return the old style itself, and no
    // counts move.
    if (StyleArrayOperate(&derived, source, change, isFirst) != 0 && derived != old) {
      derived->AddRef(1);
      run->style_ = derived;
      ReleaseStyle(old);
    }
    isFirst = false;
    if ((change.w[0] & kChangeObject) && object != nullptr && *object != nullptr && run->style_ != nullptr &&
        ClassOf(run->style_) == (*object)->StyleKind()) {
      CBodyObject* previous = run->object_;
      run->object_ = *object;
      // The run already names the new object, so here the old one is released when no run at all
      // names it.
      ReleaseObject(previous, 0);
      // Takes the object's single reference if it was just listed or has none yet.
      if (AddObject(*object) != 0 || (*object)->Refs() == 0) (*object)->AddRef(1);
      *object = nullptr;
    }
    position += run->Length();
  }
  MergeRuns(before != nullptr ? before : FirstRun());
  UpdateCounts();
  if (redraw && owner_ != nullptr) owner_->StylesChanged(start, end);
}

// Builds a copy of a listed style, applies the change and interns the result, so the original
// stays intact for other runs that use it. The result comes back without a new reference. On
// failure the caller's pointer is cleared.
int32_t StyleArray::StyleArrayOperate(CStyle** style, CStyle* source, const StyleChange& change, bool first) {
  CStyle* created = nullptr;
  if (style != nullptr && *style != nullptr && source != nullptr && styles_.Contains(*style)) {
    // With kChangeKind the new style takes the class of the source, yet its contents are still
    // copied from the old style first.
    const int32_t kind = (change.w[0] & kChangeKind) ? ClassOf(source) : ClassOf(*style);
    created = CreateStyle(kind);
    if (created != nullptr) {
      created->CopyFrom(*style);
      ApplyChangeToStyle(created, change, source, first);
      if (AddStyle(&created) != 0) {
        *style = created;
        return 1;
      }
    }
  }
  CPropertyRoot::Dispose(created);
  KLDebugStr("Bad parameter on call to StyleArrayOperate\n");
  if (style != nullptr) *style = nullptr;
  return 0;
}

// Copies the properties selected by the change words from source to target. Of the attribute modes
// only one applies, tried in the order set, toggle, or, clear. Text, picture and rule properties
// need both styles to be of that class.
void StyleArray::ApplyChangeToStyle(CStyle* target, const StyleChange& change, CStyle* source, bool first) {
  if (target == nullptr || source == nullptr) return;
  const uint32_t w0 = change.w[0], w1 = change.w[1], w2 = change.w[2], w3 = change.w[3];
  if (w0 & kChangeAttrsSet) {
    target->SetStyleAttrs(source->attrs_);
  } else if (w0 & kChangeAttrsToggle) {
    // The first run decides the direction for the whole range. With source bit 1 and a first run
    // that has it, the toggle is 0 and the bit is cleared in each later run too, set there or not;
    // if the first run lacks it, the bit is set throughout.
    if (first) attrToggle_ = target->attrs_ ^ source->attrs_;
    target->SetStyleAttrs((attrToggle_ & source->attrs_) | (target->attrs_ & ~source->attrs_));
  } else if (w0 & kChangeAttrsOr) {
    target->SetStyleAttrs(target->attrs_ | source->attrs_);
  } else if (w0 & kChangeAttrsClear) {
    target->SetStyleAttrs(target->attrs_ & ~source->attrs_);
  }

  if (w2 & kChangeJust) target->justification_ = source->justification_;
  if (w2 & kChangeLeftMargin) target->leftMargin_ = source->leftMargin_;
  if (w2 & kChangeRightMargin) target->rightMargin_ = source->rightMargin_;
  if (w2 & kChangeTabs) target->tabs_ = source->tabs_;
  if (w2 & kChangeForeColour) target->foreColour_ = source->foreColour_;
  if (w2 & kChangeBackColour) target->backColour_ = source->backColour_;
  if (w2 & kChangeSpacing) target->SetSpacing(source->spacing_);
  if (w2 & kChangeLeftIndent) target->leftIndent_ = source->leftIndent_;
  if (w2 & kChangeRightIndent) target->rightIndent_ = source->rightIndent_;
  if (w2 & kChangeFirstIndent) target->firstIndent_ = source->firstIndent_;

  if (ClassOf(target) == kClassTextStyle && ClassOf(source) == kClassTextStyle) {
    auto* t = static_cast<CTextStyle*>(target);
    const auto* s = static_cast<const CTextStyle*>(source);
    if (w1 & kChangeFont) {
      // The target gets its own copy, so the font of the source is never handed over.
      CFontDef* font = s->font_ != nullptr ? new CFontDef(*s->font_) : nullptr;
      t->SetFont(&font);
    }
    if (w1 & kChangeFace) {
      t->SetFace(s->face_, 0xFFFF);
    } else if (w1 & kChangeFaceToggle) {
      // The face follows the same rule as the attributes: the first run fixes the result for later
      // ones.
      if (first) faceToggle_ = uint16_t(t->face_ ^ s->face_);
      t->SetFace(faceToggle_, s->face_);
    } else if (w1 & kChangeFaceSet) {
      t->SetFace(s->face_, s->face_);
    } else if (w1 & kChangeFaceClear) {
      t->SetFace(0, s->face_);
    }
    if (w1 & kChangeSizeStep) {
      // Only the sign of the source size matters: from size 10, a source of 12 asks for 11 and a
      // source of -1 asks for 9. Zero counts as a step up.
      t->SetSize(t->size_ + (s->size_ >= 0 ? 1 : -1));
    } else if (w1 & kChangeSize) {
      t->SetSize(s->size_);
    }
  }
  if (ClassOf(target) == kClassPictureStyle && ClassOf(source) == kClassPictureStyle) {
    auto* t = static_cast<CPictureStyle*>(target);
    const auto* s = static_cast<const CPictureStyle*>(source);
    if (w3 & kChangeAlign) t->alignment_ = s->alignment_;
    // A negative space in the source leaves the target's value as it is.
    if ((w3 & kChangeSpace) && s->space_ >= 0) t->space_ = s->space_;
  }
  if (ClassOf(target) == kClassRuleStyle && ClassOf(source) == kClassRuleStyle) {
    auto* t = static_cast<CRuleStyle*>(target);
    const auto* s = static_cast<const CRuleStyle*>(source);
    if (w3 & kChangeRuleHeight) t->SetHeight(s->height_);
    if (w3 & kChangeRuleWidth) t->SetWidth(s->width_);
  }
}

// The owner may be called in the middle of an edit, for instance by AddRun before ReplaceRange has
// merged, so it must not change the runs from CountsChanged.
void StyleArray::UpdateCounts() {
  counts_ = {fonts_.Count(), sections_.Count(), revisions_.Count(), styles_.Count(), objects_.Count(), runs_.Count()};
  if (owner_ != nullptr) owner_->CountsChanged(counts_);
}

// ---- The common style of a range ----

namespace {

// The uniform bits of the summary walk; 0x01 is unused.
enum : uint32_t {
  kSameRevision = 0x02,
  kSameSection = 0x04,
  kSameAttrs = 0x08,
  kSameFont = 0x10,
  kSameFace = 0x20,
  kSameSize = 0x40,
  // The ten bits from here to kSameFirstIndent must stay adjacent and in this order, as the
  // summary shifts them down together: kSameTabs, 0x400, becomes 0x08.
  kSameJust = 0x80,
  kSameLeftMargin = 0x100,
  kSameRightMargin = 0x200,
  kSameTabs = 0x400,
  kSameFore = 0x800,
  kSameBack = 0x1000,
  kSameSpacing = 0x2000,
  kSameLeftIndent = 0x4000,
  kSameRightIndent = 0x8000,
  kSameFirstIndent = 0x10000,
  kSameObjectClass = 0x20000,
  kSameObject = 0x40000,
  kTextBits = kSameFont | kSameFace | kSameSize,
};

// What differs between a run's style and object and the first run's, as uniform bits.
uint32_t Differences(const CStyle* a, const CBodyObject* aObject, const CStyle* b, const CBodyObject* bObject) {
  uint32_t d = 0;
  if (PartsDiffer(a->revision_, b->revision_)) d |= kSameRevision;
  if (PartsDiffer(a->section_, b->section_)) d |= kSameSection;
  if (a->attrs_ != b->attrs_) d |= kSameAttrs;
  if (a->justification_ != b->justification_) d |= kSameJust;
  if (a->leftMargin_ != b->leftMargin_) d |= kSameLeftMargin;
  if (a->rightMargin_ != b->rightMargin_) d |= kSameRightMargin;
  if (a->tabs_ != b->tabs_) d |= kSameTabs;
  if (a->foreColour_ != b->foreColour_) d |= kSameFore;
  if (a->backColour_ != b->backColour_) d |= kSameBack;
  if (a->spacing_ != b->spacing_) d |= kSameSpacing;
  if (a->leftIndent_ != b->leftIndent_) d |= kSameLeftIndent;
  if (a->rightIndent_ != b->rightIndent_) d |= kSameRightIndent;
  if (a->firstIndent_ != b->firstIndent_) d |= kSameFirstIndent;
  if (ClassOf(aObject) != ClassOf(bObject)) d |= kSameObjectClass;
  if (aObject != bObject) d |= kSameObject;
  // Text properties can be common only to text styles, so a single run of another class drops
  // font, face and size from the summary.
  if (ClassOf(a) != kClassTextStyle || ClassOf(b) != kClassTextStyle) return d | kTextBits;
  const auto* ta = static_cast<const CTextStyle*>(a);
  const auto* tb = static_cast<const CTextStyle*>(b);
  if (PartsDiffer(ta->font_, tb->font_)) d |= kSameFont;
  if (ta->face_ != tb->face_) d |= kSameFace;
  if (ta->size_ != tb->size_) d |= kSameSize;
  return d;
}

}  // namespace

// Fills style with the first run's properties and summary with a bit for each property uniform
// over the range. Read a field as common only if its bit is set, since most fields keep the first
// run's value even where the runs differ. Answers 0 if no styled run is found.
int32_t StyleArray::SummarizeStyles(int32_t start, int32_t end, CStyle* style, StyleChange* summary) const {
  if (style == nullptr || summary == nullptr) return 0;
  if (end < start) std::swap(start, end);
  // An empty range reports the character before it, the same style that inserted text would take.
  // At offset 0 the first run is used.
  if (start == end && start > 0) --start;
  int32_t at = 0;
  CStyleRun* run = FindRun(start, true, &at);
  const CStyle* first = nullptr;
  const CBodyObject* firstObject = nullptr;
  uint32_t same = 0;
  uint16_t face = 0;
  for (; run != nullptr; at += run->Length(), run = run->Next()) {
    // The runs the range meets; one that starts at the range's end only for an empty range.
    if (first != nullptr && at >= end) break;
    if (run->style_ == nullptr) continue;
    if (first == nullptr) {
      first = run->style_;
      firstObject = run->object_;
      // Every bit starts set, the object bits too (a summary that can never say "one
      // object" would tell its reader nothing); text bits only for a text style.
      same = ClassOf(first) == kClassTextStyle ? 0x7FFFEu : 0x7FF8Eu;
      if (ClassOf(first) == kClassTextStyle) face = static_cast<const CTextStyle*>(first)->face_;
      continue;
    }
    // Comparing with the first run alone is enough: whatever agrees with it in each run agrees
    // throughout.
    same &= ~Differences(first, firstObject, run->style_, run->object_);
    // Keeps the face bits that the text runs share: faces 3 and 1 leave 1, although kSameFace is
    // cleared.
    if (ClassOf(run->style_) == kClassTextStyle) face &= static_cast<const CTextStyle*>(run->style_)->face_;
  }
  if (first == nullptr) return 0;
  style->CopyFrom(first);
  if (ClassOf(style) == kClassTextStyle && ClassOf(first) == kClassTextStyle) {
    static_cast<CTextStyle*>(style)->SetFace(face, 0xFFFF);
  }
  // Mixed attributes are reported as none, unlike the face, which keeps its shared bits.
  if (!(same & kSameAttrs)) style->SetStyleAttrs(0);
  StyleChange s{{0, 0, 0, 0}};
  // These bits do not line up with the summary words, so they are mapped pair by pair: kSameSize,
  // 0x40, becomes 0x02 in word 1.
  static constexpr uint32_t kWord0[][2] = {
      {kSameRevision, 0x01}, {kSameSection, 0x02}, {kSameObjectClass, 0x04}, {kSameObject, 0x08}, {kSameAttrs, 0x10}};
  static constexpr uint32_t kWord1[][2] = {{kSameFont, 0x01}, {kSameFace, 0x08}, {kSameSize, 0x02}};
  for (const auto& m : kWord0) s.w[0] |= (same & m[0]) ? m[1] : 0;
  for (const auto& m : kWord1) s.w[1] |= (same & m[0]) ? m[1] : 0;
  // The paragraph bits 0x80 ... 0x10000 in order are the change word's 0x01 ... 0x200.
  s.w[2] = (same >> 7) & 0x3FF;
  *summary = s;
  return 1;
}
