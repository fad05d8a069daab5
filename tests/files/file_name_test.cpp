// File names made from ports, tags and identifications: valid on Windows and Linux alike,
// and made as real files here (under Wine, Windows' own rules decide what becomes a file).
#include "file_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One row of the name table: the text and extension given to fileNameFor, the exact name it must
// return, and the reason printed beside any failure so the failing row can be found.
struct NameCase
{
    const char* why;
    QString text;
    QString extension;
    QString expected;
};

const NameCase kCases[] = {
    {"a device path: its leading / too", "/dev/ttyUSB0", ".json", "_dev_ttyUSB0.json"},
    {"a relative path", "/tmp/u1", ".json", "_tmp_u1.json"},
    {"a device server: a run of others is one _", "socket://10.0.0.7:4001", ".json",
     "socket_10.0.0.7_4001.json"},
    {"a reserved device name", "COM3", ".json", "COM3_.json"},
    {"COM3: as many tools write it names COM3", "COM3:", ".json", "COM3_.json"},
    {"reserved in any case", "nul", ".txt", "nul_.txt"},
    {"reserved with an extension of its own", "CON.log", ".json", "CON_.log.json"},
    {"reserved without an extension", "LPT1", "", "LPT1_"},
    {"COM0 and LPT0 too", "lpt0", "", "lpt0_"},
    {"two digits: not a device", "COM12", ".json", "COM12.json"},
    {"a superscript digit is no digit", "COM\u00B9", ".json", "COM_.json"},
    {"every character Windows forbids", "a\\b/c:d*e?f\"g<h>i|j", ".csv", "a_b_c_d_e_f_g_h_i_j.csv"},
    {"control characters", QString("tag\x01\t\n2"), ".json", "tag_2.json"},
    {"blanks inside and around", " Pump 7 ", ".json", "_Pump_7_.json"},
    {"a trailing dot without an extension", "unit.", "", "unit_"},
    {"no hidden file", ".profile", "", "_profile"},
    {"no . or ..", "..", "", "__"},
    {"empty", "", ".json", "_.json"},
    {"letters of other scripts stay", QString::fromUtf8("Kessel-S\u00FCd \u0416"), ".json",
     QString::fromUtf8("Kessel-S\u00FCd_\u0416.json")},
    {"a letter beyond the BMP stays whole", QString::fromUtf8("\U0001D49C1"), "",
     QString::fromUtf8("\U0001D49C1")},
    {"an emoji is no letter", QString::fromUtf8("unit\U0001F600"), "", "unit_"},
    {"an identification", "QV418K-TR SIM V1.0", ".json", "QV418K-TR_SIM_V1.0.json"},
};

TEST(FileNameFor, MakesTheExpectedName)
{
    // EXPECT rather than ASSERT, so one wrong row does not hide the others; both sides are turned
    // into std::string so gtest prints them as text.
    for (const NameCase& c : kCases) {
        EXPECT_EQ(qv::fileNameFor(c.text, c.extension).toStdString(), c.expected.toStdString())
            << c.why;
    }
}

// Each name made becomes a regular file of exactly that name, in a folder of its own:
// no device opened, no trailing dot dropped, no folder made.
TEST(FileNameFor, EachNameIsARegularFileHere)
{
    for (const NameCase& c : kCases) {
        // A fresh folder for each row, so the listing below sees only this row's file even when
        // two rows make the same name, as "COM3" and "COM3:" do.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString name = qv::fileNameFor(c.text, c.extension);
        QFile file(QDir(dir.path()).filePath(name));
        // Opening for writing is the step that would reach a device or fail on a reserved name; a
        // failure is reported with the system's reason and the row.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly))
            << c.why << ": " << file.errorString().toStdString();
        file.write("x");
        file.close();
        // Hidden and system entries are listed too, so exactly one entry equal to the name shows
        // the file was stored under that name and nothing else was made.
        EXPECT_EQ(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{name})
            << c.why;
        EXPECT_TRUE(QFileInfo(file.fileName()).isFile()) << c.why;
        // A size of 1 shows the single byte written landed in this regular file and was not
        // swallowed elsewhere.
        EXPECT_EQ(QFileInfo(file.fileName()).size(), 1) << c.why;
    }
}

TEST(FileNameFor, LongTextsAreCutWithoutSplittingACharacter)
{
    const QString extension = ".json";
    const struct
    {
        const char* why;
        QString text;
    } cases[] = {
        {"ASCII", QString(400, u'a')},
        {"two bytes each", QString(400, QChar(0x00FC))},
        {"four bytes each", QString::fromUtf8("\U0001D49C").repeated(200)},
        {"a reserved name then more", "COM3" + QString(300, u'.')},
    };
    for (const auto& c : cases) {
        const QString name = qv::fileNameFor(c.text, extension);
        const QByteArray bytes = name.toUtf8();
        EXPECT_LE(bytes.size(), qv::kMaxFileNameBytes) << c.why;
        // The lower bound leaves three bytes of slack, the most that a cut before a four-byte
        // character can leave unused, so a name cut shorter than needed also fails.
        EXPECT_GT(bytes.size(), qv::kMaxFileNameBytes - 4) << c.why;
        EXPECT_TRUE(name.endsWith(extension)) << c.why;
        EXPECT_EQ(QString::fromUtf8(bytes), name) << c.why; // no half a character
        // For the "COM3" row the reserved name must keep its _ after cutting; a name starting
        // "COM3." would have lost it.
        EXPECT_FALSE(name.startsWith("COM3.")) << c.why;
    }
}

TEST(SameFileName, IgnoresCaseAsWindowsDoes)
{
    // Both inputs become the same reserved name with its _ and differ only in case.
    EXPECT_TRUE(
        qv::sameFileName(qv::fileNameFor("COM3", ".json"), qv::fileNameFor("com3:", ".json")));
    // ':' and '_' map to the same character, so these two texts name one file.
    EXPECT_TRUE(qv::sameFileName(qv::fileNameFor("a:b"), qv::fileNameFor("a_b")));
    EXPECT_FALSE(
        qv::sameFileName(qv::fileNameFor("/dev/ttyUSB0"), qv::fileNameFor("/dev/ttyUSB1")));
}

} // namespace
