#include "console.h"

#include "port_name.h"

#include <QByteArray>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace qv::cli {

namespace {

bool stderrIsTerminal()
{
#ifdef Q_OS_UNIX
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    return terminal;
#elif defined(Q_OS_WIN)
    static const bool terminal = ::_isatty(_fileno(stderr)) != 0;
    return terminal;
#else
    return false;
#endif
}

// Writes UTF-8 text to the stream. A Windows console is given the text as UTF-16
// (WriteConsoleW): bytes would be read in the console's code page, or in the C runtime's,
// and "ü" would show as "Ã¼" in a Command Prompt. Pipes and files get the UTF-8 bytes.
void writeText(std::FILE* stream, const QByteArray& utf8)
{
#ifdef Q_OS_WIN
    const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
        std::fflush(stream);
        const QString text = QString::fromUtf8(utf8);
        // In pieces: old consoles refuse one large write.
        constexpr qsizetype kPiece = 8192;
        for (qsizetype at = 0; at < text.size(); at += kPiece) {
            const QString piece = text.mid(at, kPiece);
            DWORD written = 0;
            if (!WriteConsoleW(console, piece.utf16(), DWORD(piece.size()), &written, nullptr))
                break;
        }
        return;
    }
#endif
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
    std::fflush(stream);
}

void writeLine(std::FILE* stream, const QByteArray& line)
{
    writeText(stream, line + '\n');
}

} // namespace

void printResult(const QString& line)
{
    writeLine(stdout, escapeControlCharacters(line).toUtf8());
}

void printText(const QByteArray& text)
{
    writeText(stdout, text);
}

void printError(const QString& line)
{
    // A port name or a received text may hold a line break: a report stays one line.
    writeLine(stderr, ("qv418k-cli: " + escapeControlCharacters(line)).toUtf8());
}

void printProgress(const QString& line)
{
    if (stderrIsTerminal()) {
        printError(line);
    }
}

} // namespace qv::cli
