#include "client/listwin/listwinclasses.h"

#include "client/listwin/displaylist.h"

void RegisterListWindowClasses() { RegisterDisplayListClass(); }
