/*
 * Shows a question box that does not block the window when the SerialLink asks whether to trust a
 * device server, and passes the operator's choice back through answerServerTrust. At most one box
 * is open: ask() first dismisses any earlier one, and the link's openFailed or closed signal
 * dismisses it too. m_box is a QPointer, so a box deleted on closing reads as null.
 */
#include "server_trust_prompt.h"

#include "known_servers.h"
#include "serial_link.h"

#include <QMessageBox>
#include <QPushButton>

namespace qv {

ServerTrustPrompt::ServerTrustPrompt(SerialLink& link, QWidget& window)
    : QObject(&window), m_link(link), m_window(window)
{
    m_link.setAsksForTrust(true);
    connect(&m_link, &SerialLink::serverTrustRequested, this, &ServerTrustPrompt::ask);
    // The open ended without the answer (the server hung up, the operator closed the port).
    connect(&m_link, &SerialLink::openFailed, this, &ServerTrustPrompt::dismiss);
    connect(&m_link, &SerialLink::closed, this, &ServerTrustPrompt::dismiss);
}

void ServerTrustPrompt::ask(const ServerCertificate& certificate)
{
    // A new request replaces an earlier box without answering it, because dismiss() disconnects
    // the box before closing it.
    dismiss();
    auto* box = new QMessageBox(QMessageBox::Question, tr("Unknown Device Server"),
                                tr("The device server at %1 is not known to this computer.\n\n"
                                   "Trust it only if this fingerprint is the one of the "
                                   "server's certificate (on the server: openssl x509 -noout "
                                   "-fingerprint -sha256 -in CERT).")
                                    .arg(certificate.server),
                                QMessageBox::NoButton, &m_window);
    box->setObjectName(QStringLiteral("serverTrustPrompt"));
    // The box is freed once closed, whether by a button or by dismiss().
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(certificate.summary());
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* trust = box->addButton(tr("Trust and Connect"), QMessageBox::AcceptRole);
    trust->setObjectName(QStringLiteral("trustButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel); // Enter alone does not trust a server
    // finished comes from either button and from Escape; anything but the trust button is a
    // refusal. m_box is cleared before answering, so a dismiss() set off by the answer finds no
    // box to close.
    connect(box, &QMessageBox::finished, this, [this, box, trust] {
        const bool trusted = box->clickedButton() == trust;
        m_box = nullptr;
        m_link.answerServerTrust(trusted);
    });
    m_box = box;
    // open() shows the box window-modal and returns at once, so ask() does not wait for the
    // choice.
    box->open();
}

void ServerTrustPrompt::dismiss()
{
    if (m_box != nullptr) {
        QMessageBox* box = m_box;
        m_box = nullptr;
        // Disconnecting first keeps close() from emitting finished into the handler above, so no
        // answer is sent for a box closed because the open already ended.
        box->disconnect(this);
        box->close();
    }
}

} // namespace qv
