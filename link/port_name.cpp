/*
 * Turns the port text an operator types into a PortTarget. Four network schemes, recognized in any
 * case, are parsed as HOST:PORT with optional TLS options. Any other text is a serial device name;
 * on Unix, "COMn" becomes /dev/ttyS(n-1). A rejected address yields a target that has only typed
 * and error set, with the error's control characters escaped so it stays on one line.
 * addressWithScheme rebuilds an address under another scheme.
 */
#include "port_name.h"

#include <QRegularExpression>
#include <QUrl>

namespace qv {

namespace {

const QString kSocketScheme = QStringLiteral("socket://");
const QString kRfc2217Scheme = QStringLiteral("rfc2217://");
const QString kSocketTlsScheme = QStringLiteral("socket+tls://");
const QString kRfc2217TlsScheme = QStringLiteral("rfc2217+tls://");

PortTarget invalidSocket(const QString& typed, const QString& cause)
{
    PortTarget target;
    target.typed = typed;
    target.error =
        escapeControlCharacters(QStringLiteral("Cannot connect to %1: %2").arg(typed, cause));
    return target;
}

// The options of a TLS address ("ca=FILE&cert=FILE&key=FILE&name=NAME"), each once, their
// values percent-decoded; an error text when one is unknown, repeated or empty.
QString readTlsOptions(const QString& query, TlsSettings& tls)
{
    // A "?" with nothing after it adds no options and is accepted.
    if (query.isEmpty())
        return {};
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // An item without "=" gives an index of -1, and left(-1) returns the whole item; so a bare
        // "ca" is read as option "ca" with an empty value and is refused below.
        const QString name = item.left(equals).toLower();
        const QString value =
            equals < 0 ? QString() : QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
        QString* field = nullptr;
        if (name == u"ca")
            field = &tls.caFile;
        else if (name == u"cert")
            field = &tls.certFile;
        else if (name == u"key")
            field = &tls.keyFile;
        else if (name == u"name")
            field = &tls.serverName;
        if (field == nullptr)
            return QStringLiteral("unknown option \"%1\" (known: ca, cert, key, name)")
                .arg(item.left(equals));
        if (value.isEmpty())
            return QStringLiteral("option \"%1\" has no value (%1=...)").arg(name);
        // Values are never empty here, so a field that is already set means the option was
        // repeated.
        if (!field->isEmpty())
            return QStringLiteral("option \"%1\" is given twice").arg(name);
        *field = value;
    }
    if (tls.certFile.isEmpty() != tls.keyFile.isEmpty())
        return QStringLiteral("a client certificate needs both cert=FILE and key=FILE");
    return {};
}

// "HOST:PORT" after the scheme; an IPv6 host is written in brackets ("[::1]:4001"). A TLS
// scheme takes options after a "?".
PortTarget resolveNetworkPort(const QString& typed, const QString& scheme, PortTarget::Kind kind,
                              bool tls)
{
    QString address = typed.mid(scheme.size());
    const qsizetype question = address.indexOf(QLatin1Char('?'));
    TlsSettings tlsSettings;
    tlsSettings.enabled = tls;
    if (question >= 0) {
        if (!tls) {
            return invalidSocket(typed, QStringLiteral("options after \"?\" are for %1 only")
                                            .arg(scheme.chopped(3) + QStringLiteral("+tls://")));
        }
        const QString problem = readTlsOptions(address.mid(question + 1), tlsSettings);
        if (!problem.isEmpty())
            return invalidSocket(typed, problem);
        // The options are cut off before the port's colon is searched for, so a colon inside an
        // option value such as ca=C:\x.pem cannot be taken for it.
        address.truncate(question);
    }
    // The last colon is the port separator, so "[::1]:4001" splits into "[::1]" and "4001"; the
    // brackets are then removed.
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return invalidSocket(typed, QStringLiteral("expected %1HOST:PORT").arg(scheme));

    QString host = address.left(colon);
    if (host.size() >= 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return invalidSocket(typed, QStringLiteral("no host name"));

    // Digits only: toUInt() alone would take "+1" and " 1" as 1.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    const QString portText = address.mid(colon + 1);
    bool ok = digits.match(portText).hasMatch();
    const uint port = ok ? portText.toUInt(&ok, 10) : 0;
    // The pattern allows up to five digits, so "70000" gets this far and is refused here, as is
    // "0".
    if (!ok || port == 0 || port > 65535)
        return invalidSocket(typed, QStringLiteral("invalid port number \"%1\"").arg(portText));

    PortTarget target;
    target.kind = kind;
    target.typed = typed;
    target.host = host;
    target.port = static_cast<quint16>(port);
    // The address keeps the host as typed, brackets included, but not the options.
    target.address = address;
    target.tls = tlsSettings;
    return target;
}

// The number n of "COMn" or "COMn:" (as many tools write it), or 0 when the name is not of
// that form.
int comPortNumber(const QString& typed)
{
    // n has no leading zero and at most nine digits, so it fits in an int; "COM0" does not match
    // and yields 0.
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]{0,8}):?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comName.match(typed);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

QString escapeControlCharacters(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // Escapes C0 controls, DEL and the C1 range, so a line feed becomes "\x0A".
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            escaped += QStringLiteral("\\x") +
                       QString::number(int(code), 16).toUpper().rightJustified(2, u'0');
        else
            escaped += c;
    }
    return escaped;
}

PortTarget resolvePortName(const QString& typed, HostSystem system)
{
    if (typed.startsWith(kSocketScheme, Qt::CaseInsensitive))
        return resolveNetworkPort(typed, kSocketScheme, PortTarget::Kind::TcpSocket, false);
    if (typed.startsWith(kRfc2217Scheme, Qt::CaseInsensitive))
        return resolveNetworkPort(typed, kRfc2217Scheme, PortTarget::Kind::Rfc2217, false);
    if (typed.startsWith(kSocketTlsScheme, Qt::CaseInsensitive))
        return resolveNetworkPort(typed, kSocketTlsScheme, PortTarget::Kind::TcpSocket, true);
    if (typed.startsWith(kRfc2217TlsScheme, Qt::CaseInsensitive))
        return resolveNetworkPort(typed, kRfc2217TlsScheme, PortTarget::Kind::Rfc2217, true);

    PortTarget target;
    target.kind = PortTarget::Kind::SerialDevice;
    target.typed = typed;
    target.device = typed;
    const int comNumber = comPortNumber(typed);
    // On Unix, "COM1" maps to "/dev/ttyS0"; elsewhere only a trailing colon is removed, so "COM5:"
    // opens "COM5".
    if (comNumber > 0 && system == HostSystem::Unix)
        target.device = QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
    else if (comNumber > 0 && typed.endsWith(u':'))
        target.device = typed.chopped(1);
    return target;
}

QString addressWithScheme(const PortTarget& target, const QString& scheme)
{
    const qsizetype question = target.typed.indexOf(QLatin1Char('?'));
    const bool toTls = scheme.contains(QStringLiteral("+tls"), Qt::CaseInsensitive);
    return scheme + target.address +
           (toTls && question >= 0 ? target.typed.mid(question) : QString());
}

} // namespace qv
