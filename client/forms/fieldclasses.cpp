// The field classes that form templates create by class id. Each field file offers one
// registration function; call it here (formclasses.h says how a class is added).
#include "client/forms/actionbuttons.h"
#include "client/forms/blobfield.h"
#include "client/forms/buttonfield.h"
#include "client/forms/checkbox.h"
#include "client/forms/choicefield.h"
#include "client/forms/datefields.h"
#include "client/forms/enumfields.h"
#include "client/forms/fontpicker.h"
#include "client/forms/formclasses.h"
#include "client/forms/longfield.h"
#include "client/forms/marqueefield.h"
#include "client/forms/numericfield.h"
#include "client/forms/resfields.h"
#include "client/forms/shapefields.h"
#include "client/forms/stringfields.h"

void RegisterFieldClasses() {
  RegisterStringFieldClasses();
  RegisterButtonClasses();
  RegisterLongFieldClasses();
  RegisterChoiceFieldClasses();
  RegisterNumericFieldClasses();
  RegisterEnumFieldClasses();
  RegisterDateFieldClasses();
  RegisterShapeFieldClasses();
  RegisterResFieldClasses();
  RegisterMarqueeFieldClasses();
  RegisterCheckBoxClasses();
  RegisterActionButtonClasses();
  RegisterFontPickerClasses();
  RegisterBlobFieldClasses();
}
