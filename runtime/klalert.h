// Alerts and question dialogs built from string lists, Macintosh style: string 1 of the
// list is the dialog's title, string 2 its message, then the texts of its buttons; "^0" to
// "^3" in them stand for up to four parameter texts.
//
// KLAlert shows dialog template 1 (message 1006, buttons 1001-1004), KLAskTextAlert
// template 2 (message 1005, second text 1006, buttons 1001-1003, edit field 1007). Buttons
// without a string are hidden; the message grows to fit its text and what lies below it
// moves down.
#pragma once

#include <cstdint>

#include "platform/win32/dialogs.h"

inline constexpr int32_t kKLAlertTemplate = 1;
inline constexpr int32_t kKLAskTextTemplate = 2;
inline constexpr int32_t kKLAlertStringsMax = 10;

// Shows the alert of string list `list_id`. Returns the chosen button's number (1 for the
// first), or, when the dialog ends with Cancel, the number of buttons. Returns 2 at once,
// showing nothing, when the list has no string 1; -1 when the dialog cannot be shown.
int32_t KLAlert(int32_t list_id, const unsigned char* p0 = nullptr, const unsigned char* p1 = nullptr,
                const unsigned char* p2 = nullptr, const unsigned char* p3 = nullptr);
// The text alert of list `list_id`: the edit field starts with `text` (a KLStr255) and, when
// a button of the first or fourth place (or OK) closes the dialog, at most `maximum`
// characters of it are read back into `text`. Results as KLAlert, Cancel giving the number
// of buttons.
int32_t KLAskTextAlert(int32_t list_id, unsigned char* text, int32_t maximum);

// Replaces "^0" ... "^3" in `text` (a KLStr255, in place) by the parameter texts (null: an
// empty text); "^" followed by another character gives that character, and a "^" that ends
// the text is kept. The result is cut at `maximum` characters.
void KLExpandParamText(unsigned char* text, int32_t maximum, const unsigned char* p0, const unsigned char* p1,
                       const unsigned char* p2, const unsigned char* p3);
// The number of strings 1, 2, ... of the list, at most 10.
int32_t KLCountIndStrings(int32_t list_id);
// Sets control `id` to string `number` of the list after parameter expansion; hides the
// control when the list has no such string.
void KLSetDlgItemFromList(HWND dialog, int32_t list_id, int32_t number, int32_t id, const unsigned char* p0,
                          const unsigned char* p1, const unsigned char* p2, const unsigned char* p3);
// Grows (or shrinks) a static text control to fit its text word-wrapped to its width; the
// controls 1001-1009 below it move by as much, and so does the dialog's bottom edge.
void KLFitDialogText(HWND dialog, int32_t id);
