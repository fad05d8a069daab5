/*
 * Keeps track of which plan rows are done, and builds the identity and change record that a bench
 * row writes to the register. Rows are found either by asking the register for each row's newest
 * entry of this plan, or in a JSON file beside the plan. The constructor fixes which store is
 * used: a non-null m_store selects the register path in load(), markDone() and where(). isDone()
 * and count() only read m_done, which load() clears and refills, so they mean nothing until load()
 * has run.
 */
#include "done_rows.h"

#include "register_store.h"
#include "safe_file.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace qv {

namespace {

// Marks a done-rows file; loadFile() refuses any JSON whose format member differs.
constexpr char kFormat[] = "qv418k-done-rows";
// A hundred thousand rows of tag, time and outcome.
constexpr qint64 kMaxBytes = 32 * 1024 * 1024;

} // namespace

UnitChange benchChange(const PlanIdentity& plan, const QString& tag, const QString& port,
                       const QString& identification, const std::optional<ProfileSettings>& asFound)
{
    UnitChange change;
    change.port = port;
    change.identification = identification;
    change.tag = tag;
    change.plan = plan.path;
    change.planHash = plan.sha256;
    // The intended settings are left for the caller; the plan path and the tag are what
    // loadRegister() later matches entries by, and the hash is not compared there.
    change.action = QStringLiteral("commission");
    change.asFound = asFound;
    return change;
}

QString identifyPlan(const QString& path, PlanIdentity& identity)
{
    QByteArray bytes;
    try {
        // A read failure leaves `identity` untouched and returns the reader's message.
        bytes = readRegularFile(path, kMaxPlanBytes);
    } catch (const FileError& error) {
        return QString::fromStdString(error.what());
    }
    // The absolute path is what loadRegister() compares entry.plan against, so a relative and an
    // absolute spelling of one file give the same identity.
    identity.path = QFileInfo(path).absoluteFilePath();
    // Lowercase hex of the file's exact bytes, so any edit to the plan, even in whitespace, gives
    // another hash.
    identity.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return {};
}

DoneRows::DoneRows(const QString& planPath) : m_path(planPath + QStringLiteral(".done.json")) {}

DoneRows::DoneRows(const PlanIdentity& plan, const Register& store) : m_plan(plan), m_store(&store)
{
}

QString DoneRows::where() const
{
    return m_store != nullptr ? QStringLiteral("the register ") + m_store->location() : m_path;
}

QString DoneRows::load(const QList<PlannedUnit>& units)
{
    // Cleared first, so a failed or repeated load never mixes with earlier results.
    m_done.clear();
    return m_store != nullptr ? loadRegister(units) : loadFile();
}

QString DoneRows::loadRegister(const QList<PlannedUnit>& units)
{
    try {
        for (const PlannedUnit& unit : units) {
            HistoryFilter filter;
            filter.tag = unit.tag;
            // Newest first: the first entry of this plan decides.
            m_store->history(filter, [&](const RegisterEntry& entry) {
                if (entry.plan != m_plan.path) {
                    return true; // another plan's, or no plan's: not this row's
                }
                if (isPassingResult(entry.result) && entry.intended == unit.settings) {
                    m_done.insert(unit.tag, {entry.time, entry.result});
                }
                return false;
            });
        }
    } catch (const RegisterError& error) {
        // A register error partway through drops the rows already found, so the caller gets either
        // every row's answer or none.
        m_done.clear();
        return QString::fromUtf8(error.what());
    }
    return {};
}

QString DoneRows::loadFile()
{
    // No file yet means nothing is done, not an error.
    if (!QFileInfo::exists(m_path)) {
        return {};
    }
    QByteArray bytes;
    try {
        bytes = readRegularFile(m_path, kMaxBytes);
    } catch (const FileError& error) {
        return QString::fromStdString(error.what());
    }
    // Text that is not JSON gives an empty object, which then fails the format test below.
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();
    if (top.value(QLatin1String("format")).toString() != QLatin1String(kFormat) ||
        !top.value(QLatin1String("done")).isObject()) {
        return m_path + QStringLiteral(": not a list of done rows (move it away to start over)");
    }
    const QJsonObject done = top.value(QLatin1String("done")).toObject();
    for (auto it = done.begin(); it != done.end(); ++it) {
        const QJsonObject row = it.value().toObject();
        // Every key under done counts as done, whatever its time and outcome hold; a time that is
        // not ISO text becomes an invalid QDateTime.
        m_done.insert(it.key(), {QDateTime::fromString(row.value(QLatin1String("time")).toString(),
                                                       Qt::ISODate),
                                 row.value(QLatin1String("outcome")).toString()});
    }
    return {};
}

QString DoneRows::markDone(const QString& tag, const QString& outcome)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_store != nullptr) {
        // Nothing is written: the unit's own result entry in the register is the record.
        m_done.insert(tag, {now, outcome});
        return {};
    }
    const bool existed = m_done.contains(tag);
    const Done before = m_done.value(tag);
    // Milliseconds are dropped because the ISO text written by serialized() holds whole seconds,
    // so memory matches what a later loadFile() reads.
    m_done.insert(tag, {now.addMSecs(-now.time().msec()), outcome});
    try {
        replaceFile(m_path, serialized());
    } catch (const FileError& error) {
        // On a failed write the previous entry, or its absence, is restored, so m_done never
        // claims a row that the file does not hold.
        if (existed) {
            m_done.insert(tag, before);
        } else {
            m_done.remove(tag);
        }
        return QString::fromStdString(error.what());
    }
    return {};
}

QByteArray DoneRows::serialized() const
{
    QJsonObject done;
    for (auto it = m_done.begin(); it != m_done.end(); ++it) {
        done.insert(it.key(), QJsonObject{{"time", it->time.toString(Qt::ISODate)},
                                          {"outcome", it->outcome}});
    }
    // The whole file is rebuilt each time from every entry in m_done, and replaceFile() puts it in
    // place as one file.
    return QJsonDocument(QJsonObject{{"format", kFormat}, {"version", 1}, {"done", done}})
        .toJson(QJsonDocument::Indented);
}

} // namespace qv
