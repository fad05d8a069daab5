// The application manifest inside each program, read back from the .exe files with
// Windows' own resource functions (under Wine or on Windows). QV_TEST_PROGRAMS names the
// .exe files, separated by '|' (scripts/windows-e2e.sh gives the packaged ones).
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

#include <windows.h>

namespace {

// The manifest resource (RT_MANIFEST, ID 1) of a program, empty when it has none.
QByteArray manifestOf(const QString& program)
{
    const std::wstring path = program.toStdWString();
    // Loading as a data file and image resource maps the resources without running the program.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // A file that cannot be loaded yields an empty result, which the test reports as a missing
    // manifest resource.
    if (module == nullptr)
        return {};
    QByteArray manifest;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL loaded = LoadResource(module, found)) {
            // The bytes are copied into the QByteArray before FreeLibrary unmaps the module they
            // point into.
            manifest = QByteArray(static_cast<const char*>(LockResource(loaded)),
                                  qsizetype(SizeofResource(module, found)));
        }
    }
    FreeLibrary(module);
    return manifest;
}

struct Manifest
{
    // Keys are the element names read below, plus "level" and "uiAccess" taken from attributes.
    QMap<QString, QString> settings; // element name -> text, or "level" for the request
    QSet<QString> supportedOs;
    bool wellFormed = false;
};

Manifest parse(const QByteArray& xml)
{
    Manifest manifest;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = reader.name().toString();
        if (name == QLatin1String("requestedExecutionLevel")) {
            manifest.settings["level"] = reader.attributes().value("level").toString();
            // A missing attribute stores an empty string, which then fails the test's comparisons.
            manifest.settings["uiAccess"] = reader.attributes().value("uiAccess").toString();
        } else if (name == QLatin1String("supportedOS")) {
            // Each supportedOS element adds its Id, and repeated Ids collapse in the set.
            manifest.supportedOs.insert(reader.attributes().value("Id").toString());
        } else if (name == QLatin1String("dpiAware") || name == QLatin1String("dpiAwareness") ||
                   name == QLatin1String("longPathAware") ||
                   name == QLatin1String("activeCodePage")) {
            // readElementText moves the reader to the element's end; trimming drops whitespace
            // around the value in the XML.
            manifest.settings[name] = reader.readElementText().trimmed();
        }
    }
    // A reader error marks the manifest malformed, but the settings read before the error are
    // kept.
    manifest.wellFormed = !reader.hasError();
    return manifest;
}

} // namespace

class WinManifestTest : public QObject
{
    Q_OBJECT
private slots:
    void eachProgramDeclaresWhatWindowsAsks_data();
    void eachProgramDeclaresWhatWindowsAsks();
};

void WinManifestTest::eachProgramDeclaresWhatWindowsAsks_data()
{
    QTest::addColumn<QString>("program");
    const QStringList programs =
        qEnvironmentVariable("QV_TEST_PROGRAMS").split('|', Qt::SkipEmptyParts);
    for (const QString& program : programs)
        QTest::newRow(qPrintable(QFileInfo(program).fileName())) << program;
    if (programs.isEmpty())
        QSKIP("QV_TEST_PROGRAMS names no program (scripts/windows-e2e.sh sets it)");
}

void WinManifestTest::eachProgramDeclaresWhatWindowsAsks()
{
    QFETCH(QString, program);
    QVERIFY2(QFileInfo(program).isFile(), qPrintable(program));
    const QByteArray xml = manifestOf(program);
    QVERIFY2(!xml.isEmpty(), "no manifest resource (RT_MANIFEST, 1)");
    const Manifest manifest = parse(xml);
    // On malformed XML the raw manifest is printed.
    QVERIFY2(manifest.wellFormed, xml.constData());
    QCOMPARE(manifest.settings.value("level"), QString("asInvoker"));
    QCOMPARE(manifest.settings.value("uiAccess"), QString("false"));
    // Windows 10 and 11, 8.1, 8, 7.
    for (const char* id :
         {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
          "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"})
        QVERIFY2(manifest.supportedOs.contains(id), id);
    // These values are compared as exact strings, so different case or extra text fails.
    QCOMPARE(manifest.settings.value("dpiAwareness"), QString("PerMonitorV2"));
    QCOMPARE(manifest.settings.value("dpiAware"), QString("true/pm"));
    QCOMPARE(manifest.settings.value("longPathAware"), QString("true"));
    QCOMPARE(manifest.settings.value("activeCodePage"), QString("UTF-8"));
}

QTEST_GUILESS_MAIN(WinManifestTest)
#include "tst_win_manifest.moc"
