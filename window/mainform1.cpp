#include "mainform1.h"

#include "accessible_names.h"
#include "classic_look.h"
#include "error_report.h"
#include "field_filter.h"
#include "form_extras.h"
#include "line_owner.h"
#include "reply_dispatch.h"
#include "settings_table.h"
#include "shown_bytes.h"
#include "ui_mainform1.h"
#include "window_placement.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>
#include <variant>

namespace {

constexpr QPoint kWindowPosition{331, 273};
constexpr QSize kWindowOuterSize{628, 541};
const QString kOpenCaption = QStringLiteral("Open");
const QString kCloseCaption = QStringLiteral("Close");

// Runs one handler's work; a failure is shown to the operator and changes nothing more.
template <typename Action> void reportingFailures(QWidget* window, Action&& action)
{
    try {
        action();
    } catch (const std::exception& failure) {
        qv::reportError(window, QString::fromUtf8(failure.what()));
    }
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// An editable combo box keeps its last index while the operator types over it; the
// typed text counts as a selection only when it names an item, otherwise there is none.
int selectedIndex(const QComboBox* combo)
{
    const int current = combo->currentIndex();
    if (current >= 0 && combo->itemText(current) == combo->currentText())
        return current;
    return combo->findText(combo->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// An index without an item leaves the box with no selection and no text (an editable
// box empties its text when its index becomes -1).
void selectItem(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// A person cannot follow a view redrawn faster than this; a device server flooding the
// link delivered a chunk every few microseconds, and redrawing each froze the window.
constexpr std::chrono::milliseconds kReceiveViewRedrawInterval{100};

// The receive view shows the reply, one character per byte, up to its first NUL; the
// view itself ends a line at CR, LF or CR LF.
QString receiveViewText(const QByteArray& reply)
{
    const qsizetype nul = reply.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? reply : reply.left(nul));
}

} // namespace

Tmainform1::Tmainform1(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::Tmainform1>()), m_lineOwner(makeLineOwner()),
      m_extras(new qv::FormExtras(*this)), m_receiveViewTimer(new QTimer(this))
{
    m_receiveViewTimer->setSingleShot(true);
    m_receiveViewTimer->setInterval(kReceiveViewRedrawInterval);
    connect(m_receiveViewTimer, &QTimer::timeout, this, &Tmainform1::showPendingReceived);
    Q_INIT_RESOURCE(mainform1);
    qv::preferCompatibleFonts();
    m_ui->setupUi(this);
    qv::applyClassicLook(*this, *m_ui->Label59);
    qv::applyAccessibleNames(*this);
    qv::growLabelsToCaptions(*this);
    move(kWindowPosition);
    installFieldFilters();
    connectCommands();
    connectLink();
    FormCreate();
}

Tmainform1::~Tmainform1() = default;

// Every frame of the additions goes out with no request pending: the answers are theirs,
// and none fills the form's fields (live polling's client sends with its own). Each
// frame goes once the answer before it has settled, as the operator would see it.
qv::LineOwner* Tmainform1::makeLineOwner()
{
    auto* owner = new qv::LineOwner(m_link, qv::LineOwner::kAnswerTimeout,
                                    qv::sendOnLink(m_link, qv::RequestCode::rcIdle), this);
    owner->setWritesSettle(true);
    owner->setAnswersSettle(true);
    return owner;
}

bool Tmainform1::PortOpen() const
{
    return m_link.isOpen();
}

// The port starts closed (the link is created so); the operator may pick a port and open it.
void Tmainform1::FormCreate()
{
    m_ui->Button10->setEnabled(true);
    m_ui->SPREALCOM->setEnabled(true);
}

void Tmainform1::installFieldFilters()
{
    for (QLineEdit* field : {m_ui->DAVL, m_ui->DAVH, m_ui->AD1H, m_ui->AD1L, m_ui->AD1LD,
                             m_ui->AD2H, m_ui->AD2L, m_ui->AD2LD})
        new qv::TypingFilter(qv::FieldFilter::Numeric, field);
    new qv::TypingFilter(qv::FieldFilter::Address, m_ui->Station);
}

void Tmainform1::connectCommands()
{
    connect(m_ui->Button10, &QPushButton::clicked, this, &Tmainform1::Button10Click);
    connect(m_ui->Button14, &QPushButton::clicked, this, &Tmainform1::Button14Click);
    connect(m_ui->Button32, &QPushButton::clicked, this, &Tmainform1::Button32Click);
    connect(m_ui->Button124, &QPushButton::clicked, this, &Tmainform1::Button124Click);
    connect(m_ui->Button3, &QPushButton::clicked, this, &Tmainform1::Button3Click);
    connect(m_ui->Button4, &QPushButton::clicked, this, &Tmainform1::Button4Click);
    connect(m_ui->Button188, &QPushButton::clicked, this, &Tmainform1::Button188Click);
    connect(m_ui->Button52, &QPushButton::clicked, this, &Tmainform1::Button52Click);
    connect(m_ui->AD1SET, &QPushButton::clicked, this, &Tmainform1::AD1SETClick);
    connect(m_ui->AD2SET, &QPushButton::clicked, this, &Tmainform1::AD2SETClick);
    connect(m_ui->Button1, &QPushButton::clicked, this, &Tmainform1::Button1Click);
    connect(m_ui->Button2, &QPushButton::clicked, this, &Tmainform1::Button2Click);
    connect(m_ui->Button58, &QPushButton::clicked, this, &Tmainform1::Button58Click);
}

void Tmainform1::connectLink()
{
    connect(&m_link, &qv::SerialLink::opened, this, &Tmainform1::linkOpened);
    connect(&m_link, &qv::SerialLink::openFailed, this, &Tmainform1::linkOpenFailed);
    connect(&m_link, &qv::SerialLink::connectionLost, this, &Tmainform1::linkLost);
    connect(&m_link, &qv::SerialLink::chunkReceived, this, &Tmainform1::Comm1ReceiveData);
    connect(&m_link, &qv::SerialLink::settleTimerExpired, this, &Tmainform1::Timer6Timer);
    connect(m_lineOwner, &qv::LineOwner::frameSent, this, &Tmainform1::showSentFrame);
}

void Tmainform1::setPortName(const QString& name)
{
    m_ui->SPREALCOM->setEditText(name);
}

// Right-clicks on the form's background, a group box or a label come here; the edits
// and lists keep their own menus.
void Tmainform1::contextMenuEvent(QContextMenuEvent* event)
{
    m_extras->showContextMenu(event->globalPos());
}

// Open/Close: the caption turns to "Close" only once the port has really opened, so a
// failed open leaves the window closed and the next press simply tries again.
void Tmainform1::Button10Click()
{
    if (m_link.isOpen()) {
        m_link.close();
        showClosed();
        return;
    }
    m_link.open(m_ui->SPREALCOM->currentText());
}

void Tmainform1::linkOpened()
{
    m_ui->Button10->setText(kCloseCaption);
    m_ui->Button14->setEnabled(true);
}

void Tmainform1::linkOpenFailed(const qv::OpenFailure& failure)
{
    qv::reportError(this, failure.message);
}

// The device went away: the link is already closed; the window shows it closed before
// telling the operator, once.
void Tmainform1::linkLost(const QString& message)
{
    showClosed();
    qv::reportError(this, message);
}

void Tmainform1::showClosed()
{
    m_ui->Button10->setText(kOpenCaption);
    m_ui->Button14->setEnabled(false);
}

// "Clear Buffer" empties the receive view.
void Tmainform1::Button58Click()
{
    dropPendingReceived();
    m_ui->Memo8->clear();
}

// Composes the command's frame from the fields, records what its answer will be, shows
// the frame and hands it to the link. A field that cannot be sent stops everything.
void Tmainform1::runCommand(qv::Command command)
{
    reportingFailures(this, [&] {
        const qv::CommandFrame frame = qv::buildCommand(command, snapshotFields());
        if (sendFrame(frame, frame.requestCode.value_or(qv::RequestCode::rcIdle)))
            emit commandSent(command, QByteArray::fromStdString(frame.bytes));
    });
}

bool Tmainform1::sendFrame(const qv::CommandFrame& frame, qv::RequestCode awaited)
{
    m_link.beginCommand(awaited);
    if (frame.showInSendView)
        m_ui->discomm->setText(QString::fromLatin1(frame.bytes));
    dropPendingReceived();
    m_ui->Memo8->clear();
    return m_link.send(QByteArray::fromStdString(frame.bytes));
}

// The send and receive views follow the frames of the additions as they leave, as they
// follow the buttons': a frame that could not leave is never shown as sent.
void Tmainform1::showSentFrame(const qv::CommandFrame& frame)
{
    if (frame.showInSendView)
        m_ui->discomm->setText(QString::fromLatin1(frame.bytes));
    dropPendingReceived();
    m_ui->Memo8->clear();
}

qv::FieldSnapshot Tmainform1::snapshotFields() const
{
    qv::FieldSnapshot fields;
    for (const qv::Setting& setting : qv::settingsTable()) {
        QWidget* widget = settingWidget(setting);
        if (setting.index)
            fields.*setting.index = selectedIndex(qobject_cast<QComboBox*>(widget));
        else
            fields.*setting.text = utf8(qobject_cast<QLineEdit*>(widget)->text());
    }
    return fields;
}

void Tmainform1::setFields(const qv::FieldSnapshot& fields)
{
    for (const qv::Setting& setting : qv::settingsTable()) {
        QWidget* widget = settingWidget(setting);
        if (setting.index)
            selectItem(qobject_cast<QComboBox*>(widget), fields.*setting.index);
        else
            qobject_cast<QLineEdit*>(widget)->setText(QString::fromStdString(fields.*setting.text));
    }
}

// The form's field a setting shows in, by the name the table gives it.
QWidget* Tmainform1::settingWidget(const qv::Setting& setting) const
{
    auto* widget = findChild<QWidget*>(QLatin1String(setting.field));
    if (!widget)
        throw std::logic_error("the settings table names a field the window does not have");
    return widget;
}

// A chunk after a quiet interval is shown at once; chunks that follow within the redraw
// interval are shown together when it ends, as the reply stood at the last of them.
void Tmainform1::Comm1ReceiveData()
{
    if (m_receiveViewTimer->isActive()) {
        m_pendingReceived = m_link.latestReply();
        m_receivedPending = true;
        return;
    }
    showReceived(m_link.latestReply());
}

void Tmainform1::showReceived(const QByteArray& reply)
{
    m_ui->Memo8->setPlainText(receiveViewText(reply));
    m_receiveViewTimer->start();
}

void Tmainform1::showPendingReceived()
{
    if (m_receivedPending)
        showReceived(std::exchange(m_pendingReceived, {}));
    m_receivedPending = false;
}

// Clearing the view also drops a redraw still waiting, so no earlier text comes back.
void Tmainform1::dropPendingReceived()
{
    m_pendingReceived.clear();
    m_receivedPending = false;
}

// The answer has settled: fill the fields it names, then move the pending request on.
// A failed extraction is reported last, after the fills made before it and with the
// request still pending, so the next chunk is read again as the same answer.
void Tmainform1::Timer6Timer()
{
    // The view shows the whole answer before its values go into the fields.
    if (m_receivedPending) {
        m_receiveViewTimer->stop();
        showPendingReceived();
    }
    reportingFailures(this, [&] {
        const QByteArray& reply = m_link.latestReply();
        const qv::DispatchOutcome outcome =
            qv::dispatchReply(m_link.requestCode(), qv::bytesView(reply));
        for (const qv::Assignment& assignment : outcome.extraction.assignments)
            apply(assignment);
        m_link.setRequestCode(outcome.next);
        if (outcome.clearLatestReply)
            m_link.clearLatestReply();
        if (outcome.extraction.error)
            qv::reportError(this, QString::fromLatin1(*outcome.extraction.error));
    });
}

// Answer bytes become text one character per byte; a list index selects an item.
void Tmainform1::apply(const qv::Assignment& assignment)
{
    QWidget* target = targetWidget(assignment.target);
    if (auto* combo = qobject_cast<QComboBox*>(target)) {
        selectItem(combo, std::get<int>(assignment.value));
        return;
    }
    const std::string& bytes = std::get<std::string>(assignment.value);
    const QString text = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    if (auto* edit = qobject_cast<QLineEdit*>(target))
        edit->setText(text);
    else
        qobject_cast<QLabel*>(target)->setText(text);
}

QWidget* Tmainform1::targetWidget(qv::Target target) const
{
    if (const qv::Setting* setting = qv::findSetting(target))
        return settingWidget(*setting);
    using qv::Target;
    const std::pair<Target, QWidget*> readings[] = {
        {Target::AD1XS, m_ui->AD1XS}, {Target::AD2XS, m_ui->AD2XS}, {Target::AD3XS, m_ui->AD3XS}};
    for (const auto& [name, widget] : readings) {
        if (name == target)
            return widget;
    }
    throw std::logic_error("an answer names a field the window does not have");
}

void Tmainform1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_outerSizeFitted)
        return;
    m_outerSizeFitted = true;
    fitOuterSize();
    // Window managers report the frame only once it is drawn; fit again then.
    QTimer::singleShot(0, this, &Tmainform1::fitOuterSize);
}

// Sizes the window so that its frame, not just its client area, has the form's size, and
// keeps that frame within the screen's available area (without the taskbar): the form's
// place stands where the window fits; otherwise the window moves just enough to fit,
// and a screen smaller than the window shows its top left corner.
void Tmainform1::fitOuterSize()
{
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(kWindowOuterSize - frame);
    if (const QScreen* shownOn = screen()) {
        const QRect outer(frameGeometry().topLeft(), kWindowOuterSize);
        const QPoint fitted = qv::placeWithin(outer, shownOn->availableGeometry());
        if (fitted != outer.topLeft())
            move(fitted);
    }
}
