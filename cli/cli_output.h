#pragma once

#include "csv_field.h"
#include "port_listing.h"
#include "profile.h"
#include "setting_compare.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv::cli {

// A CSV field (the records' and the register's CSV): csv_field.h. monitor's rows:
// readings_csv.h.

// ports: an aligned table with a header ("-" for what is unknown), or a JSON array of
// {"device", "description", "manufacturer", "serial_number", "usb_id"} (null when unknown).
QString portsTable(const QList<FoundPort>& ports);
QByteArray portsJson(const QList<FoundPort>& ports);

// SettingDifference and differences() (numbers compared as numbers): setting_compare.h.

// `settings.ad1_urv: profile "120.5", instrument "100.0"`
QString differenceLine(const SettingDifference& difference);

} // namespace qv::cli
