#include "done_rows.h"

#include "safe_file.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace qv {

namespace {

constexpr char kFormat[] = "qv418k-done-rows";
// A hundred thousand rows of tag, time and outcome.
constexpr qint64 kMaxBytes = 32 * 1024 * 1024;

} // namespace

DoneRows::DoneRows(const QString& planPath) : m_path(planPath + QStringLiteral(".done.json")) {}

QString DoneRows::load()
{
    m_done.clear();
    if (!QFileInfo::exists(m_path)) {
        return {};
    }
    QByteArray bytes;
    try {
        bytes = readRegularFile(m_path, kMaxBytes);
    } catch (const FileError& error) {
        return QString::fromStdString(error.what());
    }
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();
    if (top.value(QLatin1String("format")).toString() != QLatin1String(kFormat) ||
        !top.value(QLatin1String("done")).isObject()) {
        return m_path + QStringLiteral(": not a list of done rows (move it away to start over)");
    }
    const QJsonObject done = top.value(QLatin1String("done")).toObject();
    for (auto it = done.begin(); it != done.end(); ++it) {
        const QJsonObject row = it.value().toObject();
        m_done.insert(it.key(), {QDateTime::fromString(row.value(QLatin1String("time")).toString(),
                                                       Qt::ISODate),
                                 row.value(QLatin1String("outcome")).toString()});
    }
    return {};
}

QString DoneRows::markDone(const QString& tag, const QString& outcome)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool existed = m_done.contains(tag);
    const Done before = m_done.value(tag);
    m_done.insert(tag, {now.addMSecs(-now.time().msec()), outcome});
    try {
        replaceFile(m_path, serialized());
    } catch (const FileError& error) {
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
    return QJsonDocument(QJsonObject{{"format", kFormat}, {"version", 1}, {"done", done}})
        .toJson(QJsonDocument::Indented);
}

} // namespace qv
