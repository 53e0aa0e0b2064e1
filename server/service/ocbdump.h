// The console dump of a session's open objects (the "log open objects" event).
#pragma once

struct OCB;

// One line for each object of the list starting at `first`: its access letters, type word,
// number, name and reference count, then its file record's volume, folder and name. Where
// the references counted on the session's two lists (`openList`, `queue`: the object itself
// and the objects naming it as parent) differ from the stored count, a line says so. Then
// the object numbers walking the list backwards.
void DumpOCBList(const OCB* first, const OCB* openList, const OCB* queue);
