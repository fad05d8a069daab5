#pragma once

#include "line_owner.h"
#include "register_entry.h"
#include "register_store.h"

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class Tmainform1;

namespace qv {

class FormRegister;

// History: the register's entries for the unit on the open port (found by its
// identification, read from the unit now) or for a tag typed in, newest first, a page at
// a time; each entry opens its as-found/as-left table with the changed settings marked,
// its frames and answers; Certificate... hands out the entry's certificate. Every read of
// the register runs on the register's own thread, so the window answers while a large
// register is searched.
class HistoryWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPage = 200;

    HistoryWindow(Tmainform1& form, FormRegister& records);

    // Reads the identification of the unit on the open port, then lists its entries.
    void showOpenUnit();
    void showTag(const QString& tag);
    void showIdentification(const QString& identification);
    // The next page of the list.
    void showMore();
    // Opens the entry of this row of the list.
    void openRow(int row);
    void certificate();

    enum Column {
        EntryColumn,
        TimeColumn,
        OperatorColumn,
        ActionColumn,
        ResultColumn,
        TagColumn,
        IdentificationColumn,
        PortColumn,
        ReasonColumn
    };
    enum SettingsColumn { SettingColumn, FoundColumn, SentColumn, LeftColumn, ChangedColumn };
    QTableWidget* list() const { return m_list; }
    QTableWidget* settings() const { return m_settings; }
    QLineEdit* tagField() const { return m_tag; }
    QPushButton* moreButton() const { return m_more; }
    QPushButton* certificateButton() const { return m_certificate; }
    QString statusText() const;
    QString entryText() const;
    // The entry opened, whole; none before.
    const std::optional<RegisterEntry>& openedEntry() const { return m_opened; }

signals:
    // A page of the list has come (or its failure is shown).
    void listed();
    // An entry has been opened (or its failure is shown).
    void entryOpened();

private:
    void list(const HistoryFilter& filter, const QString& what);
    void fetch();
    void showEntry(const RegisterEntry& entry);
    void clearEntry();

    Tmainform1& m_form;
    FormRegister& m_records;
    LineClient m_client;
    QLineEdit* m_tag;
    QPushButton* m_unit;
    QPushButton* m_show;
    QLabel* m_status;
    QTableWidget* m_list;
    QPushButton* m_more;
    QLabel* m_entryText;
    QTableWidget* m_settings;
    QPushButton* m_certificate;
    HistoryFilter m_filter;
    QString m_what;
    int m_request = 0; // answers for an earlier list or entry are stale
    int m_entryRequest = 0;
    std::optional<RegisterEntry> m_opened;
};

} // namespace qv
