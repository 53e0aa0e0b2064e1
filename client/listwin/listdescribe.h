// The list panes' part of the window tree (client/objects/viewdescribe.h): for a table pane a
// "list" line (rows, the first row shown, the rows that fit, the selected rows joined by
// commas), a "columns" line (the column titles) and one "row" line per row in display order
// with its cells' texts as drawn; a "rowrect" line (row, rectangle on the screen) for each row
// that shows.
#pragma once

void RegisterListDescriber();
