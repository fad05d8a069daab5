#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace qv::cli {

// Runs jobs side by side in one event loop, at most `atOnce` at a time: the rest wait
// and start as others finish (each job closes its port before it reports). Returns when
// every job has finished. A Job has start() and the signal finished().
template <typename Job> void runQueued(const std::vector<std::unique_ptr<Job>>& jobs, int atOnce)
{
    if (jobs.empty()) {
        return;
    }
    QEventLoop loop;
    std::size_t next = 0;
    std::size_t finished = 0;
    const auto startNext = [&] {
        if (next < jobs.size()) {
            jobs[next++]->start();
        }
    };
    for (const auto& job : jobs) {
        QObject::connect(job.get(), &Job::finished, &loop, [&] {
            if (++finished == jobs.size()) {
                loop.quit();
                return;
            }
            // Started from the loop, not from inside the finishing job's own report.
            QTimer::singleShot(0, &loop, startNext);
        });
    }
    QTimer::singleShot(0, &loop, [&] {
        for (int i = 0; i < atOnce; ++i) {
            startNext();
        }
    });
    loop.exec();
}

} // namespace qv::cli
