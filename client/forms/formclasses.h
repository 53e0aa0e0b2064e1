// How form templates make boxes: every box class has a class id, which is also the kind
// code by which a template names it, and a create procedure registered under that id in the
// class registry (RegClassProc, client/objects/propertyroot.h). A template reader asks the
// registry for each box it meets; an id without a procedure makes no box.
//
// Registration is explicit and runs once at start-up, before the first form is built:
// RegisterFormClasses() registers every class of the forms engine. Nothing registers itself
// through static constructors.
//
// Adding a box or field class in a file of its own:
//   1. Derive it (from CBox, CGroup, CField, CVariableDataField, ...) with its class id, a
//      flat descriptor (MakeBoxDescriptor or ExtendDescriptor(Base::GetDescriptor(), ...))
//      and IsKindOf answering its id and then the base's.
//   2. Give the file a registration function that calls RegisterBoxClass<T>(classId) for
//      each of its classes.
//   3. Call that function from RegisterFieldClasses() in fieldclasses.cpp (one line).
#pragma once

#include <cstdint>

#include "client/objects/propertyroot.h"

// The create procedure of a box class: a zero-filled object (CPropertyRoot's allocator)
// with the class's constructor run, or null when memory runs out.
template <class T>
CPropertyRoot* CreateBoxObject() {
  return new T;
}

// 0, or -1 (logged by the registry) for a class id of 259 or more.
template <class T>
int32_t RegisterBoxClass(int32_t classId) {
  return RegClassProc(classId, &CreateBoxObject<T>);
}

// Every class of the forms engine: the boxes below and the field classes.
void RegisterFormClasses();
// Groups, the root pane box, fixed lists, box arrays, the field bases (formclasses.cpp).
void RegisterFormBoxClasses();
// The field classes, one registration function per file (fieldclasses.cpp).
void RegisterFieldClasses();
