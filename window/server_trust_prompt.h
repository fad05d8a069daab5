#pragma once

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

namespace qv {

class SerialLink;
struct ServerCertificate;

// Asks the operator, as ssh does, whether to trust a TLS device server this computer has
// not seen before: its certificate's SHA-256 fingerprint, subject, issuer and validity,
// with "Trust and Connect" and "Cancel". Raised only while a TLS address is being opened;
// the answer goes to the link, which keeps a trusted server in the user's list. The box
// does not block the window; it closes by itself when the open ends otherwise.
class ServerTrustPrompt : public QObject
{
    Q_OBJECT
public:
    ServerTrustPrompt(SerialLink& link, QWidget& window);

private:
    void ask(const ServerCertificate& certificate);
    void dismiss();

    SerialLink& m_link;
    QWidget& m_window;
    QPointer<QMessageBox> m_box;
};

} // namespace qv
