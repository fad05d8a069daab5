// Which rows of a plan are done, read back from the register after a restart: only a
// passing entry of this plan, the newest of its tag, for the settings the row gives now.
// And without a register, the file beside the plan.

#include "done_rows.h"
#include "register_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qv;

namespace {

ProfileSettings rowSettings(const QString& urv)
{
    ProfileSettings settings;
    settings.address = QStringLiteral("005");
    settings.ad1Urv = urv;
    return settings;
}

// One entry of the register, as a unit's change leaves it.
struct Kept
{
    const char* plan; // "this", "other" or "" (no plan)
    const char* result;
    const char* urv; // the settings it was meant to leave
};

struct Case
{
    const char* name;
    std::vector<Kept> entries; // oldest first
    bool done;
};

class DoneRowsFromRegister : public ::testing::TestWithParam<Case>
{
};

TEST_P(DoneRowsFromRegister, NewestEntryOfThisPlanDecides)
{
    QTemporaryDir dir;
    const QString planPath = dir.filePath(QStringLiteral("plan.csv"));
    QFile file(planPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("tag\nLT-1\n");
    file.close();
    PlanIdentity plan;
    ASSERT_EQ(identifyPlan(planPath, plan), QString());
    ASSERT_EQ(plan.sha256.size(), 64);

    auto store = Register::open(dir.filePath(QStringLiteral("register.sqlite")));
    for (const Kept& kept : GetParam().entries) {
        RegisterEntry entry;
        entry.tag = QStringLiteral("LT-1");
        entry.action = QStringLiteral("commission");
        entry.result = QString::fromLatin1(kept.result);
        entry.intended = rowSettings(QString::fromLatin1(kept.urv));
        const QByteArray which(kept.plan);
        entry.plan = which == "this"    ? plan.path
                     : which == "other" ? dir.filePath(QStringLiteral("copy/plan.csv"))
                                        : QString();
        entry.planHash = which.isEmpty() ? QString() : plan.sha256; // a copy has the same bytes
        store->append(entry);
    }

    PlannedUnit unit;
    unit.row = 1;
    unit.tag = QStringLiteral("LT-1");
    unit.settings = rowSettings(QStringLiteral("250"));
    DoneRows done(plan, *store);
    ASSERT_EQ(done.load({unit}), QString());
    EXPECT_EQ(done.isDone(QStringLiteral("LT-1")), GetParam().done);
    EXPECT_EQ(done.count(), GetParam().done ? 1 : 0);
    EXPECT_FALSE(QFile::exists(planPath + QStringLiteral(".done.json")));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DoneRowsFromRegister,
    ::testing::Values(
        Case{"NoEntry", {}, false},
        Case{"Verified", {{"this", "started", "250"}, {"this", "verified", "250"}}, true},
        Case{"FoundAsMeant", {{"this", "unchanged", "250"}}, true},
        // Killed between its two entries: the unit may hold anything.
        Case{"StartedOnly", {{"this", "verified", "250"}, {"this", "started", "250"}}, false},
        Case{"FailedSince", {{"this", "verified", "250"}, {"this", "differs", "250"}}, false},
        Case{"RefusalIsNoPass", {{"this", "verified (1 settings refused)", "250"}}, false},
        Case{"RowEditedSince", {{"this", "verified", "400"}}, false},
        Case{"CopyOfThePlanElsewhere", {{"other", "verified", "250"}}, false},
        Case{"WriteWithoutPlan", {{"", "verified", "250"}}, false},
        Case{"OtherPlansLaterFailureIgnored",
             {{"this", "verified", "250"}, {"other", "differs", "250"}},
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Without a register the rows done are kept beside the plan and read back from there.
TEST(DoneRowsInFile, KeptBesideThePlanAcrossARestart)
{
    QTemporaryDir dir;
    const QString planPath = dir.filePath(QStringLiteral("plan.csv"));
    {
        DoneRows done(planPath);
        ASSERT_EQ(done.load({}), QString());
        ASSERT_EQ(done.markDone(QStringLiteral("LT-1"), QStringLiteral("changed")), QString());
    }
    DoneRows again(planPath);
    ASSERT_EQ(again.load({}), QString());
    EXPECT_TRUE(again.isDone(QStringLiteral("LT-1")));
    EXPECT_FALSE(again.isDone(QStringLiteral("LT-2")));
    EXPECT_EQ(again.where(), planPath + QStringLiteral(".done.json"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // Qt Sql finds its drivers through it
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
