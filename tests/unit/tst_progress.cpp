/*
 * Tests for ProgressService, which keeps one ProgressState record for a transfer session and
 * announces it through stateChanged. Each test drives the service through startSession,
 * updateFile, completeFile, failFile, finalizeSession or clear, then checks state() and the
 * announcements. The helpers build file lists whose ids are "f" plus the index, so tests address
 * files by the same pattern. The Watched fixture swaps in a clock that moves only when told to,
 * which makes the timing of throttled announcements repeatable. Other tests check the running
 * totals against a recount from scratch, and check FileProgressList's report of changed runs.
 */
#include "app/app_services.h"
#include "transfer/progress_service.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <limits>

using namespace tembrix;

using Sizes = QList<qint64>;
using Fractions = QList<double>;
using Runs = QList<QPair<qsizetype, qsizetype>>;
using namespace std::chrono_literals;

namespace {

// Builds one ProgressFileInfo per size, in order, with id "f<i>", name "f<i>.bin" and a generic
// binary type. For example, sizes {100, 300} give files f0 and f1.
QList<ProgressFileInfo> infos(const Sizes &sizes)
{
    QList<ProgressFileInfo> list;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QString id = QStringLiteral("f%1").arg(i);
        list.append({id, id + QStringLiteral(".bin"), sizes[i], QStringLiteral("application/octet-stream")});
    }
    return list;
}

// Lists the entries' ids in the record's order, so a test can check both order and deduplication
// with a single comparison.
QStringList ids(const ProgressState &s)
{
    QStringList out;
    for (const FileProgressEntry &e : s.files)
        out.append(e.id);
    return out;
}

// Builds a list of default entries whose ids are "0", "1" and so on. The changed-run tests then
// alter only progress, so any difference comes from that field alone.
FileProgressList numbered(qsizetype count)
{
    QList<FileProgressEntry> entries;
    for (qsizetype i = 0; i < count; ++i) {
        FileProgressEntry e;
        e.id = QString::number(i);
        entries.append(e);
    }
    return FileProgressList(entries);
}

// A service on a clock that moves only when told to, with every announcement recorded as the
// record it announced.
struct Watched
{
    // Declared before service, so the time point already exists when the clock lambda is installed
    // in the constructor.
    std::chrono::steady_clock::time_point now{};
    ProgressService service;
    QList<ProgressState> announced;

    Watched()
    {
        // Every time reading by the service now returns this field. Time moves only when a test
        // adds to now.
        service.setClock([this] { return now; });
        // The service is the connection's context object, so the connection goes away with the
        // service. Each emission stores a copy of the whole record as it was at that moment.
        QObject::connect(&service, &ProgressService::stateChanged, &service,
                         [this] { announced.append(service.state()); });
    }
};

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void overall_data()
    {
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<Fractions>("progress");
        QTest::addColumn<double>("expected");
        // Weights are sizes: f0 is done, so the result is 100 / (100 + 300) = 0.25.
        QTest::newRow("weighted by size") << Sizes{100, 300} << Fractions{1, 0} << 0.25;
        // A size of 0 counts as weight 1, so one finished empty file out of two gives 1/2.
        QTest::newRow("size 0 weighs 1") << Sizes{0, 0} << Fractions{1, 0} << 0.5;
        // The empty file weighs 1 and the other weighs 99, so finishing only the empty one gives
        // 1/100.
        QTest::newRow("mixed zero and sized") << Sizes{0, 99} << Fractions{1, 0} << 0.01;
        QTest::newRow("negative size weighs 1") << Sizes{-5, 1} << Fractions{0, 1} << 0.5;
        QTest::newRow("clamped to 100 %") << Sizes{100} << Fractions{1.5} << 1.0;
        QTest::newRow("clamped to 0 %") << Sizes{100} << Fractions{-0.5} << 0.0;
        QTest::newRow("no files") << Sizes{} << Fractions{} << 0.0;
        const qint64 max = std::numeric_limits<qint64>::max();
        // The two weights together go past qint64's range, yet the result must still be exactly
        // 1/2.
        QTest::newRow("weights beyond 64 bits together") << Sizes{max, max} << Fractions{1, 0} << 0.5;
        // The total weight is 3.5 × max and the finished part is 3 × max, so the result is 3 / 3.5
        // = 6/7.
        QTest::newRow("many large weights") << Sizes{max, max, max, max / 2} << Fractions{1, 1, 1, 0} << 6.0 / 7.0;
    }

    void overall()
    {
        QFETCH(Sizes, sizes);
        QFETCH(Fractions, progress);
        QFETCH(double, expected);
        ProgressService service;
        service.startSession(infos(sizes));
        for (qsizetype i = 0; i < sizes.size(); ++i)
            service.updateFile(QStringLiteral("f%1").arg(i), progress[i]);
        // Exact comparison, so the weighting must produce these doubles with no rounding drift.
        QCOMPARE(service.state().overall, expected);
    }

    void startSessionKeepsOrderAndReplacesRepeatedIds()
    {
        ProgressService service;
        QSignalSpy spy(&service, &ProgressService::stateChanged);
        // Id b appears twice. The record keeps b at its first position but takes the later entry's
        // name, size and type. The whole session counts as one announcement.
        service.startSession({{QStringLiteral("b"), QStringLiteral("one"), 10, QStringLiteral("text/plain")},
                              {QStringLiteral("a"), QStringLiteral("two"), 20, QStringLiteral("image/png")},
                              {QStringLiteral("b"), QStringLiteral("three"), 30, QStringLiteral("video/mp4")}});
        QCOMPARE(spy.count(), 1);
        const ProgressState &s = service.state();
        QCOMPARE(ids(s), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        const FileProgressEntry &b = s.files[0];
        QCOMPARE(b.name, QStringLiteral("three"));
        QCOMPARE(b.size, 30);
        QCOMPARE(b.fileType, QStringLiteral("video/mp4"));
        QCOMPARE(b.progress, 0.0);
        QVERIFY(!b.completed && !b.failed && !b.savedPath);
        QCOMPARE(s.overall, 0.0);
        QVERIFY(s.active);
    }

    void startSessionReplacesPreviousTransfer()
    {
        ProgressService service;
        service.startSession(infos({10, 10}));
        service.completeFile(QStringLiteral("f0"));
        service.finalizeSession(false);
        // An empty type string is accepted. Starting a session discards the finished session's
        // files and makes the service active again.
        service.startSession({{QStringLiteral("x"), QStringLiteral("x"), 5, QString()}});
        QCOMPARE(ids(service.state()), QStringList{QStringLiteral("x")});
        QVERIFY(service.state().active);
        QCOMPARE(service.state().overall, 0.0);
        // An update for the earlier transfer's file is ignored.
        service.updateFile(QStringLiteral("f1"), 0.5);
        QCOMPARE(service.state().overall, 0.0);
    }

    void unknownIdsChangeNothing()
    {
        ProgressService service;
        service.startSession(infos({10}));
        service.updateFile(QStringLiteral("f0"), 0.3);
        const ProgressState before = service.state();
        QSignalSpy spy(&service, &ProgressService::stateChanged);
        service.updateFile(QStringLiteral("nope"), 1.0);
        service.completeFile(QStringLiteral("nope"), QStringLiteral("/x"));
        service.failFile(QStringLiteral("nope"));
        QCOMPARE(spy.count(), 0);
        // The record compares equal as a whole, so three ignored calls left every field and total
        // exactly as they were.
        QCOMPARE(service.state(), before);
    }

    void updateAndComplete()
    {
        ProgressService service;
        service.startSession(infos({100, 300}));
        QSignalSpy spy(&service, &ProgressService::stateChanged);
        service.updateFile(QStringLiteral("f1"), 0.5);
        // The update lands in the record at once: 0.5 × 300 bytes out of 400 gives 150/400.
        QCOMPARE(service.state().overall, 150.0 / 400.0);
        // The service runs on a real clock here, so the change may be announced at once or by the
        // trailing timer within a second.
        QVERIFY(spy.count() == 1 || spy.wait(1000));

        // Completion can bring a saved path, a corrected type and the real size. The size 200
        // replaces the announced 100.
        service.completeFile(QStringLiteral("f0"), QStringLiteral("/d/a.bin"), QStringLiteral("image/png"), 200);
        const FileProgressEntry *e = service.state().file(QStringLiteral("f0"));
        QVERIFY(e);
        QVERIFY(e->completed && !e->failed);
        QCOMPARE(e->progress, 1.0);
        QCOMPARE(e->savedPath, std::optional<QString>(QStringLiteral("/d/a.bin")));
        QCOMPARE(e->fileType, QStringLiteral("image/png"));
        QCOMPARE(e->size, 200);
        // The new size takes part in the weighting.
        QCOMPARE(service.state().overall, (200.0 + 150.0) / 500.0);

        // Without values the announced ones stay.
        service.completeFile(QStringLiteral("f1"));
        // Completion without values keeps the announced size and type and leaves savedPath empty.
        e = service.state().file(QStringLiteral("f1"));
        QCOMPARE(e->size, 300);
        QCOMPARE(e->fileType, QStringLiteral("application/octet-stream"));
        QVERIFY(!e->savedPath);
        // Both files are done, but the session stays active until finalizeSession is called.
        QCOMPARE(service.state().overall, 1.0);
        QVERIFY(service.state().active);
    }

    void failFileKeepsOverall()
    {
        ProgressService service;
        service.startSession(infos({100, 100}));
        service.updateFile(QStringLiteral("f0"), 0.5);
        service.failFile(QStringLiteral("f0"));
        const FileProgressEntry *e = service.state().file(QStringLiteral("f0"));
        QVERIFY(e->failed && !e->completed);
        QCOMPARE(e->progress, 0.5);
        // A failed file keeps its fraction in the weighting: 0.5 × 100 out of 200 gives 0.25.
        QCOMPARE(service.state().overall, 0.25);
        QVERIFY(service.state().active);
    }

    void finalize_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QList<bool>>("completed");
        QTest::addColumn<QList<bool>>("failed");
        QTest::addColumn<Fractions>("progress");
        QTest::addColumn<double>("overall");
        // Files (100 B each): f0 completed, f1 failed at 0.4, f2 untouched at 0.2.
        QTest::newRow("success") << true << QList<bool>{true, false, true} << QList<bool>{false, true, false}
                                 << Fractions{1.0, 0.4, 1.0} << 1.0;
        // On failure, the untouched f2 is marked failed and keeps 0.2. On success it becomes
        // completed at 1.0, while the already failed f1 stays failed at 0.4.
        QTest::newRow("failure") << false << QList<bool>{true, false, false} << QList<bool>{false, true, true}
                                 << Fractions{1.0, 0.4, 0.2} << (1.0 + 0.4 + 0.2) / 3.0;
    }

    void finalize()
    {
        QFETCH(bool, success);
        QFETCH(QList<bool>, completed);
        QFETCH(QList<bool>, failed);
        QFETCH(Fractions, progress);
        QFETCH(double, overall);
        ProgressService service;
        service.startSession(infos({100, 100, 100}));
        service.completeFile(QStringLiteral("f0"));
        service.updateFile(QStringLiteral("f1"), 0.4);
        service.failFile(QStringLiteral("f1"));
        service.updateFile(QStringLiteral("f2"), 0.2);
        QSignalSpy spy(&service, &ProgressService::stateChanged);
        service.finalizeSession(success);
        // Finalizing produces exactly one announcement, whatever it changes.
        QCOMPARE(spy.count(), 1);
        const ProgressState &s = service.state();
        QCOMPARE(ids(s), (QStringList{QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")}));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(s.files[i].completed, completed[i]);
            QCOMPARE(s.files[i].failed, failed[i]);
            QCOMPARE(s.files[i].progress, progress[i]);
        }
        // A fuzzy comparison is used because (1 + 0.4 + 0.2) / 3 need not match the service's sum
        // exactly.
        QVERIFY(qFuzzyCompare(s.overall, overall));
        QVERIFY(!s.active);
    }

    void finalizeWithoutFilesGivesInitialState()
    {
        ProgressService service;
        service.startSession({});
        QVERIFY(service.state().active);
        service.finalizeSession(true);
        // Finalizing a session with no files leaves the default record, not an inactive copy of
        // the empty session.
        QCOMPARE(service.state(), ProgressState());
    }

    void completeAfterFinalizeStillRecordsPath()
    {
        ProgressService service;
        service.startSession(infos({10}));
        service.finalizeSession(true);
        // A file still takes its saved path after the session has ended, and the call does not
        // make the session active again.
        service.completeFile(QStringLiteral("f0"), QStringLiteral("/d/f0.bin"));
        QCOMPARE(service.state().file(QStringLiteral("f0"))->savedPath,
                 std::optional<QString>(QStringLiteral("/d/f0.bin")));
        QVERIFY(!service.state().active);
    }

    void clearRestoresInitialState()
    {
        ProgressService service;
        service.startSession(infos({10, 20}));
        service.updateFile(QStringLiteral("f0"), 1.0);
        QSignalSpy spy(&service, &ProgressService::stateChanged);
        service.clear();
        // Clearing produces a single announcement and brings back the default record.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(service.state(), ProgressState());
    }

    // One file's fraction many times a second: announced at most once per interval, the first
    // after a quiet spell at once, the last by the trailing timer, in order.
    void throttle_data()
    {
        QTest::addColumn<int>("updates");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("atOnce");    // announced while the updates come
        QTest::addColumn<bool>("trailing"); // one more when the timer runs out
        QTest::newRow("a burst in one instant") << 1000 << 0 << 0 << true;
        QTest::newRow("every millisecond for a second") << 1000 << 1 << 20 << false;
        QTest::newRow("every 7 ms") << 100 << 7 << 12 << true;
        QTest::newRow("slower than the interval") << 10 << 60 << 10 << false;
    }

    // These expected counts fit a 50 ms interval, as the speed test's five 10 ms steps per
    // announcement also imply. Every 7 ms, for example, the first update at 7 ms waits, because
    // startSession announced at 0. Updates at 56, 112 and so on up to 672 are announced: 12 in
    // all. The update at 700 waits for the timer.
    void throttle()
    {
        QFETCH(int, updates);
        QFETCH(int, stepMs);
        QFETCH(int, atOnce);
        QFETCH(bool, trailing);
        Watched w;
        w.service.startSession(infos({1000000}));
        // Drops the announcement made by startSession, so only the updates are counted.
        w.announced.clear();
        double last = 0;
        for (int i = 1; i <= updates; ++i) {
            // With stepMs 0 the clock never moves, so every update after the first falls inside
            // one interval.
            w.now += std::chrono::milliseconds(stepMs);
            last = double(i) / updates;
            w.service.updateFile(QStringLiteral("f0"), last);
            // What callers read is never behind.
            QCOMPARE(w.service.state().files[0].progress, last);
        }
        QCOMPARE(w.announced.size(), atOnce);
        if (trailing) {
            // Only the fake clock moved in the loop, so the trailing announcement must come from a
            // timer on the event loop. qWaitFor spins that loop for up to a second.
            QVERIFY(QTest::qWaitFor([&] { return w.announced.size() > atOnce; }, 1000));
            QCOMPARE(w.announced.last().files[0].progress, last);
        }
        // Nothing further: the timer announces what waited, once.
        QTest::qWait(int(ProgressService::kPublishInterval.count()) * 3);
        // After three intervals of real waiting, there is still no announcement beyond the
        // expected ones.
        QCOMPARE(w.announced.size(), atOnce + int(trailing));
        QCOMPARE(w.announced.last(), w.service.state());
        for (qsizetype i = 1; i < w.announced.size(); ++i)
            QVERIFY(w.announced[i - 1].files[0].progress < w.announced[i].files[0].progress);
    }

    // A change other than a fraction is announced at once, carrying the fractions that waited,
    // and leaves nothing for the timer to announce after it.
    void immediateChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("keepsFraction"); // the waiting fraction is in the announced record
        for (const char *change : {"complete", "fail", "finalize ok", "finalize failed"})
            QTest::newRow(change) << QString::fromLatin1(change) << true;
        QTest::newRow("clear") << QStringLiteral("clear") << false;
        QTest::newRow("new session") << QStringLiteral("new session") << false;
    }

    void immediateChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, keepsFraction);
        Watched w;
        w.service.startSession(infos({100, 100}));
        // The clock still reads 0, the same instant as startSession's announcement, so both
        // updates wait.
        w.service.updateFile(QStringLiteral("f0"), 0.1); // still within the interval: waits
        w.service.updateFile(QStringLiteral("f0"), 0.3);
        QVERIFY(w.announced.size() == 1);
        if (change == QLatin1String("complete"))
            w.service.completeFile(QStringLiteral("f1"));
        else if (change == QLatin1String("fail"))
            w.service.failFile(QStringLiteral("f1"));
        else if (change.startsWith(QLatin1String("finalize")))
            w.service.finalizeSession(change.endsWith(QLatin1String("ok")));
        else if (change == QLatin1String("clear"))
            w.service.clear();
        else
            w.service.startSession(infos({7}));
        // The change itself produces one announcement, and it already includes the waiting 0.3.
        QCOMPARE(w.announced.size(), 2);
        QCOMPARE(w.announced.last(), w.service.state());
        if (keepsFraction) {
            const FileProgressEntry &f0 = w.announced.last().files[0];
            // A successful finalize completes f0, so its fraction can be 1.0 rather than the 0.3
            // that waited.
            QVERIFY(f0.progress == 0.3 || (f0.completed && change == QLatin1String("finalize ok")));
        }
        // The fraction that waited is not announced again after the change.
        QTest::qWait(int(ProgressService::kPublishInterval.count()) * 3);
        // The timer that held the fraction must not fire again afterwards.
        QCOMPARE(w.announced.size(), 2);
    }

    // The overall figure and the bytes moved are kept up to date entry by entry; over a long mix
    // of fractions, completions (some with the real size) and failures they stay what a count
    // over all files from scratch gives.
    void totalsMatchFromScratch()
    {
        // A fixed seed makes every run draw the same sizes and steps.
        QRandomGenerator random(23);
        Sizes sizes;
        for (int i = 0; i < 300; ++i)
            sizes.append(i % 17 == 0 ? 0 : qint64(random.bounded(1, 1 << 30)) * random.bounded(1, 4096));
        ProgressService service;
        service.startSession(infos(sizes));
        // The model kept alongside the service: the bytes moved and the completion of each file.
        QList<qint64> moved(sizes.size(), 0); // bytes of each file so far
        QList<bool> completed(sizes.size(), false);
        for (int step = 0; step < 20000; ++step) {
            const int i = int(random.bounded(sizes.size()));
            const QString id = QStringLiteral("f%1").arg(i);
            const int kind = int(random.bounded(100));
            if (kind < 2) {
                service.failFile(id);
            } else if (kind < 5) {
                // Now and then the real size differs from the announced one.
                if (random.bounded(2))
                    sizes[i] = qint64(random.bounded(1, 1 << 20));
                // Passes only the size, so path and type stay as they were announced.
                service.completeFile(id, std::nullopt, std::nullopt, sizes[i]);
                moved[i] = sizes[i];
                completed[i] = true;
            } else if (!completed[i]) {
                moved[i] = sizes[i] > 0 ? qint64(random.bounded(quint64(sizes[i]) + 1)) : 0;
                // An empty file always reports 0.0, because its weight comes only from completion.
                service.updateFile(id, sizes[i] > 0 ? double(moved[i]) / double(sizes[i]) : 0.0);
            }
            // Recounting every 97th step and at the last step keeps the test quick while still
            // covering the whole run.
            if (step % 97 != 0 && step != 19999)
                continue;
            qint64 bytes = 0;
            qint64 weights = 0;
            qint64 weighted = 0;
            for (qsizetype f = 0; f < sizes.size(); ++f) {
                bytes += moved[f];
                weights += sizes[f] > 0 ? sizes[f] : 1;
                // This mirrors the weighting of the overall test. Sized files weigh their bytes,
                // and empty ones add 1 once completed.
                weighted += sizes[f] > 0 ? moved[f] : (completed[f] ? 1 : 0);
            }
            const ProgressState &s = service.state();
            // The service caps the bytes moved at its own total, so the expected value is capped
            // the same way.
            QCOMPARE(s.transferredBytes, std::min(bytes, s.totalBytes));
            QCOMPARE(s.overall, double(weighted) / double(weights));
        }
    }

    // Speed comes from every update, announced or not: a steady megabyte a second read in 10 ms
    // steps (five to an announcement) gives that speed and the time left at it.
    void speedUnderThrottle()
    {
        Watched w;
        w.service.startSession(infos({10000000}));
        for (int step = 1; step <= 300; ++step) {
            w.now += 10ms;
            // Each step moves 10 000 bytes, so 300 steps over 3 s give 3 000 000 bytes at 1 000
            // 000 B/s. The remaining 7 000 000 bytes then take 7 s.
            w.service.updateFile(QStringLiteral("f0"), step * 10000 / 10000000.0);
        }
        const ProgressState &s = w.service.state();
        QCOMPARE(s.transferredBytes, 3000000);
        QCOMPARE(qRound(s.bytesPerSecond), 1000000);
        QCOMPARE(qRound(s.secondsLeft), 7);
        // The last announcement carries the same speed as the record, even though most updates
        // were never announced.
        QCOMPARE(w.announced.last().bytesPerSecond, s.bytesPerSecond);
        // That is at most one announcement per 50 ms of the 3000 ms, plus the one from
        // startSession.
        QVERIFY(w.announced.size() <= 1 + 3000 / 50);
    }

    // Screens hold copies of the record while the service changes its own: a copy never moves.
    void copiesStayPut()
    {
        ProgressService service;
        // A thousand files of 10 bytes each.
        service.startSession(infos(Sizes(1000, 10)));
        // A copy taken before any change. It must keep the zero fractions while the service edits
        // its own record.
        const ProgressState held = service.state();
        for (int i = 0; i < 1000; i += 7)
            service.updateFile(QStringLiteral("f%1").arg(i), 0.5);
        service.completeFile(QStringLiteral("f999"));
        for (const FileProgressEntry &e : held.files)
            QVERIFY(e.progress == 0.0 && !e.completed);
        QCOMPARE(held.overall, 0.0);
        QVERIFY(!(held == service.state()));
    }

    // Which places of a list differ from its predecessor's, in runs; shared chunks are skipped.
    void changedRuns_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<Runs>("runs");
        QTest::newRow("none") << 1000 << QList<int>{} << Runs{};
        QTest::newRow("one") << 1000 << QList<int>{500} << Runs{{500, 500}};
        QTest::newRow("first and last") << 1000 << QList<int>{0, 999} << Runs{{0, 0}, {999, 999}};
        // Four adjacent changes come back as one inclusive run, even though they sit on both sides
        // of a chunk border.
        QTest::newRow("across a chunk border") << 1000 << QList<int>{30, 31, 32, 33} << Runs{{30, 33}};
        QTest::newRow("run to the end") << 40 << QList<int>{38, 39} << Runs{{38, 39}};
        QTest::newRow("one of one") << 1 << QList<int>{0} << Runs{{0, 0}};
    }

    void changedRuns()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, changed);
        QFETCH(Runs, runs);
        const FileProgressList before = numbered(count);
        FileProgressList after = before;
        for (int i : changed) {
            // Entries are taken out, edited and put back with replace, so after starts as a copy
            // of before and then differs only at these places.
            FileProgressEntry e = after[i];
            e.progress = 0.5;
            after.replace(i, e);
        }
        Runs seen;
        // Each report is an inclusive [first, last] pair of positions, given in ascending order.
        after.forEachChangedRun(before, [&](qsizetype first, qsizetype last) { seen.append({first, last}); });
        QCOMPARE(seen, runs);
        // The lists compare equal exactly when nothing was changed.
        QCOMPARE(after == before, changed.isEmpty());
        // A list built afresh with equal entries compares equal, shared or not.
        QCOMPARE(FileProgressList(after.toList()), after);
        QVERIFY(std::equal(after.begin(), after.end(), after.toList().begin()));
        // Iteration visits exactly count entries, in the same order as toList.
        QCOMPARE(qsizetype(std::distance(after.begin(), after.end())), qsizetype(count));
    }
};

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
