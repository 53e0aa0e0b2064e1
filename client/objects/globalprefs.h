// CGlobalPrefs: the program's preferences, a property object whose property ids are the
// preference ids (2000-2407 text panes, 2097 the undo limit, ...). Objects that follow
// preferences join its client list and are told of every change: a number is only stored,
// and its clients only told, when it differs from the stored one.
#pragma once

#include <cstdint>

#include "client/objects/propertyroot.h"

class CGlobalPrefs;

// What the preferences object calls on its clients; the preference client class of the
// data-exchange layer builds on it.
class CPrefsListener {
 public:
  virtual ~CPrefsListener() = default;
  // id changed; value is the new number (0 for texts and data), type its property type,
  // data and length the stored bytes.
  virtual void PrefsChanged(int32_t id, int32_t value, int32_t type, const void* data, int32_t length) = 0;

  CPrefsListener* nextClient = nullptr;      // the object's client list; not owned
  CPrefsListener* previousClient = nullptr;
  CGlobalPrefs* prefs = nullptr;             // the object it is attached to; not owned
};

class CGlobalPrefs : public CPropertyRoot {
 public:
  ~CGlobalPrefs() override;
  // Stores the value and, when it changed, tells every client. The codes of SetProperty.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;

  // Number, text and data setters by preference id (the notification rules above).
  KLErr SetPrefLong(int32_t id, int32_t value);
  KLErr SetPrefText(int32_t id, const char* text, int32_t length);
  KLErr SetPrefData(int32_t id, const void* data, int32_t length);

  // Links a client at the head of the list (detaching it from any other object first).
  void AttachClient(CPrefsListener* client);
  void DetachClient(CPrefsListener* client);
  CPrefsListener* FirstClient() const { return clients_; }

 private:
  CPrefsListener* clients_ = nullptr;
};

// The program's preferences object (null until the application sets one). Not owned here.
CGlobalPrefs* GetGlobalPrefs();
void SetGlobalPrefs(CGlobalPrefs* prefs);
