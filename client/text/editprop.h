// The property objects a styled document is made of: the reference-counted list element
// (CEditProp), the list that holds them (CPropTable), style runs, fonts, sections and
// revisions. Styles live in styles.h, body objects in bodyobjects.h.
#pragma once

#include <cstdint>
#include <string>

#include "client/objects/propertyroot.h"

// Class ids of the styled-text family.
enum : int32_t {
  kClassRevDef = 42,
  kClassBodyObject = 39,
  kClassBodyText = 48,
  kClassBodyPicture = 49,
  kClassBodyLink = 50,
  kClassBodyLabel = 51,
  kClassBodyRule = 52,
  kClassPropTable = 200,
  kClassStyleRun = 201,
  kClassEditProp = 203,
  kClassFontDef = 204,
  kClassSectDef = 206,
  kClassStyle = 207,
  kClassTextStyle = 208,
  kClassPictureStyle = 209,
  kClassMarkerStyle = 210,
  kClassRuleStyle = 211,
  kClassPageBreakStyle = 212,
  kClassBodyQuote = 213,
  kClassBodyPageBreak = 214,
  kClassDocImage = 216,
};

class CPropTable;

// A list element with a reference count; the count is the document's sharing count.
class CEditProp : public CPropertyRoot {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Adds delta (may be negative); a negative result is stored as 0. Gives the new count.
  int32_t AddRef(int32_t delta);
  int32_t Refs() const { return refs_; }
  int32_t Index() const { return index_; }

  CEditProp* next_ = nullptr;
  CEditProp* previous_ = nullptr;
  CPropTable* list_ = nullptr;  // the list that holds the element (not owned); null when unlinked
  int32_t refs_ = 0;
  int32_t index_ = -1;
};

// A doubly linked list of CEditProp elements; it owns them.
class CPropTable : public CPropertyRoot {
 public:
  ~CPropTable() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // All give 1, or 0 for a null element (InsertAfter also when after is not listed).
  int32_t PushFront(CEditProp* element);
  int32_t Append(CEditProp* element);
  int32_t InsertAfter(CEditProp* element, CEditProp* after);
  // Unlinks without deleting: 1, or 0 when absent.
  int32_t Unlink(CEditProp* element);
  // Unlinks and deletes; nothing when absent.
  int32_t Remove(CEditProp* element);
  void DeleteAll();
  int32_t IndexOf(const CEditProp* element) const;
  CEditProp* At(int32_t index) const;
  bool Contains(const CEditProp* element) const { return element != nullptr && element->list_ == this; }
  void Renumber();
  CEditProp* First() const { return first_; }
  CEditProp* Last() const { return last_; }
  int32_t Count() const { return count_; }

 private:
  CEditProp* first_ = nullptr;
  CEditProp* last_ = nullptr;
  int32_t count_ = 0;
};

class CStyle;
class CBodyObject;

class CStyleRun : public CEditProp {
 public:
  CStyleRun() = default;
  explicit CStyleRun(int32_t length) { SetLength(length); }
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // A negative length stores 0.
  void SetLength(int32_t length) { length_ = length < 0 ? 0 : length; }
  int32_t Length() const { return length_; }
  CStyleRun* Next() const { return static_cast<CStyleRun*>(next_); }
  CStyleRun* Previous() const { return static_cast<CStyleRun*>(previous_); }

  int32_t length_ = -1;
  CStyle* style_ = nullptr;        // shared, counted by the document
  CBodyObject* object_ = nullptr;  // shared, counted by the document
};

class CFontDef : public CEditProp {
 public:
  static constexpr int32_t kMaxName = 32;
  CFontDef() = default;
  // Looks the name and charset up in the program's font table.
  explicit CFontDef(int32_t number);
  // Looks the number up by name; a name the table lacks keeps number -1.
  explicit CFontDef(const char* name);
  explicit CFontDef(const CFontDef& other);
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t Differs(const CFontDef* other) const;
  // Copies at most size - 1 bytes and a zero; gives the length copied.
  int32_t GetName(char* buffer, int32_t size) const;
  // Cut to 32 bytes; an empty name clears it.
  void SetName(const char* bytes, int32_t length);
  const std::string& Name() const { return name_; }

  uint16_t charset_ = 0;
  int32_t direction_ = 0;
  int32_t caseSensitive_ = 0;
  int16_t number_ = -1;
  std::string name_;
};

struct SectionValues {
  uint16_t a;
  uint16_t b;
  uint32_t c;
};

class CSectDef : public CEditProp {
 public:
  CSectDef() = default;
  explicit CSectDef(const SectionValues& values) : values_(values) {}
  explicit CSectDef(const CSectDef& other) : CEditProp(), values_(other.values_) {}
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t Differs(const CSectDef* other) const;
  void GetValues(SectionValues* out) const { *out = values_; }

  SectionValues values_{0, 0, 0};
};

struct RevisionDescriptor {
  uint32_t time;
  std::string author, url, comment;
};

class CRevDef : public CEditProp {
 public:
  CRevDef() = default;
  explicit CRevDef(const RevisionDescriptor& d);
  explicit CRevDef(const CRevDef& other);
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t Differs(const CRevDef* other) const;
  void GetRevisionDescriptor(RevisionDescriptor* out) const;
  void SetAuthor(const char* bytes, int32_t length) { Assign(&author_, bytes, length); }
  void SetURL(const char* bytes, int32_t length) { Assign(&url_, bytes, length); }
  void SetComment(const char* bytes, int32_t length) { Assign(&comment_, bytes, length); }

  uint32_t time_ = 0;
  std::string author_, url_, comment_;

 private:
  static void Assign(std::string* field, const char* bytes, int32_t length);
};

// Two parts compare equal when both are absent or neither Differs.
template <class T>
int32_t PartsDiffer(const T* a, const T* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  return a->Differs(b);
}

// Registers the create procedures of every styled-text class.
void RegisterTextClasses();
