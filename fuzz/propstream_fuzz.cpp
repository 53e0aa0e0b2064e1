// Feeds arbitrary bytes to the property-list stream: walked item by item, then read into
// a tree of objects (a class that adopts every child, and plain property objects for
// everything else), which is written back and walked again. Nothing may read outside the
// stream, and what the reader built must write to a stream that reads back.
// Seeds: python3 fuzz/propstream_seeds.py <folder>.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/objects/propstream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class FuzzBox : public CPropertyRoot {
 public:
  ~FuzzBox() override {
    for (CPropertyRoot* c : children_) CPropertyRoot::Dispose(c);
    KLDispose(&text_);
  }
  const PropertyEntry* GetDescriptor() override {
    static const std::vector<PropertyEntry> d = MakeDescriptor(
        "FuzzBox", 13,
        {{"ID", kPropTypeShort, &id_, 1}, {"Bounds", kPropTypeRect, &bounds_, 2}, {"Attrs", kPropTypeLong, &attrs_, 3},
         {"Text", kPropTypeText, &text_, 8}, {"Byte", kPropTypeByte, &byte_, 9}});
    return d.data();
  }
  KLErr AdoptChild(CPropertyRoot** child) override {
    children_.push_back(*child);
    return kNoErr;
  }
  KLErr WriteToStream(CPropStream* stream) override {
    KL_TRY(CPropertyRoot::WriteToStream(stream));
    if (children_.empty()) return kNoErr;
    KL_TRY(stream->BeginList());
    for (CPropertyRoot* c : children_) KL_TRY(c->WriteToStream(stream));
    return stream->EndList();
  }

 private:
  int16_t id_ = 0;
  PropRect bounds_ = {};
  int32_t attrs_ = 0;
  KLHandle text_ = 0;
  int8_t byte_ = 0;
  std::vector<CPropertyRoot*> children_;
};

int32_t Count(int32_t, const void*, int32_t length, int32_t, void* ctx) {
  Check(length >= 0);
  ++*static_cast<int32_t*>(ctx);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    RegisterObjectClasses();
    (void)RegClassProc(13, []() -> CPropertyRoot* { return new FuzzBox; });
    return true;
  }();
  (void)registered;
  KLHandle h = 0;
  if (KLPtrToHand(data, &h, static_cast<uint32_t>(size)) != 0) return 0;
  CPropStream in;
  if (in.SetHandle(h) == 0) {
    int32_t items = 0;
    (void)in.ReadItems(Count, &items);
    Check(in.ReadPosition() >= 0 && in.ReadPosition() <= in.Used());
    FuzzBox root;
    (void)in.ReadObject(&root, 1);
    CPropStream out;
    if (root.WriteToStream(&out) == 0) {
      int32_t again = 0;
      Check(out.ReadItems(Count, &again) == 0);
    }
  }
  KLDispose(&h);
  return 0;
}
