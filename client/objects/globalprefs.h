// CGlobalPrefs: the program's preferences, a property object whose keys are the field ids of
// the preferences form, (index << 16) | id, index being the row of a repeated field (0
// otherwise). Objects that follow preferences join its client list with a range of ids and
// are told of every change in that range; a value is only stored, and its clients only told,
// when it differs from the stored one. The values live as resource 'QVpf' 0 of the
// preferences file.
#pragma once

#include <cstdint>

#include "client/objects/propertyroot.h"

class CGlobalPrefs;
class CPropStream;
class CResSource;

inline constexpr int32_t kClassIdGlobalPrefs = 80;
// The Attach source with which the preferences editor commits its changes.
inline constexpr int32_t kPrefsCommitSource = 2;

// What the preferences object calls on its clients; the preference client class of the
// data-exchange layer builds on it.
class CPrefsListener {
 public:
  virtual ~CPrefsListener() = default;
  // A preference in the client's range changed. id is the key, (index << 16) | id (the plain
  // id for index 0); value is the new number (0 for texts and data), type its property type
  // (3 for every number), data and length the stored bytes.
  virtual void PrefsChanged(int32_t id, int32_t value, int32_t type, const void* data, int32_t length) = 0;
  // The preferences editor committed; context is the object the open preferences window
  // edits, or null.
  virtual void OnPrefsCommitted(CPropertyRoot* /*context*/) {}

  CPrefsListener* nextClient = nullptr;      // the object's client list; not owned
  CPrefsListener* previousClient = nullptr;
  CGlobalPrefs* prefs = nullptr;             // the object it is attached to; not owned
  int32_t lowId = INT32_MIN;                 // the ids the client hears about
  int32_t highId = INT32_MAX;
};

// The least of the preferences file the preferences object needs: its resources and whether
// it may be written. The application's preferences document fills it when it opens the file.
struct CPrefsDocument {
  CResSource* resources = nullptr;  // not owned
  int32_t readOnly = 0;
};

class CGlobalPrefs : public CPropertyRoot {
 public:
  // Saves pending changes into the document (when set and changed) and detaches every
  // client.
  ~CGlobalPrefs() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Types 1, 2, 3 and 11 go to SetLong, 9 and 13 to SetData (key split into id and index);
  // others to the root. 0, or 4803 when nothing could be stored.
  KLErr SetProperty(int32_t key, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // Without a parent and with source 2 (the editor committed): writes to the stream and
  // saves into the document when they are set, then tells every client. Else the root's.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;

  // 1 with the stored number (32, 16 or 8 bits, sign-extended), else 0.
  int32_t GetLong(int32_t id, int32_t index, int32_t* value);
  // 1 when stored (or already equal): a new key is 32-bit; a key kept in 8 or 16 bits keeps
  // its width while the value fits it at both ends and is widened to 32 bits otherwise, so
  // no value is ever cut. 0 when the store failed (nothing changed, nothing reported).
  int32_t SetLong(int32_t id, int32_t index, int32_t value);
  // kind 9 (data) or 13 (string): 1 when stored or equal, else 0.
  int32_t SetData(int32_t kind, int32_t id, int32_t index, const void* data, int32_t length);
  // *length in: room; out: the bytes copied. 1 when read, else 0.
  int32_t GetString(int32_t id, int32_t index, void* buffer, int32_t* length);
  int32_t GetData(int32_t id, int32_t index, void* buffer, int32_t* length);
  // The stored length, -1 when there is no such string (data).
  int32_t GetStringSize(int32_t id, int32_t index);
  int32_t GetDataSize(int32_t id, int32_t index);

  // Applies 'QVpf' 0 of the document, when present, item by item (clients told of each
  // change); the changed flag is cleared. 0, or the stream's error (items before it stay).
  KLErr LoadFromSettings(const CPrefsDocument& document);
  // Writes the object as 'QVpf' 0 of the document and writes the document. 0; 4110 for a
  // read-only document or none (nothing written, the values stay); else the first error.
  KLErr SaveToSettings(const CPrefsDocument& document);

  // Takes every value of `source` through a property-list stream, as the preferences file
  // keeps them (clients told of each change; the changed flag is left as it was). 0, or the
  // stream's error (values before it stay).
  KLErr CopyFrom(CGlobalPrefs& source);

  // Number, text and data setters by id (index 0), as KLErr: 0 or 4803.
  KLErr SetPrefLong(int32_t id, int32_t value);
  KLErr SetPrefText(int32_t id, const char* text, int32_t length);
  KLErr SetPrefData(int32_t id, const void* data, int32_t length);

  // Links a client at the head of the list (detaching it from any other object first).
  void AttachClient(CPrefsListener* client);
  // Unlinks it; a client of another object is left alone.
  void DetachClient(CPrefsListener* client);
  // Every client of this object becomes a client of `other` (an object that replaces this one).
  void MoveClientsTo(CGlobalPrefs* other);
  CPrefsListener* FirstClient() const { return clients_; }

  CPropStream* commitStream = nullptr;  // not owned
  CPrefsDocument* document = nullptr;   // not owned
  // The object the open preferences window edits (the commit's context), or null.
  CPropertyRoot* editorObject = nullptr;
  int32_t changed = 0;

 private:
  void Report(int32_t key, int32_t value, int32_t type, const void* data, int32_t length);

  CPrefsListener* clients_ = nullptr;
};

// The key of a preference.
inline int32_t PrefKey(int32_t id, int32_t index) { return int32_t((uint32_t(index) << 16) | (uint32_t(id) & 0xFFFF)); }

// The program's preferences object, or null when there is none (callers then use their
// own defaults). Not owned here.
CGlobalPrefs* GetGlobalPrefs();
void SetGlobalPrefs(CGlobalPrefs* prefs);
