#pragma once

// A check the register's tests share: what a register holds once its writers have ended or
// been killed.

#include "register_store.h"

#include <gtest/gtest.h>

// The register at `location` holds between `least` and `least + extra` entries (a killed
// writer may have kept an entry it had no time to print), and its chain verifies over all
// of them.
inline void expectWholeRegister(const QString& location, qint64 least, qint64 extra = 0)
{
    const auto store = qv::Register::open(location);
    const qint64 count = store->count();
    EXPECT_GE(count, least);
    EXPECT_LE(count, least + extra);
    const qv::VerifyReport report = store->verify();
    EXPECT_TRUE(report.clean()) << report.problem.toStdString();
    EXPECT_EQ(report.checked, count);
}
