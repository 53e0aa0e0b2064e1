// The field classes' own resources as the program ships them (the month picker's templates
// 152 and 400, the arrow and stepper icons) and a few test icons, described here and
// written as a resource manifest, so that a test can check the manifest against them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/forms/tests/templatewriter.h"

namespace formtest {

// The month picker: title 1002, previous and next month buttons (265, 266), the day cells
// 1010-1051, the time field 1054 (with the time only), the no-date button 1056 (270) and
// OK (269).
FixtureForm PickerForm(bool withTime);

// A 'cicn' resource: the arrow of fields with choices (135, 136 disabled), the stepper
// (9160, 9161 the upper arrow pressed, 9162 the lower), or a 32 x 32 test icon (2000, 2001).
std::vector<uint8_t> FieldIcon(int32_t id);

// The manifest text of the shipped field resources (client/forms/resources/fields.vrc).
std::string FieldResourcesManifest();

}  // namespace formtest
