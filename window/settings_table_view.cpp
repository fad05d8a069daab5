/*
 * Marks and sets up the QTableWidgets that list settings; both functions change only how cells
 * look, never what they hold.
 */
#include "settings_table_view.h"

#include <QBrush>
#include <QHeaderView>
#include <QTableWidget>

namespace qv {

void setUpSettingsTableView(QTableWidget& table)
{
    table.verticalHeader()->hide();
    table.verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.setWordWrap(false);
    table.horizontalHeader()->setStretchLastSection(true);
}

void markDifferingRow(QTableWidget& table, int row, bool differs)
{
    for (int column = 0; column < table.columnCount(); ++column) {
        QTableWidgetItem* item = table.item(row, column);
        if (item == nullptr)
            continue;
        QFont font = item->font();
        font.setBold(differs);
        item->setFont(font);
        // An empty QBrush puts the style's default colour back, so unmarking a row undoes an
        // earlier dark red.
        item->setForeground(differs ? QBrush(Qt::darkRed) : QBrush());
    }
}

} // namespace qv
