/*
 * Helpers the end-to-end tests share: build the receive-view text a configuration should produce,
 * feed control commands to the simulator, and press window buttons while polling until the window
 * agrees with the simulator. The polling steps snapshot or query state through SimProcess and
 * WindowOperator and then wait with QTest::qWaitFor, which keeps the event loop running so that
 * serial answers can arrive. The wait counts as done only once the window's link has returned to
 * rcIdle, so a half-finished exchange never passes. The last helper returns a fixed profile for
 * tests that type settings.
 */
#include "e2e_steps.h"

#include "form_extras.h"
#include "form_register.h"
#include "sim_process.h"
#include "window_operator.h"

#include <QTest>

QString parameterAnswerView(const QMap<QString, QString>& c)
{
    // Fourteen placeholders need two arg calls, because the multi-string overload takes at most
    // nine. The first call fills %1 to %9. The second fills the lowest placeholders still left,
    // %10 to %14, in order.
    return QStringLiteral("STQ:%1\nMR485B:%2,%3\nDAV:%4,%5,%6\nPA1:%7\nPA2:%8\n"
                          "AD01:%9,%10,%11\nAD02:%12,%13,%14\n")
        .arg(c["address"], c["baud"], c["parity"], c["variable"], c["ma4"], c["ma20"], c["pz1"],
             c["pz2"], c["ad1urv"])
        .arg(c["ad1lrv"], c["ad1start"], c["ad2urv"], c["ad2lrv"], c["ad2start"]);
}

bool applyAll(SimProcess& sim, const QStringList& commands)
{
    // Stops at the first refusal, so any later commands are never sent.
    for (const QString& command : commands) {
        if (!sim.apply(command)) {
            qWarning("simulator refused '%s'", qPrintable(command));
            return false;
        }
    }
    return true;
}

bool readParametersMatchesInstrument(WindowOperator& op, SimProcess& sim)
{
    // Taken before the click, so the window is compared with the configuration the instrument held
    // when it was asked.
    const QMap<QString, QString> config = sim.config();
    op.click("Button32");
    const auto matches = [&] {
        return op.shown("Memo8") == parameterAnswerView(config) &&
               parameterLine(op.parameters()) == parameterLine(config) &&
               op.window().link().requestCode() == qv::RequestCode::rcIdle;
    };
    // All three conditions must hold at the same poll. A view that matches while a request is
    // still pending keeps waiting.
    if (QTest::qWaitFor(matches, kAnswerTimeoutMs))
        return true;
    qWarning("after Read Parameters\n  instrument %s\n  window     %s\n  receive view '%s'",
             qPrintable(parameterLine(config)), qPrintable(parameterLine(op.parameters())),
             qPrintable(op.shown("Memo8")));
    return false;
}

bool communicationTestNamesUnit(WindowOperator& op)
{
    op.click("Button14");
    const auto named = [&] {
        const qv::FormRegister& records = op.window().extras().records();
        // The unit counts as named once the register holds a non-empty identification under the
        // link's current port name.
        return !records.knownUnit(op.window().link().portName()).identification.isEmpty() &&
               op.window().link().requestCode() == qv::RequestCode::rcIdle;
    };
    if (QTest::qWaitFor(named, kAnswerTimeoutMs))
        return true;
    qWarning("after Communication Test the unit is not named; receive view '%s'",
             qPrintable(op.shown("Memo8")));
    return false;
}

qv::ProfileSettings typedSettings()
{
    qv::ProfileSettings s;
    s.address = "17";
    s.baudRate = "19200";
    s.parity = "Even";
    s.outputVariable = "1 AD2";
    s.output4mA = "4";
    s.output20mA = "19.75";
    s.ad1Urv = "120.5";
    s.ad1Lrv = "-01.5";
    s.ad1Start = "002.0";
    s.ad2Urv = "080.0";
    s.ad2Lrv = "010.0";
    s.ad2Start = "011.5";
    s.ad1FineTuning = "150";
    s.ad2FineTuning = "7";
    return s;
}
