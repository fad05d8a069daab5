#pragma once

#include "exchange.h"
#include "reading.h"

#include <QString>

#include <functional>
#include <optional>

namespace qv {

// One real-time reading asked of a unit: a Real-Time Data frame on `exchange` and its
// answer taken as the live readings take it (readingFromStatusAnswer). `done` gets the
// reading, or none and why not (no answer, the connection gone, an answer without all
// four values); it is called once, unless the exchange is abandoned.
using ReadingDone = std::function<void(const std::optional<Reading>& reading, const QString& why)>;
void requestReading(Exchange& exchange, ReadingDone done);

} // namespace qv
