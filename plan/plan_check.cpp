/*
 * Checks every row of a parsed plan before anything is sent, resolves each row's settings, and
 * collects all problems instead of stopping at the first. checkPlan() walks the rows once. For
 * each row it checks the tag and port, reads the base profile through BaseProfiles, lays the row's
 * own cells over it, and checks the result through checkSettings() with one shared ValueChecks
 * cache. Hashes keyed by case-folded tag, port identity and bus remember the first row that took
 * each value, so later rows are reported against it. Only after all rows are read does a second
 * pass compare each adapter port with the configuration ports.
 */
#include "plan_check.h"

#include "unit_values.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <optional>

namespace qv {

namespace {

// Counts C0 control characters and DEL; characters above 0x7F, C1 controls included, pass.
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

QString quoted(const QString& text)
{
    // Writes a one-element JSON array and drops its brackets, leaving the JSON string literal: a"b
    // becomes ["a\"b"], then "a\"b" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The window's own rule for one setting's text (key filters, conversion, list items).
QString windowProblem(const QString& key, const QString& value)
{
    // The result is dereferenced unchecked; each caller here passes a key taken from
    // settingsTable().
    return valueProblem(*findSetting(key), value);
}

// The problems of one value, remembered: a plan repeats the same few values many times.
class ValueChecks
{
public:
    QString problem(const QString& key, const QString& value)
    {
        // Key and value are joined by a line break, as baud_rate, newline, 9600, so the pair forms
        // one hash key.
        const QString id = key + u'\n' + value;
        const auto found = m_known.constFind(id);
        if (found != m_known.constEnd()) {
            return *found;
        }
        // The unit's rules run only when the window's rules pass, so a value reports at most one
        // problem; an empty answer is remembered too.
        QString problem = windowProblem(key, value);
        if (problem.isEmpty()) {
            problem = unitValueProblem(key, value);
        }
        m_known.insert(id, problem);
        return problem;
    }

private:
    QHash<QString, QString> m_known;
};

// Settings problems of one row or profile, in the window's order of the settings.
// Keys in `unknown` come from a base profile that could not be read: not checked.
void checkSettings(const ProfileSettings& settings, const QStringList& missing,
                   const QStringList& unknown, bool broadcast, ValueChecks& checks,
                   const std::function<void(QString, QString)>& add)
{
    // Walks settingsTable(), so problems come out in that fixed order whatever order the plan's
    // columns had.
    for (const Setting& field : settingsTable()) {
        const QString key = QString::fromLatin1(field.key);
        // Unknown is tested before missing, so a key in both lists is skipped silently.
        if (unknown.contains(key)) {
            continue;
        }
        if (missing.contains(key)) {
            add(key, QStringLiteral("missing (the row gives none and has no base profile)"));
            continue;
        }
        const QString& value = settings.*field.member;
        QString problem = checks.problem(key, value);
        // The broadcast rule runs only on an address that passed every other check, so a bad text
        // is not also reported as address 0.
        if (problem.isEmpty() && key == QLatin1String("address") && addressNumber(value) == 0 &&
            !broadcast) {
            problem = QStringLiteral("address 0 is the broadcast address: every unit on the bus "
                                     "acts on it (if that is meant, say so: "
                                     "allow_broadcast_address = yes on a plan's row, "
                                     "--allow-broadcast-address on the command line)");
        }
        if (!problem.isEmpty()) {
            // The message starts with the quoted value, which makes PlanProblem::line() join it to
            // the column with " = ", as in ad1_urv = "0-250": not a number.
            add(key, quoted(value) + QStringLiteral(": ") + problem);
        }
    }
}

QString rowName(int row, const QString& tag)
{
    // Row 3 with tag LT-103 gives "row 3 (LT-103)"; a row with no tag gives just "row 3".
    return tag.isEmpty() ? QStringLiteral("row %1").arg(row)
                         : QStringLiteral("row %1 (%2)").arg(row).arg(shownText(tag));
}

// "row 3's (LT-103)", as a message names the row a value is already taken by.
QString rowsName(int row, const QString& tag)
{
    return tag.isEmpty() ? QStringLiteral("row %1's").arg(row)
                         : QStringLiteral("row %1's (%2)").arg(row).arg(shownText(tag));
}

// The port as compared for duplicates: a device path by the file it names (a symbolic
// link and its target are one port), anything else as written.
QString portIdentity(const QString& port)
{
    if (port.startsWith(u'/')) {
        // canonicalFilePath() is empty when the path does not exist; cleanPath() still makes
        // /dev//ttyUSB0 and /dev/ttyUSB0 the same port.
        const QString canonical = QFileInfo(port).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(port) : canonical;
    }
    return port.toUpper(); // COM3 and com3 are one port
}

// Base profiles, each read once however many rows name it.
class BaseProfiles
{
public:
    explicit BaseProfiles(const QString& planPath) : m_folder(QFileInfo(planPath).absoluteDir()) {}

    // The profile, or the reason it cannot be used.
    const std::optional<Profile>& load(const QString& name, QString* problem)
    {
        // A relative name resolves against the plan's folder, while an absolute one stays as it
        // is. The cleaned path is the cache key, so a/../p.json and p.json are read once.
        const QString path = QDir::cleanPath(m_folder.absoluteFilePath(name));
        if (!m_loaded.contains(path)) {
            try {
                // A failed read is cached as nullopt with its reason, so every row naming that
                // profile gets the same message without a second read.
                m_loaded.insert(path, loadProfile(path));
            } catch (const ProfileError& error) {
                m_loaded.insert(path, std::nullopt);
                m_problems.insert(path, QString::fromStdString(error.what()));
            }
        }
        *problem = m_problems.value(path);
        // `problem` was set above to the cached reason, which is empty after a good read. The
        // returned reference points into m_loaded, so use it before the next load(), because an
        // insertion may move entries.
        return m_loaded[path];
    }

private:
    QDir m_folder;
    QHash<QString, std::optional<Profile>> m_loaded;
    QHash<QString, QString> m_problems;
};

// The first row that took a tag, port or bus address, kept so that later duplicates can name it.
struct BusFirst
{
    int row;
    QString tag;
};

} // namespace

QString shownText(const QString& text, int limit)
{
    QString shown;
    // The text is cut to `limit` characters before escaping, so a tab, shown as \x09, still counts
    // as one. With the default 40, a 45-character text shows its first 40 and then "...".
    for (const QChar c : text.left(limit)) {
        shown += c.unicode() < 0x20 || c.unicode() == 0x7F
                     ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                     : QString(c);
    }
    return text.size() > limit ? shown + QStringLiteral("...") : shown;
}

QString PlanProblem::line() const
{
    // Row 0, as settingProblems() gives, has no row prefix.
    QString text = row > 0 ? rowName(row, tag) + QStringLiteral(": ") : QString();
    if (!column.isEmpty()) {
        text += column + (message.startsWith(u'"') ? QStringLiteral(" = ") : QStringLiteral(": "));
    }
    return text + message;
}

QList<PlanProblem> settingProblems(const ProfileSettings& settings, bool allowBroadcast)
{
    QList<PlanProblem> problems;
    ValueChecks checks;
    // Every key is checked and none is counted missing or unknown; problems carry row 0 and no
    // tag.
    checkSettings(settings, {}, {}, allowBroadcast, checks, [&](QString column, QString message) {
        problems.append({0, {}, column, message});
    });
    return problems;
}

CheckedPlan checkPlan(const Plan& plan)
{
    CheckedPlan checked;
    ValueChecks checks;
    BaseProfiles bases(plan.path);
    // Keyed by case-folded tag and by portIdentity(). Each holds the first row, so a third
    // duplicate also names the first.
    QHash<QString, BusFirst> tags, ports;
    // Per bus: the first row at each address, and the first row's baud rate and parity.
    QHash<QString, QHash<int, BusFirst>> busAddresses;
    QHash<QString, PlannedUnit> busLine;

    checked.units.reserve(plan.rows.size());
    for (const PlanRow& row : plan.rows) {
        const auto add = [&](const QString& column, const QString& message) {
            checked.problems.append({row.number, row.tag, column, message});
        };
        // Settings start empty; they are filled from the base profile, then from the row's own
        // cells.
        PlannedUnit unit{row.number, row.tag, row.port, row.bus, {}, row.modbusPort};

        // The chain reports at most one tag problem per row, and only a tag that passed the
        // earlier checks enters the duplicate check, where LT-103 and lt-103 clash.
        if (row.tag.isEmpty()) {
            add(kTagColumn, QStringLiteral("missing (every row names its unit)"));
        } else if (row.tag.size() > kMaxTagLength) {
            add(kTagColumn, QStringLiteral("%1 characters; a tag has at most %2")
                                .arg(row.tag.size())
                                .arg(kMaxTagLength));
        } else if (hasControlCharacter(row.tag)) {
            add(kTagColumn, QStringLiteral("holds a control character"));
        } else if (const auto first = tags.constFind(row.tag.toCaseFolded());
                   first != tags.constEnd()) {
            add(kTagColumn, QStringLiteral("%1 is also %2 tag")
                                .arg(shownText(row.tag), rowsName(first->row, first->tag)));
        } else {
            tags.insert(row.tag.toCaseFolded(), {row.number, row.tag});
        }

        // An empty port is allowed and is not compared for duplicates.
        if (hasControlCharacter(row.port) || row.port.size() > 1000) {
            add(kPortColumn, QStringLiteral("not a port name (control characters or too long)"));
        } else if (!row.port.isEmpty()) {
            const QString identity = portIdentity(row.port);
            if (const auto first = ports.constFind(identity); first != ports.constEnd()) {
                add(kPortColumn, QStringLiteral("%1 is also %2")
                                     .arg(shownText(row.port), rowsName(first->row, first->tag)));
            } else {
                ports.insert(identity, {row.number, row.tag});
            }
        }
        if (hasControlCharacter(row.modbusPort) || row.modbusPort.size() > 1000) {
            add(kModbusPortColumn,
                QStringLiteral("not a port name (control characters or too long)"));
        }
        // An empty cell means no. Any text other than yes or no, in any case, is a problem,
        // although take() has already read it as not allowing.
        if (!row.broadcastText.isEmpty() &&
            row.broadcastText.compare(QLatin1String("yes"), Qt::CaseInsensitive) != 0 &&
            row.broadcastText.compare(QLatin1String("no"), Qt::CaseInsensitive) != 0) {
            add(kBroadcastColumn, quoted(row.broadcastText) + QStringLiteral(": yes or no"));
        }

        QStringList missing, unknown;
        bool baseRead = true;
        // A row with no profile starts from empty settings.
        if (!row.profile.isEmpty()) {
            QString problem;
            const std::optional<Profile>& base = bases.load(row.profile, &problem);
            if (base) {
                unit.settings = base->settings;
            } else {
                baseRead = false;
                add(kProfileColumn, quoted(row.profile) + QStringLiteral(": ") + problem);
            }
        }
        // A key the row gives overrides the base. A key it omits is missing when there is no base,
        // unknown when the base failed, and otherwise keeps the base's value.
        for (const Setting& field : settingsTable()) {
            const QString key = QString::fromLatin1(field.key);
            const auto given = row.overrides.constFind(key);
            if (given != row.overrides.constEnd()) {
                unit.settings.*field.member = *given;
            } else if (row.profile.isEmpty()) {
                missing << key;
            } else if (!baseRead) {
                unknown << key;
            }
        }
        // Counted after the tag, port and profile problems, so settingsUsable asks only whether
        // checkSettings() added any.
        const qsizetype before = checked.problems.size();
        checkSettings(unit.settings, missing, unknown, row.allowBroadcast, checks, add);
        // The bus is checked on settings known to be sound only.
        const bool settingsUsable = baseRead && checked.problems.size() == before;

        // A row without a bus, or with unsound settings, takes no part in the bus checks.
        if (!row.bus.isEmpty() && settingsUsable) {
            // Addresses on a bus are compared by addressNumber(), not by their text.
            const int address = addressNumber(unit.settings.address);
            auto& addresses = busAddresses[row.bus];
            if (const auto first = addresses.constFind(address); first != addresses.constEnd()) {
                add({}, QStringLiteral("address %1 is also %2 on bus %3")
                            .arg(address)
                            .arg(rowsName(first->row, first->tag), shownText(row.bus)));
            } else {
                addresses.insert(address, {row.number, row.tag});
            }
            // The first usable row on a bus sets its line. Each later row's baud rate and parity
            // are compared as text with that row, and each difference is one problem.
            const auto line = busLine.constFind(row.bus);
            if (line == busLine.constEnd()) {
                busLine.insert(row.bus, unit);
            } else {
                const QString firstRow = rowsName(line->row, line->tag);
                if (line->settings.baudRate != unit.settings.baudRate) {
                    add(QStringLiteral("baud_rate"),
                        QStringLiteral("%1 differs from %2 %3 on bus %4")
                            .arg(unit.settings.baudRate, firstRow, line->settings.baudRate,
                                 shownText(row.bus)));
                }
                if (line->settings.parity != unit.settings.parity) {
                    add(QStringLiteral("parity"),
                        QStringLiteral("%1 differs from %2 %3 on bus %4")
                            .arg(unit.settings.parity, firstRow, line->settings.parity,
                                 shownText(row.bus)));
                }
            }
        }
        // Every row is kept, problems or not; CheckedPlan::units is only usable when problems is
        // empty.
        checked.units.append(unit);
    }
    // The adapter on the bus is not a unit's configuration port: the check would open
    // the port a unit is written through.
    for (const PlannedUnit& unit : std::as_const(checked.units)) {
        if (unit.modbusPort.isEmpty()) {
            continue;
        }
        // Compared by portIdentity() against the configuration ports of all rows, this row's own
        // included, so COM3 as an adapter and com3 as any row's port is a problem.
        if (const auto first = ports.constFind(portIdentity(unit.modbusPort));
            first != ports.constEnd()) {
            checked.problems.append(
                {unit.row, unit.tag, QString::fromLatin1(kModbusPortColumn),
                 QStringLiteral("%1 is %2 port")
                     .arg(shownText(unit.modbusPort), rowsName(first->row, first->tag))});
        }
    }
    return checked;
}

} // namespace qv
