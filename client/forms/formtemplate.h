// Form templates: the two formats (templateformat.h), reading a template's header record
// without building a form, and reading a version-2 element list into a form's root.
// Building a form from a template is CForm::IByHandle (form.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/geometry.h"
#include "runtime/klerr.h"
#include "runtime/klmemory.h"
#include "runtime/klrestypes.h"

class CForm;

enum class TemplateKind { kVersion2, kVersion3, kAlias, kUnknown };

TemplateKind DetectTemplateKind(const uint8_t* bytes, size_t length);

// Template resource types.
inline constexpr KLOSType kTemplateTypeForm = 0x51566674;     // 'QVft'
inline constexpr KLOSType kTemplateTypeUserForm = 0x51567566; // 'QVuf'
inline constexpr KLOSType kTemplateTypeFormSet = 0x51566673;  // 'QVfs'
inline constexpr KLOSType kTemplateTypeToolbar = 0x51567462;  // 'QVtb'
inline constexpr KLOSType kTemplateTypeStatusBar = 0x51567362; // 'QVsb'

// The header record of a template.
struct FormInfo {
  uint16_t value24 = 0;
  uint16_t value249 = 0;
  uint16_t value19 = 0xFFFF;
  RECT bounds{};
  uint16_t frameAttrs = 0;
  unsigned char title[256] = {};  // length-prefixed
  uint16_t value88 = 0;
  uint16_t codePage = 0;
};

// The header of template bytes: 0; -1 for an alias, an unrecognised template or a
// version-2 template whose second element is not a header (each logged); a stream error.
KLErr GetFormInfoFromBytes(const uint8_t* bytes, size_t length, FormInfo* info);
KLErr GetFormInfoByHandle(KLHandle handle, FormInfo* info);
// -1 for a missing resource too.
KLErr GetFormInfo(KLOSType type, int32_t id, FormInfo* info);

// Reads a version-2 element list into the form's root: 0, or -1 for an element that runs
// past the template, is shorter than its kind needs, or a value element with nothing after
// it (the boxes read before stay).
KLErr ReadVersion2Template(CForm* form, const uint8_t* bytes, size_t length);

// The class a version-2 field kind code makes, 0 for none.
int32_t ClassOfVersion2Code(int32_t code);
