#include "form_register.h"

#include "entry_readings.h"
#include "line_owner.h"
#include "mainform1.h"
#include "parameter_answer.h"
#include "register_location.h"
#include "register_worker.h"
#include "serial_link.h"
#include "shown_bytes.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace qv {

namespace {

QSettings settingsStore()
{
    return QSettings(QStringLiteral("qv418k-config"), QStringLiteral("qv418k-config"));
}

const QString kOperatorKey = QStringLiteral("register/operator");
const QString kLocationKey = QStringLiteral("register/location");

// What a Set button's entry names as its action.
QString setAction(Command command)
{
    switch (command) {
    case Command::WriteAddress:
        return QStringLiteral("set address");
    case Command::WriteRs485:
        return QStringLiteral("set RS-485");
    case Command::WriteOutput:
        return QStringLiteral("set current output");
    case Command::WriteAd1Range:
        return QStringLiteral("set AD1 range");
    case Command::WriteAd2Range:
        return QStringLiteral("set AD2 range");
    case Command::WriteFineTuning1:
        return QStringLiteral("set AD1 fine-tuning");
    case Command::WriteFineTuning2:
        return QStringLiteral("set AD2 fine-tuning");
    default:
        return {};
    }
}

QStringList keysOf(Command command)
{
    QStringList keys;
    for (const Setting& field : settingsTable()) {
        if (field.command == command)
            keys << QString::fromLatin1(field.key);
    }
    return keys;
}

// `base` with the settings named by `keys` taken from `values`.
ProfileSettings overlaid(ProfileSettings base, const ProfileSettings& values,
                         const QStringList& keys)
{
    for (const QString& key : keys) {
        if (const Setting* field = findSetting(key))
            base.*field->member = values.*field->member;
    }
    return base;
}

} // namespace

QString storedOperatorName()
{
    return settingsStore().value(kOperatorKey).toString();
}

QString storedRegisterLocation()
{
    return settingsStore().value(kLocationKey).toString();
}

FormRegister::FormRegister(Tmainform1& form)
    : QObject(&form), m_form(form), m_worker(new RegisterWorker(this)),
      m_operator(storedOperatorName()), m_location(storedRegisterLocation()),
      m_answerWait(new QTimer(this))
{
    applyContext();
    m_answerWait->setSingleShot(true);
    m_answerWait->setInterval(LineOwner::kForeignAnswerWait);
    connect(m_answerWait, &QTimer::timeout, this, [this] { finishSet(); });
    // Made before the form connects its own handlers: the settled answer is read here
    // before the form's dispatch empties it.
    SerialLink& link = form.link();
    connect(&form, &Tmainform1::commandSent, this, &FormRegister::onCommandSent);
    connect(&link, &SerialLink::frameSent, this, &FormRegister::onFrameSent);
    connect(&link, &SerialLink::chunkReceived, this, &FormRegister::onChunk);
    connect(&link, &SerialLink::settleTimerExpired, this, &FormRegister::onSettled);
    connect(&link, &SerialLink::closed, this, [this] { finishSet(); });
    connect(&link, &SerialLink::connectionLost, this, [this] { finishSet(); });
}

// A Set still waiting for its answer when the window goes: its frame left, so it is
// recorded as sent without an answer. The register's thread takes the entry before it
// stops (the worker, a child, is destroyed after this).
FormRegister::~FormRegister()
{
    finishSet();
}

void FormRegister::setSettings(const QString& operatorName, const QString& location,
                               const QString& reason)
{
    m_operator = operatorName.trimmed();
    m_location = location.trimmed();
    m_reason = reason;
    QSettings store = settingsStore();
    store.setValue(kOperatorKey, m_operator);
    store.setValue(kLocationKey, m_location);
    store.sync();
    // A notice about the register used so far says nothing about this one.
    m_noticeShown = false;
    m_unrecorded = 0;
    if (m_notice != nullptr)
        m_notice->hide();
    applyContext();
    emit settingsChanged();
}

QString FormRegister::operatorName() const
{
    return m_operator.isEmpty() ? accountName() : m_operator;
}

QString FormRegister::location() const
{
    return chosenRegisterLocation(m_location);
}

RecordContext FormRegister::context() const
{
    RecordContext context{operatorName(), m_reason, QStringLiteral("qv418k-config"),
                          QStringLiteral(QV418K_VERSION)};
    context.reasonHint = tr("give one in Register Settings..., Ctrl+R");
    return context;
}

void FormRegister::applyContext()
{
    m_worker->setContext(location(), context());
}

FormRegister::KnownUnit FormRegister::knownUnit(const QString& port) const
{
    return m_units.value(port);
}

void FormRegister::unitIdentified(const QString& port, const QString& identification)
{
    KnownUnit& unit = m_units[port];
    if (!unit.identification.isEmpty() && unit.identification != identification) {
        // Another unit on the same port: what was read from the one before is not its.
        // A first identification names the unit already read there: its settings stay.
        unit.settings.reset();
        unit.readings = {};
    }
    unit.identification = identification;
}

void FormRegister::unitRead(const QString& port, const ProfileSettings& settings)
{
    m_units[port].settings = settings;
}

void FormRegister::unitWritten(const QString& port, const WriteResult& result)
{
    if (result.readBack) {
        m_units[port].settings = result.readBack;
    } else if (!result.keys(StepState::Confirmed).isEmpty() ||
               !result.keys(StepState::Refused).isEmpty() ||
               !result.keys(StepState::SentUnanswered).isEmpty()) {
        m_units[port].settings.reset();
    }
}

void FormRegister::unitReadingTaken(const QString& port, const Reading& reading)
{
    m_units[port].readings = entryReadings(reading);
}

void FormRegister::onCommandSent(Command command, const QByteArray& frame)
{
    const QString action = setAction(command);
    if (action.isEmpty())
        return; // a query changes nothing
    PendingSet set;
    set.command = command;
    set.frame = frame;
    set.port = m_form.link().portName();
    set.values = fromFieldSnapshot(m_form.fields());
    set.change = std::make_shared<UnitChange>();
    set.id = ++m_sets;
    UnitChange& change = *set.change;
    change.port = set.port;
    const KnownUnit unit = knownUnit(set.port);
    change.identification = unit.identification;
    change.action = action;
    change.asFound = unit.settings;
    if (unit.settings)
        change.intended = overlaid(*unit.settings, set.values, keysOf(command));
    change.readings = unit.readings;
    m_pendingSet = set;
    m_answerWait->start();
    // The frame has left already: the started entry follows it, never holds it back.
    const qint64 id = set.id;
    m_worker->begin(set.change, this, [this, id](const QString& why) {
        if (!why.isEmpty())
            setNotRecorded(why, id);
    });
}

// Any frame on the line after a Set's ends the wait for the Set's answer: what came so
// far is its answer. (The link reports a Set's own frame before the form says it was a
// Set, so the frame reported here is always a later one.)
void FormRegister::onFrameSent(const QByteArray&)
{
    if (m_pendingSet)
        finishSet();
}

void FormRegister::onChunk()
{
    if (!m_pendingSet)
        return;
    m_pendingSet->answered = true;
    m_pendingSet->answer = m_form.link().latestReply();
    m_answerWait->start(); // the wait runs from the last byte
}

void FormRegister::onSettled()
{
    const SerialLink& link = m_form.link();
    QString problem;
    switch (link.requestCode()) {
    case RequestCode::rcParameterRead:
        if (const auto settings = settingsFromAnswer(link.latestReply(), &problem))
            unitRead(link.portName(), *settings);
        break;
    case RequestCode::rcLinkTest:
        if (const auto identification = identificationFromAnswer(link.latestReply(), &problem))
            unitIdentified(link.portName(), *identification);
        break;
    case RequestCode::rcStatusRead:
        // The form's Real-Time Data and Live Readings' polls settle here alike; only a
        // complete reading is kept.
        if (const auto reading = readingFromStatusAnswer(bytesView(link.latestReply()),
                                                         std::chrono::system_clock::now()))
            unitReadingTaken(link.portName(), *reading);
        break;
    default:
        break;
    }
    if (m_pendingSet && m_pendingSet->answered)
        finishSet();
}

void FormRegister::finishSet()
{
    if (!m_pendingSet)
        return;
    m_answerWait->stop();
    const PendingSet set = *m_pendingSet;
    m_pendingSet.reset();
    recordSet(set);
}

void FormRegister::recordSet(const PendingSet& set)
{
    WriteStep step;
    step.command = set.command;
    step.frame.bytes = set.frame.toStdString();
    step.keys = keysOf(set.command);
    WriteResult result;
    if (set.answered) {
        result.steps.append({step, answeredState(set.answer), set.answer});
        result.outcome = WriteResult::Outcome::NotVerified;
    } else {
        result.steps.append({step, StepState::SentUnanswered, {}});
        result.outcome = WriteResult::Outcome::WriteFailed;
        result.failure = ExchangeFailure{ExchangeFailure::Kind::NoAnswer, true,
                                         tr("no answer came to the Set button's frame")};
    }

    // What the unit now holds, as far as its answer tells: confirmed values are taken,
    // a refusal leaves it as it was, no answer leaves it unknown. The change's as-found
    // and intended were set as the frame left (onCommandSent); the unit it names is the
    // one known then. (The register's thread writes only the change's startedAs.)
    const UnitChange& change = *set.change;
    const StepState state = result.steps.first().state;
    if (state == StepState::Confirmed && change.asFound)
        m_units[set.port].settings = change.intended;
    else if (state == StepState::SentUnanswered)
        m_units[set.port].settings.reset();

    const qint64 id = set.id;
    m_worker->finish(set.change, result, this, [this, id](const QString& why, qint64 entry) {
        if (!why.isEmpty()) {
            setNotRecorded(why, id);
        } else if (m_lastUnrecorded != id) {
            // Kept again: a later failure is news again.
            m_noticeShown = false;
            m_unrecorded = 0;
        }
        emit setRecorded(entry, why);
    });
}

QString FormRegister::noticeText() const
{
    return m_noticeText != nullptr ? m_noticeText->text() : QString();
}

// Once per run of failures, beside the form, never in its way: the form's buttons work on.
void FormRegister::setNotRecorded(const QString& why, qint64 setId)
{
    // A Set whose started and result entries both fail is one change not recorded.
    if (m_lastUnrecorded != setId)
        ++m_unrecorded;
    m_lastUnrecorded = setId;
    m_lastFailure = why;
    if (m_notice == nullptr) {
        m_notice = new QDialog(&m_form);
        m_notice->setObjectName(QStringLiteral("registerNotice"));
        m_notice->setWindowTitle(tr("Register"));
        m_notice->setModal(false);
        m_notice->setAttribute(Qt::WA_ShowWithoutActivating);
        m_noticeText = new QLabel(m_notice);
        m_noticeText->setObjectName(QStringLiteral("registerNoticeText"));
        m_noticeText->setWordWrap(true);
        m_noticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, m_notice);
        connect(buttons, &QDialogButtonBox::rejected, m_notice, &QDialog::hide);
        auto* layout = new QVBoxLayout(m_notice);
        layout->addWidget(m_noticeText);
        layout->addWidget(buttons);
        m_notice->resize(420, 160);
    }
    m_noticeText->setText(
        tr("%n change(s) made with the form's Set buttons could not be recorded in the "
           "register (the frames were sent):",
           nullptr, m_unrecorded) +
        u'\n' + m_lastFailure + u'\n' +
        tr("Choose another register in Register Settings... (Ctrl+R), or mend this one."));
    if (m_noticeShown)
        return;
    m_noticeShown = true;
    const QRect form = m_form.frameGeometry();
    m_notice->move(form.right() + 8, form.top());
    m_notice->show();
}

} // namespace qv
