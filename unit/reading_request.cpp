/*
 * Asks a unit for one Real-Time Data reading through any Exchange. Both the answer path and the
 * failure path end in a single `done` call, carrying either a reading or a reason.
 */
#include "reading_request.h"

#include "shown_bytes.h"

#include <chrono>

namespace qv {

void requestReading(Exchange& exchange, ReadingDone done)
{
    exchange.exchange(
        buildCommand(Command::RealTimeData, {}),
        [done](const QByteArray& answer) {
            if (const auto reading =
                    readingFromStatusAnswer(bytesView(answer), std::chrono::system_clock::now())) {
                done(reading, {});
            } else {
                done(std::nullopt, QStringLiteral("the Real-Time Data answer held no complete "
                                                  "reading: \"%1\"")
                                       .arg(shownBytes(answer)));
            }
        },
        [done](const ExchangeFailure& failure) { done(std::nullopt, failure.message); });
}

} // namespace qv
