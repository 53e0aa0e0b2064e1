// StyleArray: the style runs of a styled document and the five lists of shared parts
// (styles, sections, revisions, fonts, body objects) they point to. Parts are interned: an
// equal part is never stored twice, and each carries a reference count; a part whose count
// falls below 1 leaves its list and is deleted.
#pragma once

#include <cstdint>

#include "client/text/bodyobjects.h"
#include "client/text/editprop.h"
#include "client/text/styles.h"

struct StyleCounts {
  int32_t fonts, sections, revisions, styles, objects, runs;
};

// Masks of a formatting change: word 0 general, 1 character, 2 paragraph, 3 kind-specific.
struct StyleChange {
  uint32_t w[4];
};
enum : uint32_t {
  kChangeKind = 0x04,    // the new style takes the source's kind
  kChangeObject = 0x08,  // the first run of the object's style kind gets the object
  kChangeAttrsSet = 0x10,
  kChangeAttrsToggle = 0x20,
  kChangeAttrsOr = 0x40,
  kChangeAttrsClear = 0x80,
};
enum : uint32_t {
  kChangeFont = 0x01,
  kChangeSize = 0x02,
  kChangeSizeStep = 0x04,
  kChangeFace = 0x08,
  kChangeFaceToggle = 0x10,
  kChangeFaceSet = 0x20,
  kChangeFaceClear = 0x40,
};
enum : uint32_t {
  kChangeJust = 0x01,
  kChangeLeftMargin = 0x02,
  kChangeRightMargin = 0x04,
  kChangeTabs = 0x08,
  kChangeForeColour = 0x10,
  kChangeBackColour = 0x20,
  kChangeSpacing = 0x40,
  kChangeLeftIndent = 0x80,
  kChangeRightIndent = 0x100,
  kChangeFirstIndent = 0x200,
};
enum : uint32_t { kChangeAlign = 0x01, kChangeSpace = 0x02, kChangeRuleHeight = 0x04, kChangeRuleWidth = 0x08 };

// What the array needs of the document that owns it.
class StyleArrayOwner {
 public:
  virtual ~StyleArrayOwner() = default;
  virtual int32_t TextLength() const = 0;
  virtual void CountsChanged(const StyleCounts& /*counts*/) {}
  // The runs of [start, end) changed their styles: lay them out again.
  virtual void StylesChanged(int32_t /*start*/, int32_t /*end*/) {}
  // An object left the document (the pane drops it as its current object).
  virtual void ObjectRemoved(CBodyObject* /*object*/) {}
};

class StyleArray {
 public:
  explicit StyleArray(StyleArrayOwner* owner);
  ~StyleArray();
  StyleArray(const StyleArray&) = delete;
  StyleArray& operator=(const StyleArray&) = delete;

  // Deletes every element of every list, whatever its count.
  void Clear();

  // The run holding offset and its start; null for an offset outside the text, and at the
  // end with preferFollowing set (start = offset). An empty text gives the first run.
  CStyleRun* FindRun(int32_t offset, bool preferFollowing, int32_t* start) const;
  CStyle* GetStyleAt(int32_t offset, bool preferFollowing) const;
  // After delta bytes were inserted (> 0) or deleted (< 0) at offset.
  void AdjustRunLength(int32_t offset, int32_t delta);
  // Links run after `after` (first when null), interns its style and object. 1, or 0 when
  // after is not a run of this array (the run is then still the caller's).
  int32_t AddRun(CStyleRun* run, CStyleRun* after);
  // 1 with the run released and deleted and *run cleared, 0 when it is not listed.
  int32_t RemoveRun(CStyleRun** run);
  void MergeRuns(CStyleRun* from);
  // Makes [start, end) one run of the style (interned) and object, merging it with equal
  // neighbours. The style and object become the array's (a style equal to a listed one is
  // deleted when nothing counts it). 1, or 0 (nothing changed; the style and object stay
  // the caller's) for a range outside the text or a null style.
  int32_t ReplaceRange(int32_t start, int32_t end, CStyle* style, CBodyObject* object);
  // Adds a run of length bytes after the last run (merged into it when style and object
  // are the same), for text just appended to the end. Costs the same however many runs
  // there are, so readers that build a document run by run stay linear. 1, or 0 (nothing
  // changed) for a null style or a negative length.
  int32_t AppendRun(int32_t length, CStyle* style, CBodyObject* object);

  // Interning: 1 with *part the listed element, 0 for null. AddStyle takes one reference
  // on the section, revision and font of a style that enters the list.
  int32_t AddStyle(CStyle** style);
  int32_t AddSection(CSectDef** section) { return Intern(&sections_, section); }
  int32_t AddRevision(CRevDef** revision) { return Intern(&revisions_, revision); }
  int32_t AddFont(CFontDef** font) { return Intern(&fonts_, font); }
  // 1 when linked, 0 when already listed or null.
  int32_t AddObject(CBodyObject* object);
  // Only for listed elements (else 0): unlink, delete, clear *part.
  int32_t RemoveStyle(CStyle** style);
  int32_t RemoveSection(CSectDef** section) { return RemovePart(&sections_, section); }
  int32_t RemoveRevision(CRevDef** revision) { return RemovePart(&revisions_, revision); }
  int32_t RemoveFont(CFontDef** font) { return RemovePart(&fonts_, font); }
  int32_t RemoveObject(CBodyObject** object);

  // Formats [start, end): nothing unless 0 <= start <= end <= text length. *object, when
  // given with change bit 0x08, goes to the first run of its style kind and is cleared.
  void ApplyToRange(int32_t start, int32_t end, CStyle* source, const StyleChange& change, CBodyObject** object,
                    bool redraw);
  // Replaces *style (a listed style) by the interned style the change derives. 1, or 0
  // (logged; *style cleared) for a missing argument or a style of another document. The
  // caller keeps its reference on the old style and takes one on the new.
  int32_t StyleArrayOperate(CStyle** style, CStyle* source, const StyleChange& change, bool first);
  void ApplyChangeToStyle(CStyle* target, const StyleChange& change, CStyle* source, bool first);
  void UpdateCounts();
  // Sums up the runs of [start, end) (an empty range after 0 widens to the byte before it,
  // so a caret shows the style of the character before it): `style` becomes a copy of the
  // first run's style, with only the face bits every run has and, when the runs' attributes
  // differ, attributes 0; `summary` says what all runs share: word 0 0x01 revision, 0x02
  // section, 0x04 object class, 0x08 object, 0x10 attributes; word 1 0x01 font, 0x02 size,
  // 0x08 face; word 2 the paragraph values in the order of the change words (0x01
  // justification ... 0x200 first-line indent). 1, or 0 with both untouched when an
  // argument is missing or no run lies there.
  int32_t SummarizeStyles(int32_t start, int32_t end, CStyle* style, StyleChange* summary) const;

  CStyleRun* FirstRun() const { return static_cast<CStyleRun*>(runs_.First()); }
  CStyleRun* LastRun() const { return static_cast<CStyleRun*>(runs_.Last()); }
  const CPropTable& Runs() const { return runs_; }
  const CPropTable& Styles() const { return styles_; }
  const CPropTable& Sections() const { return sections_; }
  const CPropTable& Revisions() const { return revisions_; }
  const CPropTable& Fonts() const { return fonts_; }
  const CPropTable& Objects() const { return objects_; }
  const StyleCounts& Counts() const { return counts_; }
  StyleArrayOwner* Owner() const { return owner_; }

 private:
  template <class T>
  int32_t Intern(CPropTable* list, T** part);
  template <class T>
  int32_t RemovePart(CPropTable* list, T** part);
  // Drops one reference on a listed style / object, removing it at 0.
  void ReleaseStyle(CStyle* style);
  // stillNaming: how many runs may still name the object when it is let go (the run
  // being removed, or none after a run took another object).
  void ReleaseObject(CBodyObject* object, int32_t stillNaming);
  // Splits the run holding offset so that a run begins there; gives the run beginning at
  // offset (null at the end of the text).
  CStyleRun* SplitAt(int32_t offset);

  StyleArrayOwner* owner_;
  CPropTable objects_, fonts_, sections_, revisions_, styles_, runs_;
  StyleCounts counts_{0, 0, 0, 0, 0, 0};
  uint16_t nextFileNumber_ = 0;
  uint16_t faceToggle_ = 0;
  uint32_t attrToggle_ = 0;
};
