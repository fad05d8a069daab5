#pragma once

class QTableWidget;

namespace qv {

// The tables of settings that Write All and Compare show, set up and marked alike.

// Read-only, no row numbers, each row as tall as its text, the last column stretched
// to the edge; a cell never wraps (a word is never cut in two), its column is widened
// to its text instead.
void setUpSettingsTableView(QTableWidget& table);

// A row whose setting differs between the two sides is bold and dark red in every
// column; one that does not is shown plainly again. Cells not made yet are left out.
void markDifferingRow(QTableWidget& table, int row, bool differs);

} // namespace qv
