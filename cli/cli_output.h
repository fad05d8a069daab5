#pragma once

#include "answer_values.h"
#include "port_listing.h"
#include "profile.h"
#include "setting_compare.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace qv::cli {

// monitor's CSV (RFC 4180): a header, then one row per answer. A value holding a comma,
// a quote or a line break is quoted, so a row always has five fields.
QString csvHeader(); // "time,address,UTODV,AD01,AD02"
QString csvRow(const QDateTime& time, const Readings& readings);
// One CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
QString csvField(const QString& text);

// ports: an aligned table with a header ("-" for what is unknown), or a JSON array of
// {"device", "description", "manufacturer", "serial_number", "usb_id"} (null when unknown).
QString portsTable(const QList<FoundPort>& ports);
QByteArray portsJson(const QList<FoundPort>& ports);

// SettingDifference and differences() (numbers compared as numbers): setting_compare.h.

// `settings.ad1_urv: profile "120.5", instrument "100.0"`
QString differenceLine(const SettingDifference& difference);

} // namespace qv::cli
