// Feeds arbitrary bytes to the form template readers: the header record, then a form built
// from the bytes as they are and once more behind the version-2 signature, so that every
// input also runs through the element-list reader. Nothing may read outside the template;
// a form that was built writes its root to a stream that builds again.
// Seeds: python3 fuzz/formtemplate_seeds.py <folder>.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/forms/panebox.h"
#include "client/objects/drawport.h"
#include "client/objects/propstream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void BuildAndWriteBack(const uint8_t* data, size_t size) {
  CForm* form = new CForm;
  form->SetRefCon(1);
  if (form->IByBytes(data, size, 0) == kNoErr && form->root != nullptr) {
    CPropStream out;
    if (form->root->WriteToStream(&out) == kNoErr && out.WriteEnd() == kNoErr) {
      KLHandleLock lock(out.Data());
      CForm* again = new CForm;
      Check(again->IByBytes(lock.bytes(), static_cast<size_t>(out.Used()), 0) == kNoErr);
      CPropertyRoot::Dispose(again);
    }
  }
  CPropertyRoot::Dispose(form);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    PortApplySettings(PortSettings{}, 96, 96);
    RegisterFormClasses();
    return true;
  }();
  (void)ready;
  // An exact copy, so that reading one byte past the template is caught.
  std::vector<uint8_t> bytes(data, data + size);
  FormInfo info;
  (void)GetFormInfoFromBytes(bytes.data(), bytes.size(), &info);
  BuildAndWriteBack(bytes.data(), bytes.size());
  static const uint8_t kSignature[] = {0, 0, 0, 4, 'S', 'R', 'S', '!'};
  std::vector<uint8_t> v2(kSignature, kSignature + sizeof kSignature);
  v2.insert(v2.end(), data, data + size);
  (void)GetFormInfoFromBytes(v2.data(), v2.size(), &info);
  BuildAndWriteBack(v2.data(), v2.size());
  return 0;
}
