// The form's part of the window tree (client/objects/viewdescribe.h): one "box" line for each
// active box of a form: its id, class id, text as the box exports it (nothing for a password
// box), flags (c current, g greyed, h highlighted, r read-only) and its rectangle on the screen.
#pragma once

void RegisterFormDescriber();
