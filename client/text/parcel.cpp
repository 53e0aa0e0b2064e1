/*
 * Turns a styled document's runs into one flat block of bytes and builds document content back
 * from such a block. Writing walks the run list once, gathers the styles, objects and parts they
 * use as fixed-size records that name each other by index, and puts names, tab arrays and data
 * into a bin of length-prefixed items; the header is composed after that, when the counts are
 * known. Reading checks the whole block before it changes the document, so building can follow the
 * indexes without testing them again. Pictures can also travel as ids of a process-wide image
 * registry, which holds a reference on an image until its id is removed.
 */
#include "client/text/parcel.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "client/text/document.h"
#include "client/text/parcel_format.h"
#include "client/objects/propertyroot.h"
#include "runtime/klcodepage.h"

using namespace parcel;

namespace {

// ---- The image registry ----

struct Registry {
  // Each entry owns one reference on its image, taken in ImageRegistryAdd and given back in
  // ImageRegistryRemove.
  std::unordered_map<uint32_t, CDocImage*> images;
  uint32_t next = 1;
};
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

void ReleaseImage(CDocImage* image) {
  // AddRef(-1) gives up one reference and answers the count left, so the image is torn down here
  // only when this was the last one.
  if (image != nullptr && image->AddRef(-1) < 1) {
    image->Release();
    CPropertyRoot::Dispose(image);
  }
}

}  // namespace

std::string ConvertBinText(const std::string& text, uint16_t from, uint16_t to) {
  // Code page 20000 on either side means the bytes pass through unchanged, as they do when both
  // sides are the same.
  if (from == 20000 || to == 20000 || from == to || text.empty()) return text;
  // The converter counts in 16 bits. A full piece of 16384 bytes gets an output buffer of 16384 *
  // 3 + 4 = 49156 bytes, which still fits a uint16_t; a piece of 32768 would not.
  constexpr size_t kPiece = 16384;
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const uint16_t n = uint16_t(std::min(kPiece, text.size() - at));
    std::string piece(size_t(n) * 3 + 4, '\0');
    uint16_t room = uint16_t(piece.size());
    const uint16_t used = KLConvertText(text.data() + at, n, from, piece.data(), &room, to, 5);
    out.append(piece.data(), room);
    // The next piece starts where the converter stopped, so input it left over at the end of a
    // piece is offered again with the bytes that follow. If it used nothing, the whole piece is
    // skipped, since the loop would otherwise never end.
    at += used > 0 ? used : n;
  }
  return out;
}

namespace {

// ---- Writing ----

class Writer {
 public:
  // Keeps references to both arguments, and its tables grow while writing, so a Writer serves one
  // Write call while the document and options are alive.
  Writer(const StyledDoc& doc, const ParcelWriteOptions& options) : doc_(doc), options_(options) {}

  // The parts are collected in separate buffers and joined at the end, because one run can add to
  // several of them: a new style may bring a font, a section, a revision and bin items. A document
  // without runs is refused.
  KLErr Write(std::vector<uint8_t>* out) {
    if (doc_.Styles().FirstRun() == nullptr || out == nullptr) return kClassLibErrMemory;
    for (CStyleRun* r = doc_.Styles().FirstRun(); r != nullptr; r = r->Next()) {
      Put(&runs_, r->Length(), 4);
      Put(&runs_, StyleIndex(r->style_), 4);
      Put(&runs_, ObjectIndex(r->object_), 4);
      ++runCount_;
    }
    // This has to come before the header is written, because the descriptor and its name add bin
    // items and so change binCount_ and the bin's size. The name is stored first, as the
    // descriptor holds its index.
    int32_t descriptor = -1;
    if (options_.descriptor != nullptr && options_.descriptor->present) {
      const ParcelDescriptor& d = *options_.descriptor;
      uint8_t bytes[kDescriptorSize];
      KLByteWriter item(bytes, sizeof bytes, options_.order);
      item.I32(BinString(d.name));
      item.U16(d.a);
      item.U16(d.b);
      item.U32(d.server);
      descriptor = Bin(bytes, sizeof bytes);
    }
    KLByteWriter w(out, options_.order);
    // The header's fields come to 2 + 7 * 4 + 4 + 4 + 2 + 4 + 4 = 48 bytes. The reader expects the
    // first record array at kHeaderSize, so a field added here has to be matched there.
    w.U16(options_.order == KLByteOrder::kBig ? 1 : 0);
    // The counts go runs before styles, while the arrays below go styles before runs.
    // Reader::Validate relies on both orders.
    for (int32_t n : {objectCount_, fontCount_, revisionCount_, sectionCount_, runCount_, styleCount_, binCount_}) {
      w.I32(n);
    }
    w.U32(uint32_t(bin_.size()));
    // The text length is written even when the text itself is omitted; a reader that already has
    // the text compares it with its own document.
    w.U32(uint32_t(doc_.TextLength()));
    w.U16(0);
    w.I32(descriptor);
    w.U32(0);
    for (const auto* part : {&objects_, &fonts_, &revisions_, &sections_, &styles_, &runs_, &bin_}) {
      w.Bytes(part->data(), part->size());
    }
    if (!options_.omitText) w.Bytes(doc_.Text().data(), doc_.Text().size());
    return w.ok() ? kNoErr : kClassLibErrMemory;
  }

 private:
  // Size 2 keeps the low 16 bits, which is how negative values travel: -3 arrives as 0xFFFFFFFD,
  // is written as 0xFFFD and is read back through int16_t as -3. Any other size writes four bytes.
  void Put(std::vector<uint8_t>* part, uint32_t value, int size) {
    KLByteWriter w(part, options_.order);
    if (size == 2) {
      w.U16(uint16_t(value));
    } else {
      w.U32(value);
    }
  }

  // Answers the item's index, not its byte position. A 3-byte name takes 4 + 3 = 7 bytes in the
  // bin, and the reader finds later items by walking the lengths from the start.
  int32_t Bin(const void* bytes, size_t length) {
    Put(&bin_, uint32_t(length), 4);
    bin_.insert(bin_.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    return binCount_++;
  }
  // A bin item of names and tab arrays: equal bytes share one item, so that records that
  // name them can be shared too.
  int32_t SharedBin(const void* bytes, size_t length) {
    std::string key(static_cast<const char*>(bytes), length);
    auto it = sharedBins_.find(key);
    if (it != sharedBins_.end()) return it->second;
    const int32_t index = Bin(bytes, length);
    sharedBins_.emplace(std::move(key), index);
    return index;
  }
  // A font, section, revision, style or object record: an equal record already written
  // gives its index, else the record goes at the end of its part.
  static int32_t Share(std::vector<uint8_t>* part, std::map<std::vector<uint8_t>, int32_t>* known,
                       const std::vector<uint8_t>& record, int32_t* count) {
    // Equality is that of the serialised bytes, so two separate style objects with the same
    // settings end up as one record. This works because the parts they name were shared first and
    // therefore have equal indexes.
    auto it = known->find(record);
    if (it != known->end()) return it->second;
    part->insert(part->end(), record.begin(), record.end());
    known->emplace(record, *count);
    return (*count)++;
  }
  int32_t BinString(const std::string& s) {
    // An empty string takes no bin item; index -1 stands for it, and the reader turns -1 back into
    // an empty string.
    if (s.empty()) return -1;
    const std::string converted = ConvertBinText(s, options_.fromCodePage, options_.toCodePage);
    return SharedBin(converted.data(), converted.size());
  }

  template <class T>
  static int32_t Lookup(std::map<const void*, int32_t>* seen, const T* part) {
    // Answers -2 for a part not met before, because -1 is already a valid result meaning "no
    // part". The address is the key, so one map serves parts of different types.
    auto it = seen->find(part);
    return it == seen->end() ? -2 : it->second;
  }

  int32_t FontIndex(const CFontDef* f) {
    if (f == nullptr) return -1;
    int32_t index = Lookup(&seen_, f);
    if (index != -2) return index;
    std::vector<uint8_t> record;
    // Three 2-byte fields put the name's index at byte 6 of the record, where the reader looks for
    // it.
    Put(&record, f->charset_, 2);
    Put(&record, uint32_t(f->direction_), 2);
    Put(&record, uint32_t(f->caseSensitive_), 2);
    Put(&record, uint32_t(BinString(f->name_)), 4);
    return seen_[f] = Share(&fonts_, &fontRecords_, record, &fontCount_);
  }

  int32_t SectionIndex(const CSectDef* s) {
    if (s == nullptr) return -1;
    int32_t index = Lookup(&seen_, s);
    if (index != -2) return index;
    std::vector<uint8_t> record;
    Put(&record, s->values_.a, 2);
    Put(&record, s->values_.b, 2);
    // Only the low 16 bits of c are stored, so the record is three words, 6 bytes.
    Put(&record, s->values_.c & 0xFFFF, 2);
    return seen_[s] = Share(&sections_, &sectionRecords_, record, &sectionCount_);
  }

  int32_t RevisionIndex(const CRevDef* r) {
    if (r == nullptr) return -1;
    int32_t index = Lookup(&seen_, r);
    if (index != -2) return index;
    // The time fills bytes 0 to 3 and the three string indexes start at 4, 8 and 12, the positions
    // Validate and MakeStyle read.
    const int32_t author = BinString(r->author_), url = BinString(r->url_), comment = BinString(r->comment_);
    std::vector<uint8_t> record;
    Put(&record, r->time_, 4);
    Put(&record, uint32_t(author), 4);
    Put(&record, uint32_t(url), 4);
    Put(&record, uint32_t(comment), 4);
    return seen_[r] = Share(&revisions_, &revisionRecords_, record, &revisionCount_);
  }

  int32_t StyleIndex(const CStyle* s) {
    if (s == nullptr) return -1;
    int32_t index = Lookup(&seen_, s);
    if (index != -2) return index;
    // GetClassID is not a const method, hence the cast; the style is only asked for its class.
    const int32_t id = const_cast<CStyle*>(s)->GetClassID();
    const int32_t section = SectionIndex(s->section_), revision = RevisionIndex(s->revision_);
    // The temporary from TabBytes lives until the end of the full expression, so the pointer stays
    // valid during the call. Each tab is written as two bytes, which makes the length tabs_.size()
    // * 2.
    const int32_t tabs = SharedBin(TabBytes(s).data(), s->tabs_.size() * 2);
    // A style record has room for the fields of the different style classes. Those that do not
    // belong to this style's class keep these fixed values, so that they cannot make otherwise
    // equal records differ and defeat the sharing.
    uint16_t face = 0, size = 10, ruleHeight = 1, ruleWidth = 990, align = 1, space = 5, marker = 0;
    int32_t font = -1;
    if (id == kClassTextStyle) {
      const auto* t = static_cast<const CTextStyle*>(s);
      face = t->face_, size = uint16_t(t->size_), font = FontIndex(t->font_);
    } else if (id == kClassRuleStyle) {
      ruleHeight = uint16_t(static_cast<const CRuleStyle*>(s)->height_);
      ruleWidth = uint16_t(static_cast<const CRuleStyle*>(s)->width_);
    } else if (id == kClassPictureStyle) {
      align = uint16_t(static_cast<const CPictureStyle*>(s)->alignment_);
      space = uint16_t(static_cast<const CPictureStyle*>(s)->space_);
    } else if (id == kClassMarkerStyle) {
      marker = uint16_t(static_cast<const CMarkerStyle*>(s)->marker_);
    }
    // Pairs of value and size in bytes, in record order; they add up to 60. MakeStyle and
    // ValidateStyle read by the kStyle offsets, so reordering or resizing a field here has to go
    // with a change of those constants.
    const uint32_t fields[][2] = {{uint32_t(id), 4},
                                  {s->attrs_, 4},
                                  {uint32_t(section), 4},
                                  {uint32_t(revision), 4},
                                  {uint32_t(s->justification_), 2},
                                  {uint32_t(s->leftMargin_), 2},
                                  {uint32_t(s->rightMargin_), 2},
                                  {s->foreColour_, 4},
                                  {s->backColour_, 4},
                                  {uint32_t(s->spacing_), 2},
                                  {uint32_t(s->leftIndent_), 2},
                                  {uint32_t(s->rightIndent_), 2},
                                  {uint32_t(s->firstIndent_), 2},
                                  {uint32_t(tabs), 4},
                                  {face, 2},
                                  {uint32_t(font), 4},
                                  {size, 2},
                                  {ruleHeight, 2},
                                  {ruleWidth, 2},
                                  {align, 2},
                                  {space, 2},
                                  {marker, 2}};
    std::vector<uint8_t> record;
    for (const auto& f : fields) Put(&record, f[0], int(f[1]));
    return seen_[s] = Share(&styles_, &styleRecords_, record, &styleCount_);
  }

  std::vector<uint8_t> TabBytes(const CStyle* s) {
    std::vector<uint8_t> bytes;
    KLByteWriter w(&bytes, options_.order);
    for (int16_t t : s->tabs_) w.I16(t);
    return bytes;
  }

  int32_t ObjectIndex(const CBodyObject* o) {
    if (o == nullptr) return -1;
    int32_t index = Lookup(&seen_, o);
    if (index != -2) return index;
    const int32_t id = const_cast<CBodyObject*>(o)->GetClassID();
    // Data index -1 means the object carries no data. The branches below replace it where there is
    // something to store, and a picture may also take its data type from its image.
    int32_t data = -1, crc = 0, dataType = int32_t(o->dataType_);
    if (id == kClassBodyPicture) {
      const auto* p = static_cast<const CBodyPicture*>(o);
      crc = p->crc_;
      // By reference, the bin item is just the 4-byte registry id. The registry takes a reference
      // on the image for it, and the id is handed to the caller through the references list, since
      // the entry stays until ImageRegistryRemove is called with that id.
      if (p->image_ != nullptr && options_.byReference && options_.references != nullptr) {
        const uint32_t ref = ImageRegistryAdd(p->image_);
        options_.references->push_back(ref);
        uint8_t bytes[4];
        KLByteWriter(bytes, 4, options_.order).U32(ref);
        data = Bin(bytes, 4);
      } else if (p->image_ != nullptr && options_.byName != nullptr &&
                 std::find(options_.byName->begin(), options_.byName->end(), p->image_) != options_.byName->end()) {
        // The image's bytes are left out on purpose: data stays -1 and the file name written below
        // identifies the picture.
        dataType = p->image_->DataType();
      } else if (p->image_ != nullptr && !p->image_->Data().empty()) {
        data = Bin(p->image_->Data().data(), p->image_->Data().size());
        dataType = p->image_->DataType();
      }
    } else if (id == kClassBodyText) {
      const auto& text = static_cast<const CBodyText*>(o)->text_;
      const std::string converted =
          ConvertBinText(std::string(text.begin(), text.end()), options_.fromCodePage, options_.toCodePage);
      // Text objects get an item even when the text is empty, so their data index is never -1;
      // links and labels go through BinString, which gives -1 for an empty text.
      data = Bin(converted.data(), converted.size());
    } else if (id == kClassBodyLink || id == kClassBodyLabel) {
      data = BinString(static_cast<const CBodyLink*>(o)->text_);
    }
    // A picture that has an image but stored no data falls back to the image's file name when the
    // object has none of its own, so the name is not lost with the data.
    const bool pictureByName = id == kClassBodyPicture && data == -1 && static_cast<const CBodyPicture*>(o)->image_ != nullptr;
    const int32_t name =
        BinString(pictureByName && o->fileName_.empty() ? static_cast<const CBodyPicture*>(o)->image_->FileName() : o->fileName_);
    std::vector<uint8_t> record;
    Put(&record, uint32_t(id), 4);
    Put(&record, uint32_t(dataType), 2);
    Put(&record, uint32_t(data), 4);
    // This field is always written as -1; the reader still checks it like any other optional bin
    // index.
    Put(&record, uint32_t(-1), 4);
    Put(&record, uint32_t(o->height_), 4);
    Put(&record, uint32_t(o->width_), 4);
    Put(&record, uint32_t(o->value_), 4);
    Put(&record, uint32_t(name), 4);
    Put(&record, uint32_t(crc), 4);
    return seen_[o] = Share(&objects_, &objectRecords_, record, &objectCount_);
  }

  const StyledDoc& doc_;
  const ParcelWriteOptions& options_;
  // First level of sharing: parts already met, by address, which avoids serialising them again.
  // The record maps below are the second level and catch equal parts at different addresses.
  std::map<const void*, int32_t> seen_;
  std::map<std::string, int32_t> sharedBins_;
  std::map<std::vector<uint8_t>, int32_t> fontRecords_, sectionRecords_, revisionRecords_, styleRecords_,
      objectRecords_;
  std::vector<uint8_t> objects_, fonts_, revisions_, sections_, styles_, runs_, bin_;
  int32_t objectCount_ = 0, fontCount_ = 0, revisionCount_ = 0, sectionCount_ = 0, styleCount_ = 0, runCount_ = 0,
          binCount_ = 0;
};

// ---- Reading ----

struct BinItem {
  // Points into the block given to the reader; nothing is copied, so the block has to stay alive
  // as long as the reader is used.
  const uint8_t* bytes;
  uint32_t length;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, const ParcelReadOptions& options, const StyledDoc& doc)
      : data_(data), size_(size), options_(options), doc_(doc) {}

  // Checks everything; on success the arrays can be read without further checks.
  KLErr Validate() {
    // The size test comes first because the header is read before any other bound is known.
    if (data_ == nullptr || size_ < kHeaderSize) return kParcelErrShort;
    KLByteReader h(data_, kHeaderSize, options_.order);
    // The writer stores 1 for big-endian and 0 for little-endian, so a caller that requires the
    // mark refuses little-endian blocks.
    const uint16_t mark = h.U16();
    if (options_.requireOrderMark && mark == 0) return kParcelErrBadData;
    // Counts are widened to 64 bits, so that multiplying a count by its record size cannot
    // overflow and a negative count stays visible for the check below. The bin and text sizes are
    // unsigned in the file and are turned back into that.
    int64_t counts[9];
    for (int64_t& c : counts) c = h.I32();
    objects_ = counts[0], fonts_ = counts[1], revisions_ = counts[2], sections_ = counts[3];
    runs_ = counts[4], styles_ = counts[5], binItems_ = counts[6];
    const int64_t binSize = uint32_t(counts[7]), textSize = uint32_t(counts[8]);
    (void)h.U16();
    descriptor_ = h.I32();
    for (int i = 0; i < 7; ++i) {
      if (counts[i] < 0) return kParcelErrBadData;
    }
    // Every array, the bin and the text must lie inside the data.
    int64_t at = kHeaderSize;
    // Listed in file order, each with its size in bytes. Text that the document already holds
    // takes no room in the block, so its size counts as 0 here.
    const std::pair<int64_t*, int64_t> parts[] = {
        {&objectAt_, objects_ * int64_t(kObjectRecord)},   {&fontAt_, fonts_ * int64_t(kFontRecord)},
        {&revisionAt_, revisions_ * int64_t(kRevisionRecord)}, {&sectionAt_, sections_ * int64_t(kSectionRecord)},
        {&styleAt_, styles_ * int64_t(kStyleRecord)},      {&runAt_, runs_ * int64_t(kRunRecord)},
        {&binAt_, binSize},
        {&textAt_, options_.textInDocument ? 0 : textSize}};
    for (const auto& p : parts) {
      *p.first = at;
      // The bound is tested after every part, so the sum never runs far past the block before it
      // is refused. Bytes left over after the text are accepted.
      at += p.second;
      if (at > int64_t(size_)) return kParcelErrBadData;
    }
    textSize_ = textSize;
    // The runs are about to be laid over existing text, so they must describe a text of exactly
    // that length.
    if (options_.textInDocument && textSize != doc_.TextLength()) return kParcelErrBadData;
    // The bin has to be read before the checks that follow, because Item tests an index against
    // the items collected here.
    KLErr err = ReadBin(binSize);
    if (!err.ok()) return err;
    // The tests depend on their order: the item must exist and have the full descriptor length
    // before its first word is read as the index of the name.
    if (descriptor_ != -1 && (!Item(descriptor_) || bin_[size_t(descriptor_)].length != kDescriptorSize ||
                              !OptionalItem(DescriptorWord(0))))
      return kParcelErrBadData;
    for (int64_t i = 0; i < fonts_; ++i) {
      if (!OptionalItem(I32(fontAt_ + i * kFontRecord + 6))) return kParcelErrBadData;
    }
    for (int64_t i = 0; i < revisions_; ++i) {
      for (int f = 1; f <= 3; ++f) {
        if (!OptionalItem(I32(revisionAt_ + i * kRevisionRecord + 4 * f))) return kParcelErrBadData;
      }
    }
    for (int64_t i = 0; i < styles_; ++i) {
      if (!(err = ValidateStyle(styleAt_ + i * kStyleRecord)).ok()) return err;
    }
    for (int64_t i = 0; i < objects_; ++i) {
      if (!(err = ValidateObject(objectAt_ + i * kObjectRecord)).ok()) return err;
    }
    int64_t covered = 0;
    for (int64_t i = 0; i < runs_; ++i) {
      const int64_t record = runAt_ + i * kRunRecord;
      const int32_t length = I32(record), style = I32(record + 4), object = I32(record + 8);
      // A run must have a style but may go without an object, so -1 is allowed for the object
      // alone.
      if (length < 0 || !InRange(style, styles_) || (object != -1 && !InRange(object, objects_)))
        return kParcelErrBadData;
      covered += length;
    }
    // With no negative length and a total equal to the text size, every run's slice in Build lies
    // inside the text. Lengths 5, 0 and 7 fit a text of 12; a text of 13 would be refused.
    if (covered != textSize_) return kParcelErrBadData;
    return kNoErr;
  }

  // The descriptor the header names; Validate succeeded.
  void ReadDescriptor(ParcelDescriptor* out) const {
    *out = ParcelDescriptor{};
    // Without a descriptor the caller gets the default values set above rather than what the
    // structure held before.
    if (descriptor_ == -1) return;
    KLByteReader r(bin_[size_t(descriptor_)].bytes, kDescriptorSize, options_.order);
    const int32_t name = r.I32();
    out->a = r.U16();
    out->b = r.U16();
    out->server = r.U32();
    out->name = String(name);
    out->present = true;
  }

  // Appends to doc; Validate succeeded.
  void Build(StyledDoc* doc) {
    // Objects are made when a run first names them and then reused, so runs with the same object
    // index share one object and records no run names create nothing. Styles, in contrast, are
    // made anew for each run.
    std::vector<CBodyObject*> objects(size_t(objects_), nullptr);
    int64_t textAt = textAt_;
    int32_t position = 0;
    // The old styles go, the text stays; the runs then replace the style and object range by range
    // from position 0.
    if (options_.textInDocument) doc->ClearStyles();
    for (int64_t i = 0; i < runs_; ++i) {
      const int64_t record = runAt_ + i * kRunRecord;
      const int32_t length = I32(record), style = I32(record + 4), object = I32(record + 8);
      CBodyObject* o = nullptr;
      if (object >= 0) {
        if (objects[size_t(object)] == nullptr) objects[size_t(object)] = MakeObject(object, doc);
        o = objects[size_t(object)];
      }
      if (options_.textInDocument) {
        (void)doc->Styles().ReplaceRange(position, position + length, MakeStyle(style), o);
      } else {
        (void)doc->AppendRun(data_ + textAt, length, MakeStyle(style), o);
      }
      // textAt is a position in the block and position one in the document; both move by the run's
      // length, so the next run continues where this one ended.
      textAt += length;
      position += length;
    }
  }

 private:
  // Takes an absolute position in the block. Record positions stay in bounds because Validate has
  // checked that the arrays fit.
  int32_t I32(int64_t at) { return int32_t(KLByteReader(data_, size_, options_.order).U32At(size_t(at))); }
  uint16_t U16(int64_t at) { return KLByteReader(data_, size_, options_.order).U16At(size_t(at)); }
  static bool InRange(int64_t index, int64_t count) { return index >= 0 && index < count; }
  bool Item(int64_t index) const { return InRange(index, int64_t(bin_.size())); }
  bool OptionalItem(int64_t index) const { return index == -1 || Item(index); }
  // The first word of the descriptor's bin item (its name's index).
  int32_t DescriptorWord(size_t at) const {
    return int32_t(KLByteReader(bin_[size_t(descriptor_)].bytes, kDescriptorSize, options_.order).U32At(at));
  }

  KLErr ReadBin(int64_t binSize) {
    // This reader sees the bin's bytes alone, so an item whose length runs past the bin fails even
    // if the block has more data behind it.
    KLByteReader r(data_ + binAt_, size_t(binSize), options_.order);
    // Each item needs at least its 4-byte length: a count larger than that allows is false.
    if (binItems_ > binSize / 4) return kParcelErrBadData;
    bin_.reserve(size_t(binItems_));
    for (int64_t i = 0; i < binItems_; ++i) {
      const uint32_t length = r.U32();
      const uint8_t* bytes = r.View(length);
      if (!r.ok() || bytes == nullptr) return kParcelErrBadData;
      bin_.push_back({bytes, length});
    }
    // The items must fill the bin exactly: items of 3 and 10 bytes need a bin size of 7 + 14 = 21.
    return KLErr(r.AtEnd() ? kNoErr : kParcelErrBadData);
  }

  KLErr ValidateStyle(int64_t at) {
    const int32_t id = I32(at + kStyleClass);
    // A range test is enough as long as the style class ids lie without gaps between these two; a
    // class added outside them would be refused here.
    if (id < kClassTextStyle || id > kClassPageBreakStyle) return kParcelErrBadData;
    const int32_t section = I32(at + kStyleSection), revision = I32(at + kStyleRevision);
    if ((section != -1 && !InRange(section, sections_)) || (revision != -1 && !InRange(revision, revisions_)))
      return kParcelErrBadData;
    const int32_t tabs = I32(at + kStyleTabs);
    // A tab item holds 1 to 32767 two-byte values. The even length matters to MakeStyle, which
    // reads two bytes at a time until the item ends.
    if (tabs != -1 && (!Item(tabs) || bin_[size_t(tabs)].length < 2 || bin_[size_t(tabs)].length % 2 != 0 ||
                       bin_[size_t(tabs)].length > 2 * 0x7FFF))
      return kParcelErrBadData;
    const int32_t font = I32(at + kStyleFont);
    // The font index is checked for text styles only, because MakeStyle does not look at it for
    // the other classes.
    if (id == kClassTextStyle && font != -1 && !InRange(font, fonts_)) return kParcelErrBadData;
    return kNoErr;
  }

  KLErr ValidateObject(int64_t at) {
    const int32_t id = I32(at + kObjectClass);
    // The object factory itself decides which class ids are known: one is made as a trial and
    // disposed of at once. MakeObject uses the same factory and therefore does not test for null.
    if (CBodyObject* probe = CreateBodyObject(id)) {
      CPropertyRoot::Dispose(probe);
    } else {
      return kParcelErrBadData;
    }
    const int32_t data = I32(at + kObjectData);
    if (!OptionalItem(data) || !OptionalItem(I32(at + kObjectReserved)) || !OptionalItem(I32(at + kObjectName)))
      return kParcelErrBadData;
    return kNoErr;
  }

  std::string String(int32_t index) const {
    // Covers -1 as well as any index outside the bin; both give an empty string.
    if (!Item(index)) return std::string();
    const std::string raw(reinterpret_cast<const char*>(bin_[size_t(index)].bytes), bin_[size_t(index)].length);
    return ConvertBinText(raw, options_.fromCodePage, options_.toCodePage);
  }

  CStyle* MakeStyle(int32_t index) {
    const int64_t at = styleAt_ + int64_t(index) * kStyleRecord;
    const int32_t id = I32(at + kStyleClass);
    CStyle* s = CreateStyle(id);
    s->attrs_ = uint32_t(I32(at + kStyleAttrs));
    s->justification_ = int16_t(U16(at + kStyleJust));
    s->leftMargin_ = int16_t(U16(at + kStyleLeftMargin));
    s->rightMargin_ = int16_t(U16(at + kStyleRightMargin));
    s->foreColour_ = uint32_t(I32(at + kStyleFore));
    s->backColour_ = uint32_t(I32(at + kStyleBack));
    s->spacing_ = int16_t(U16(at + kStyleSpacing));
    s->leftIndent_ = int16_t(U16(at + kStyleLeftIndent));
    s->rightIndent_ = int16_t(U16(at + kStyleRightIndent));
    s->firstIndent_ = int16_t(U16(at + kStyleFirstIndent));
    const int32_t tabs = I32(at + kStyleTabs);
    if (tabs != -1) {
      KLByteReader r(bin_[size_t(tabs)].bytes, bin_[size_t(tabs)].length, options_.order);
      // Tabs the new style may have from its constructor are dropped, so the result holds just
      // those of the record.
      s->tabs_.clear();
      while (!r.AtEnd()) s->tabs_.push_back(r.I16());
    }
    const int32_t section = I32(at + kStyleSection);
    if (section != -1) {
      const int64_t sa = sectionAt_ + int64_t(section) * kSectionRecord;
      CSectDef* sd = new CSectDef(SectionValues{U16(sa), U16(sa + 2), U16(sa + 4)});
      s->SetSection(&sd);
    }
    const int32_t revision = I32(at + kStyleRevision);
    if (revision != -1) {
      const int64_t ra = revisionAt_ + int64_t(revision) * kRevisionRecord;
      CRevDef* rd = new CRevDef(
          RevisionDescriptor{uint32_t(I32(ra)), String(I32(ra + 4)), String(I32(ra + 8)), String(I32(ra + 12))});
      s->SetRevision(&rd);
    }
    if (id == kClassTextStyle) {
      auto* t = static_cast<CTextStyle*>(s);
      t->face_ = U16(at + kStyleFace);
      t->SetSize(int16_t(U16(at + kStyleSize)));
      const int32_t font = I32(at + kStyleFont);
      if (font != -1) {
        const int64_t fa = fontAt_ + int64_t(font) * kFontRecord;
        const std::string name = String(I32(fa + 6));
        // An unnamed font keeps the name the default constructor gives it; the three fields below
        // are set from the record in either case.
        CFontDef* fd = name.empty() ? new CFontDef : new CFontDef(name.c_str());
        fd->charset_ = U16(fa);
        fd->direction_ = U16(fa + 2);
        fd->caseSensitive_ = U16(fa + 4);
        t->SetFont(&fd);
      }
    } else if (id == kClassRuleStyle) {
      auto* r = static_cast<CRuleStyle*>(s);
      r->SetHeight(int16_t(U16(at + kStyleRuleHeight)));
      r->SetWidth(int16_t(U16(at + kStyleRuleWidth)));
    } else if (id == kClassPictureStyle) {
      static_cast<CPictureStyle*>(s)->alignment_ = U16(at + kStyleAlign);
      static_cast<CPictureStyle*>(s)->space_ = int16_t(U16(at + kStyleSpace));
    } else if (id == kClassMarkerStyle) {
      static_cast<CMarkerStyle*>(s)->marker_ = U16(at + kStyleMarker);
    }
    return s;
  }

  CBodyObject* MakeObject(int32_t index, StyledDoc* doc) {
    const int64_t at = objectAt_ + int64_t(index) * kObjectRecord;
    const int32_t id = I32(at + kObjectClass);
    CBodyObject* o = CreateBodyObject(id);
    // Set before the data is handled, because ImageFor passes this type on together with the
    // image's bytes.
    o->dataType_ = U16(at + kObjectDataType);
    o->height_ = I32(at + kObjectHeight);
    o->width_ = I32(at + kObjectWidth);
    o->value_ = I32(at + kObjectValue);
    const std::string name = String(I32(at + kObjectName));
    o->SetFileName(name.data(), int32_t(name.size()));
    const int32_t data = I32(at + kObjectData);
    if (id == kClassBodyPicture) {
      auto* p = static_cast<CBodyPicture*>(o);
      p->crc_ = I32(at + kObjectCrc);
      CDocImage* image = data != -1 ? ImageFor(data, o->dataType_, name) : nullptr;
      if (image != nullptr) {
        p->SetImage(image);
        doc->AddImage(image);
        // Read after ImageFor has supplied the image's data, so the picture starts with the state
        // that loading led to.
        p->imageState_ = uint32_t(image->GetLoadState());
      }
    } else if (id == kClassBodyText && data != -1) {
      const std::string text = String(data);
      static_cast<CBodyText*>(o)->text_.assign(text.begin(), text.end());
    } else if ((id == kClassBodyLink || id == kClassBodyLabel) && data != -1) {
      const std::string text = String(data);
      static_cast<CBodyLink*>(o)->SetLinkText(text.data(), int32_t(text.size()));
    }
    return o;
  }

  CDocImage* ImageFor(int32_t data, uint32_t type, const std::string& name) {
    const BinItem& item = bin_[size_t(data)];
    // By reference, the image found is the registry's own, shared rather than copied. Otherwise a
    // new image is made from a copy of the item's bytes, independent of the caller's block.
    if (options_.honourReferences) {
      if (item.length != 4) return nullptr;
      KLByteReader r(item.bytes, 4, options_.order);
      return ImageRegistryFind(r.U32());
    }
    auto* image = new CDocImage;
    std::vector<uint8_t> bytes(item.bytes, item.bytes + item.length);
    (void)image->SetImageData(&bytes, int32_t(type));
    (void)image->SetImageFileName(name.data(), int32_t(name.size()));
    return image;
  }

 public:
  // By-reference parcels: every picture's data must be a known registry id.
  KLErr CheckReferences() {
    if (!options_.honourReferences) return kNoErr;
    for (int64_t i = 0; i < objects_; ++i) {
      const int64_t at = objectAt_ + i * kObjectRecord;
      const int32_t data = I32(at + kObjectData);
      // A picture without data is fine, since it refers to nothing; Build leaves it without an
      // image.
      if (I32(at + kObjectClass) != kClassBodyPicture || data == -1) continue;
      if (bin_[size_t(data)].length != 4) return kParcelErrReference;
      KLByteReader r(bin_[size_t(data)].bytes, 4, options_.order);
      // Checking ids here, before Build starts, keeps an unknown one from leaving a half-built
      // document.
      if (ImageRegistryFind(r.U32()) == nullptr) return kParcelErrReference;
    }
    return kNoErr;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  const ParcelReadOptions& options_;
  const StyledDoc& doc_;
  int64_t objects_ = 0, fonts_ = 0, revisions_ = 0, sections_ = 0, runs_ = 0, styles_ = 0, binItems_ = 0;
  int64_t objectAt_ = 0, fontAt_ = 0, revisionAt_ = 0, sectionAt_ = 0, styleAt_ = 0, runAt_ = 0, binAt_ = 0,
          textAt_ = 0, textSize_ = 0;
  int64_t descriptor_ = -1;
  std::vector<BinItem> bin_;
};

}  // namespace

KLErr ExportNative(const StyledDoc& doc, const ParcelWriteOptions& options, std::vector<uint8_t>* out) {
  // A fresh Writer for each export starts with empty tables and zero counts, which the indexes
  // depend on.
  return Writer(doc, options).Write(out);
}

KLErr ImportNative(const uint8_t* data, size_t size, const ParcelReadOptions& options, StyledDoc* doc) {
  // Tested before the Reader is made, because the Reader binds a reference to the document.
  if (doc == nullptr) return kParcelErrBadData;
  Reader reader(data, size, options, *doc);
  KLErr err = reader.Validate();
  // CheckReferences reads the bin and the object records, so it may run only after Validate has
  // succeeded. Up to the return below neither the document nor the caller's descriptor has been
  // changed.
  if (err.ok()) err = reader.CheckReferences();
  if (!err.ok()) return err;
  if (options.descriptor != nullptr) reader.ReadDescriptor(options.descriptor);
  reader.Build(doc);
  return kNoErr;
}

uint32_t ImageRegistryAdd(CDocImage* image) {
  if (image == nullptr) return 0;
  Registry& r = TheRegistry();
  const uint32_t id = r.next++;
  // Id 0 is kept for "no image", so the counter steps over it when it wraps after 0xFFFFFFFF.
  if (r.next == 0) r.next = 1;
  // The registry's own reference keeps the image alive even if the document it came from goes
  // first. Adding the same image twice gives two ids and two references, and each id has to be
  // removed.
  image->AddRef(1);
  r.images[id] = image;
  return id;
}

CDocImage* ImageRegistryFind(uint32_t id) {
  auto& images = TheRegistry().images;
  auto it = images.find(id);
  // The pointer is borrowed: no reference is added, so a caller that keeps the image past the id's
  // removal needs its own.
  return it == images.end() ? nullptr : it->second;
}

void ImageRegistryRemove(uint32_t id) {
  auto& images = TheRegistry().images;
  auto it = images.find(id);
  if (it == images.end()) return;
  CDocImage* image = it->second;
  // The entry goes before the reference does, so the registry never holds a pointer to an image
  // that has been disposed of.
  images.erase(it);
  ReleaseImage(image);
}
