/*
 * Implements the linked list that owns a document's property elements, the font, section and
 * revision elements kept in such lists, and the table of create procedures for the styled-text
 * classes. An element's list_ pointer is its proof of membership: inserting sets it, unlinking
 * clears it, and Contains reads it instead of walking the list. Differs compares the values of two
 * parts and leaves their links and reference counts out.
 */
#include "client/text/editprop.h"

#include <algorithm>
#include <cstring>

#include "client/objects/fonttable.h"
#include "client/text/bodyobjects.h"
#include "client/text/docimage.h"
#include "client/text/styles.h"
#include "client/text/textclass.h"

VELL_TEXT_CLASS(CEditProp, CPropertyRoot, kClassEditProp)
VELL_TEXT_CLASS(CPropTable, CPropertyRoot, kClassPropTable)
VELL_TEXT_CLASS(CStyleRun, CEditProp, kClassStyleRun)
VELL_TEXT_CLASS(CFontDef, CEditProp, kClassFontDef)
VELL_TEXT_CLASS(CSectDef, CEditProp, kClassSectDef)
VELL_TEXT_CLASS(CRevDef, CEditProp, kClassRevDef)

int32_t CEditProp::AddRef(int32_t delta) {
  refs_ += delta;
  // Without this floor a surplus release would swallow a later reference: from 0, a delta of -1
  // and then of 1 gives 1 here, not 0.
  if (refs_ < 0) refs_ = 0;
  return refs_;
}

CPropTable::~CPropTable() { DeleteAll(); }

// The element must not be in a list when it comes here: its links are overwritten, and old
// neighbours would go on pointing at it.
int32_t CPropTable::PushFront(CEditProp* element) {
  if (element == nullptr) return 0;
  element->previous_ = nullptr;
  element->next_ = first_;
  element->list_ = this;
  if (first_ != nullptr) first_->previous_ = element;
  // In an empty list the one element is both first and last.
  if (last_ == nullptr) last_ = element;
  first_ = element;
  ++count_;
  return 1;
}

int32_t CPropTable::Append(CEditProp* element) {
  if (element == nullptr) return 0;
  return last_ == nullptr ? PushFront(element) : InsertAfter(element, last_);
}

int32_t CPropTable::InsertAfter(CEditProp* element, CEditProp* after) {
  if (element == nullptr) return 0;
  if (after == nullptr) return PushFront(element);
  // Stops an insert behind an element of another list, which would mix the chains and the counts
  // of both.
  if (!Contains(after)) return 0;
  element->previous_ = after;
  element->next_ = after->next_;
  element->list_ = this;
  // The old successor is reached through after->next_, so this has to come before after->next_ is
  // set to the new element.
  if (after->next_ != nullptr) after->next_->previous_ = element;
  if (last_ == after) last_ = element;
  after->next_ = element;
  ++count_;
  return 1;
}

// A neighbour that is missing means the element stood at that end, so first_ or last_ moves
// instead. Taking A out of A, B makes B the first; taking out the only element leaves both null.
int32_t CPropTable::Unlink(CEditProp* element) {
  if (!Contains(element)) return 0;
  if (element->previous_ != nullptr) {
    element->previous_->next_ = element->next_;
  } else {
    first_ = element->next_;
  }
  if (element->next_ != nullptr) {
    element->next_->previous_ = element->previous_;
  } else {
    last_ = element->previous_;
  }
  element->next_ = element->previous_ = nullptr;
  // From here on Contains fails for the element, so a second Unlink does nothing and the caller,
  // who now holds it, may insert it again.
  element->list_ = nullptr;
  --count_;
  return 1;
}

int32_t CPropTable::Remove(CEditProp* element) {
  if (Unlink(element) == 0) return 0;
  CPropertyRoot::Dispose(element);
  return 1;
}

void CPropTable::DeleteAll() {
  while (first_ != nullptr) {
    // Read before the disposal, as the element's links are gone after it.
    CEditProp* next = first_->next_;
    CPropertyRoot::Dispose(first_);
    first_ = next;
  }
  last_ = nullptr;
  count_ = 0;
}

int32_t CPropTable::IndexOf(const CEditProp* element) const {
  int32_t i = 0;
  for (const CEditProp* e = first_; e != nullptr; e = e->next_, ++i) {
    if (e == element) return i;
  }
  return -1;
}

CEditProp* CPropTable::At(int32_t index) const {
  CEditProp* e = first_;
  for (int32_t i = 0; e != nullptr && i < index; ++i) e = e->next_;
  // A negative index takes no step in the loop and would otherwise give the first element. An
  // index past the end has already walked to null.
  return index < 0 ? nullptr : e;
}

// Inserting and unlinking leave index_ alone, so Index() is dependable only after this has run on
// the list as it now stands.
void CPropTable::Renumber() {
  int32_t i = 0;
  for (CEditProp* e = first_; e != nullptr; e = e->next_) e->index_ = i++;
}

CFontDef::CFontDef(int32_t number) {
  number_ = int16_t(number);
  const CFontTable* table = PortFontTable();
  char name[kMaxName + 1] = {};
  uint8_t charset = 0;
  // If there is no table or the lookup fails, the name stays empty and the charset 0, while
  // number_ keeps the number asked for.
  if (table != nullptr && table->GetFontByNum(CFontTable::kSideFirst, number, name, nullptr, &charset) != 0) {
    SetName(name, int32_t(strlen(name)));
    charset_ = charset;
  }
}

CFontDef::CFontDef(const char* name) {
  if (name == nullptr) return;
  SetName(name, int32_t(strlen(name)));
  const CFontTable* table = PortFontTable();
  if (table == nullptr) return;
  // Looks up name_, not the argument, so a longer name is sought in the form cut to kMaxName
  // bytes.
  const int32_t n = table->GetFontNumByName(CFontTable::kSideFirst, name_.c_str());
  number_ = int16_t(n < 0 ? -1 : n);
  if (n >= 0) charset_ = uint16_t(table->GetCharsetByNum(CFontTable::kSideFirst, n));
}

CFontDef::CFontDef(const CFontDef& other)
    : CEditProp(),
      charset_(other.charset_),
      direction_(other.direction_),
      caseSensitive_(other.caseSensitive_),
      number_(other.number_),
      name_(other.name_) {}

int32_t CFontDef::Differs(const CFontDef* other) const {
  if (other == nullptr) return 1;
  return number_ != other->number_ || charset_ != other->charset_ || direction_ != other->direction_ ||
                 caseSensitive_ != other->caseSensitive_ || name_ != other->name_
             ? 1
             : 0;
}

int32_t CFontDef::GetName(char* buffer, int32_t size) const {
  if (buffer == nullptr || size < 1) return -1;
  // Keeps one byte for the closing zero: a size of 5 gives at most 4 bytes of the name, and a size
  // of 1 gives an empty string and 0.
  const int32_t n = std::min<int32_t>(size - 1, int32_t(name_.size()));
  memcpy(buffer, name_.data(), size_t(n));
  buffer[n] = 0;
  return n;
}

void CFontDef::SetName(const char* bytes, int32_t length) {
  if (bytes == nullptr || length < 1) {
    name_.clear();
    return;
  }
  // The bytes may lack a closing zero, since no more than length are read; a zero among them ends
  // the name early.
  const size_t n = strnlen(bytes, size_t(std::min(length, kMaxName)));
  name_.assign(bytes, n);
}

int32_t CSectDef::Differs(const CSectDef* other) const {
  if (other == nullptr) return 1;
  return values_.a != other->values_.a || values_.b != other->values_.b || values_.c != other->values_.c ? 1 : 0;
}

CRevDef::CRevDef(const RevisionDescriptor& d)
    : time_(d.time), author_(d.author), url_(d.url), comment_(d.comment) {}

CRevDef::CRevDef(const CRevDef& other)
    : CEditProp(), time_(other.time_), author_(other.author_), url_(other.url_), comment_(other.comment_) {}

int32_t CRevDef::Differs(const CRevDef* other) const {
  if (other == nullptr) return 1;
  return time_ != other->time_ || author_ != other->author_ || url_ != other->url_ || comment_ != other->comment_
             ? 1
             : 0;
}

void CRevDef::GetRevisionDescriptor(RevisionDescriptor* out) const { *out = {time_, author_, url_, comment_}; }

void CRevDef::Assign(std::string* field, const char* bytes, int32_t length) {
  if (bytes == nullptr || length < 1) {
    field->clear();
  } else {
    field->assign(bytes, strnlen(bytes, size_t(length)));
  }
}

namespace {
template <class T>
CPropertyRoot* Make() {
  // All instances share one signature, so the compiler will not notice an id paired with the wrong
  // class in the registrations below.
  return new T;
}
}  // namespace

void RegisterTextClasses() {
  (void)RegClassProc(kClassPropTable, Make<CPropTable>);
  (void)RegClassProc(kClassStyleRun, Make<CStyleRun>);
  (void)RegClassProc(kClassEditProp, Make<CEditProp>);
  (void)RegClassProc(kClassFontDef, Make<CFontDef>);
  (void)RegClassProc(kClassSectDef, Make<CSectDef>);
  (void)RegClassProc(kClassRevDef, Make<CRevDef>);
  (void)RegClassProc(kClassStyle, Make<CStyle>);
  (void)RegClassProc(kClassTextStyle, Make<CTextStyle>);
  (void)RegClassProc(kClassPictureStyle, Make<CPictureStyle>);
  (void)RegClassProc(kClassMarkerStyle, Make<CMarkerStyle>);
  (void)RegClassProc(kClassRuleStyle, Make<CRuleStyle>);
  (void)RegClassProc(kClassPageBreakStyle, Make<CPageBreakStyle>);
  (void)RegClassProc(kClassBodyObject, Make<CBodyObject>);
  (void)RegClassProc(kClassBodyText, Make<CBodyText>);
  (void)RegClassProc(kClassBodyPicture, Make<CBodyPicture>);
  (void)RegClassProc(kClassBodyLink, Make<CBodyLink>);
  (void)RegClassProc(kClassBodyLabel, Make<CBodyLabel>);
  (void)RegClassProc(kClassBodyRule, Make<CBodyRule>);
  (void)RegClassProc(kClassBodyQuote, Make<CBodyQuote>);
  (void)RegClassProc(kClassBodyPageBreak, Make<CBodyPageBreak>);
  (void)RegClassProc(kClassDocImage, Make<CDocImage>);
}
