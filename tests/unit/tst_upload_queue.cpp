/*
 * Tests for runWithConcurrency, which runs one worker coroutine per list item with at most six in
 * flight, and retryWithBackoff, which repeats an action with pauses between attempts. Gates keeps
 * each worker suspended on its own Gate signal, so the test decides when every item ends and
 * whether it throws, while started, running and maxRunning record order and concurrency. observe
 * wraps the task under test so its end and error land in an Outcome without the test awaiting it.
 * The QTRY macros spin the event loop until resumed coroutines have run, and the retry rows inject
 * the action, a before-hook, a fatal-error predicate and a pause function so no real timer is
 * needed.
 */
#include "base/errors.h"
#include "network/upload_queue.h"
#include "transfer/receive_routes.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <map>
#include <memory>

using namespace tembrix;
using namespace std::chrono_literals;

namespace {

// One per item; opened exactly once.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // The argument reaches the awaiting worker as the result of its co_await and, when true, makes
    // it throw.
    void opened(bool fail);
};

// Workers that stay in progress until the test opens their gate.
class Gates
{
public:
    // Items in the order their work began; comparing this with range(n) checks that items are
    // taken in list order.
    QList<int> started;
    QSet<int> running;
    // Peak size of running, sampled at each start, which is the only place running grows.
    int maxRunning = 0;

    // Registers the item and parks on a fresh Gate until open() fires it; a true argument makes
    // the worker throw a TembrixError naming the item, which is the text the error checks expect.
    QCoro::Task<void> work(int item)
    {
        started.append(item);
        running.insert(item);
        maxRunning = std::max(maxRunning, int(running.size()));
        // The gate goes into m_gates before suspending so that open() can find it by item; at()
        // there throws for an item whose work never began.
        Gate *gate = (m_gates[item] = std::make_unique<Gate>()).get();
        const bool fail = co_await qCoro(gate, &Gate::opened);
        // Leaving running before the throw keeps a failed item out of the counts the tests read.
        running.remove(item);
        if (fail)
            throw TembrixError(QStringLiteral("item %1").arg(item));
    }

    // Each gate opens once: a waiter resumed twice would touch a finished coroutine.
    void open(int item, bool fail = false)
    {
        if (m_opened.contains(item))
            qFatal("gate %d opened twice", item);
        m_opened.insert(item);
        // Emitting resumes the parked worker; tests then wait with QTRY for the item to leave
        // running before relying on what it did.
        Q_EMIT m_gates.at(item)->opened(fail);
    }

private:
    // One gate per item, kept until Gates is destroyed, so a gate object outlives the emission
    // that resumed its worker.
    std::map<int, std::unique_ptr<Gate>> m_gates;
    QSet<int> m_opened;
};

// Outcome of a task the test does not co_await itself.
struct Outcome
{
    bool finished = false;
    // Empty while the task has not failed; set from errorText of the exception it ended with.
    std::optional<QString> error;
};

// Takes the task by value so it lives inside this coroutine; only std::exception is caught, and
// finished is set after success or a caught error, so tests read error only once finished is true.
QCoro::Task<void> observe(QCoro::Task<void> task, Outcome *out)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        out->error = errorText(e);
    }
    out->finished = true;
}

// Returns 0 to n-1 in order, or an empty list for zero.
QList<int> range(int n)
{
    QList<int> l;
    for (int i = 0; i < n; ++i)
        l.append(i);
    return l;
}

} // namespace

class TestUploadQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyListCompletesAtOnce()
    {
        int calls = 0;
        // The worker must never be called for an empty list.
        auto task = runWithConcurrency<int>({}, [&](const int &) -> QCoro::Task<void> {
            ++calls;
            co_return;
        });
        // Ready straight after the call: with no items the task completes without suspending.
        QVERIFY(task.isReady());
        QCOMPARE(calls, 0);
    }

    // Counts below, equal to and above the width of six, so both the cap and the refilling of
    // freed slots are exercised.
    void width_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("2 items") << 2;
        QTest::newRow("6 items") << 6;
        QTest::newRow("7 items") << 7;
        QTest::newRow("20 items") << 20;
    }

    void width()
    {
        QFETCH(int, count);
        Gates gates;
        Outcome out;
        // run must stay alive for the whole test since it owns the observed task.
        auto run = observe(runWithConcurrency<int>(range(count), [&](const int &i) { return gates.work(i); }), &out);

        // With count 7 the first six start at once and item 6 waits for a free slot; with count 2
        // both start.
        const int width = std::min(6, count);
        // The first wave has started before any turn of the event loop.
        QCOMPARE(gates.started, range(width));
        // Finish the newest item each time: a freed loop must take the next item in list order.
        for (int done = 0; done < count; ++done) {
            QVERIFY(!out.finished);
            // With count 7: done 0 and done 1 both give 6 running, since finishing item 5 lets its
            // loop take item 6; done 2 gives 5.
            QCOMPARE(int(gates.running.size()), std::min(width, count - done));
            // Newest still-running item; finishing it rather than the oldest shows the next item
            // comes from list order, not from the position of the freed slot.
            const auto newest = std::find_if(gates.started.crbegin(), gates.started.crend(),
                                             [&](int i) { return gates.running.contains(i); });
            const int item = *newest;
            gates.open(item);
            // Waits on the event loop until the resumed worker has left running.
            QTRY_VERIFY_WITH_TIMEOUT(!gates.running.contains(item), 5000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(out.finished, 5000);
        QVERIFY(!out.error);
        QCOMPARE(gates.started, range(count));
        QCOMPARE(gates.maxRunning, width);
    }

    // With 8 items and six loops, a failing item stops the loop that ran it while the other loops
    // keep taking items; the task reports its error only after every loop has ended.
    void failureEndsOnlyItsLoop()
    {
        Gates gates;
        Outcome out;
        auto run = observe(runWithConcurrency<int>(range(8), [&](const int &i) { return gates.work(i); }), &out);
        QCOMPARE(gates.running.size(), 6);

        gates.open(3, true);
        QTRY_VERIFY_WITH_TIMEOUT(!gates.running.contains(3), 5000);
        // The failed loop takes nothing more; the others go on.
        QCOMPARE(gates.running.size(), 5);
        // Item 6 has not been taken, so the failed loop stopped instead of moving on.
        QCOMPARE(gates.started.size(), 6);
        gates.open(0);
        // Finishing item 0 frees a healthy loop, which takes item 6.
        QTRY_VERIFY_WITH_TIMEOUT(gates.started.contains(6), 5000);
        gates.open(1, true); // a later failure is dropped
        gates.open(2);
        // The loop that finished item 2 takes item 7, since the loop of item 1 took nothing after
        // failing.
        QTRY_VERIFY_WITH_TIMEOUT(gates.started.contains(7), 5000);
        for (int i : {4, 5, 6})
            gates.open(i);
        QTRY_COMPARE_WITH_TIMEOUT(gates.running.size(), 1, 5000);
        // Item 7 still runs, so the task waits despite two failures.
        QVERIFY(!out.finished);
        gates.open(7);
        QTRY_VERIFY_WITH_TIMEOUT(out.finished, 5000);
        // The earlier failure, item 3, is the one reported.
        QCOMPARE(out.error, std::optional<QString>(QStringLiteral("item 3")));
        QCOMPARE(gates.started, range(8));
    }

    // With three items all start at once; failing the first stops neither of the others, and the
    // error surfaces only after both finish.
    void firstItemFailingStillRunsTheRest()
    {
        Gates gates;
        Outcome out;
        auto run = observe(runWithConcurrency<int>(range(3), [&](const int &i) { return gates.work(i); }), &out);
        gates.open(0, true);
        QTRY_VERIFY_WITH_TIMEOUT(!gates.running.contains(0), 5000);
        QVERIFY(!out.finished);
        gates.open(1);
        gates.open(2);
        QTRY_VERIFY_WITH_TIMEOUT(out.finished, 5000);
        QCOMPARE(out.error, std::optional<QString>(QStringLiteral("item 0")));
        QVERIFY(gates.running.isEmpty());
    }

    void cancelStopsNewItems_data()
    {
        QTest::addColumn<bool>("oneFails");
        QTest::newRow("all succeed") << false;
        QTest::newRow("one running item fails") << true;
    }

    // The third argument is a cancel predicate; once it turns true no further item starts, running
    // items still finish, and an error from one of them is still reported.
    void cancelStopsNewItems()
    {
        QFETCH(bool, oneFails);
        Gates gates;
        Outcome out;
        bool cancel = false;
        auto run = observe(runWithConcurrency<int>(
                               range(10), [&](const int &i) { return gates.work(i); }, [&] { return cancel; }),
                           &out);
        QCOMPARE(gates.running.size(), 6);
        // Set only after six have started, so the predicate must be consulted when a loop looks
        // for its next item.
        cancel = true;
        for (int i = 0; i < 6; ++i)
            gates.open(i, oneFails && i == 4);
        QTRY_VERIFY_WITH_TIMEOUT(out.finished, 5000);
        // Items 6 to 9 never start.
        QCOMPARE(gates.started, range(6));
        QCOMPARE(out.error, oneFails ? std::optional<QString>(QStringLiteral("item 4")) : std::nullopt);
    }

    // The worker takes its element by const reference and reads it after suspending, so the list's
    // strings must stay valid until every worker ends.
    void workerMayKeepItsElementByReference()
    {
        Gates gates;
        Outcome out;
        QStringList seen;
        auto run = observe(runWithConcurrency<QString>({QStringLiteral("a"), QStringLiteral("b")},
                                                       [&](const QString &s) -> QCoro::Task<void> {
                                                           // Element a uses gate 0 and element b gate 1.
                                                           co_await gates.work(s == QLatin1String("a") ? 0 : 1);
                                                           seen.append(s);
                                                       }),
                           &out);
        // Opening b's gate first makes seen record completion order, b then a, with each string
        // read after its worker resumed.
        gates.open(1);
        gates.open(0);
        QTRY_VERIFY_WITH_TIMEOUT(out.finished, 5000);
        QCOMPARE(seen, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    }

    void retry_data()
    {
        // One letter per attempt: s succeeds, f fails, F fails fatally.
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("beforeFailsAt"); // 0: never
        // Number of action calls expected.
        QTest::addColumn<int>("attempts");
        // Durations the injected pause function must receive, in order.
        QTest::addColumn<QList<int>>("pauses");
        // Expected error text, empty when the retry ends in success.
        QTest::addColumn<std::optional<QString>>("error");
        const auto err = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        // Five pauses separate the six attempts the rows allow at most; a pause follows each
        // failed attempt that is neither fatal nor the last.
        const QList<int> all{250, 500, 1000, 2000, 3000};
        QTest::newRow("first try") << "s" << 0 << 1 << QList<int>{} << std::optional<QString>();
        QTest::newRow("third try") << "ffs" << 0 << 3 << QList<int>{250, 500} << std::optional<QString>();
        QTest::newRow("last try") << "fffffs" << 0 << 6 << all << std::optional<QString>();
        // Six failures: the sixth attempt's error is reported, and no pause follows it.
        QTest::newRow("every try fails") << "ffffff" << 0 << 6 << all << err("attempt 6");
        // A StateError counts as fatal through the predicate below, so there is no retry and no
        // pause.
        QTest::newRow("fatal at once") << "F" << 0 << 1 << QList<int>{} << err("attempt 1");
        QTest::newRow("fatal on fourth") << "fffF" << 0 << 4 << QList<int>{250, 500, 1000} << err("attempt 4");
        // Attempt 1 fails, the 250 ms pause follows, then the before-hook's second call throws, so
        // the action ran once and the hook's error ends the retry.
        QTest::newRow("before fails on second") << "fs" << 2 << 1 << QList<int>{250} << err("before 2");
        // The hook throws before the first attempt, so the action never runs.
        QTest::newRow("before fails on first") << "s" << 1 << 0 << QList<int>{} << err("before 1");
    }

    void retry()
    {
        QFETCH(QString, script);
        QFETCH(int, beforeFailsAt);
        QFETCH(int, attempts);
        QFETCH(QList<int>, pauses);
        QFETCH(std::optional<QString>, error);

        int actionCalls = 0;
        int beforeCalls = 0;
        QList<int> paused;
        Outcome out;
        auto run = observe(retryWithBackoff(
                               [&]() -> QCoro::Task<void> {
                                   // Post-increment numbers the attempts from 1 in the thrown
                                   // texts.
                                   const QChar step = script.at(actionCalls++);
                                   // Suspending makes each attempt complete asynchronously rather
                                   // than inline.
                                   co_await QCoro::sleepFor(0ms);
                                   if (step == QLatin1Char('f'))
                                       throw TembrixError(QStringLiteral("attempt %1").arg(actionCalls));
                                   if (step == QLatin1Char('F'))
                                       throw StateError(QStringLiteral("attempt %1").arg(actionCalls));
                               },
                               [&] {
                                   // Pre-increment counts hook calls from 1, so a beforeFailsAt of
                                   // 0 never matches.
                                   if (++beforeCalls == beforeFailsAt)
                                       throw TembrixError(QStringLiteral("before %1").arg(beforeCalls));
                               },
                               [](const std::exception &e) { return dynamic_cast<const StateError *>(&e) != nullptr; },
                               [&](std::chrono::milliseconds d) -> QCoro::Task<void> {
                                   // Records the pause instead of waiting, so the rows run without
                                   // timers.
                                   paused.append(int(d.count()));
                                   co_return;
                               }),
                           &out);
        QTRY_VERIFY_WITH_TIMEOUT(out.finished, 5000);
        QCOMPARE(out.error, error);
        QCOMPARE(actionCalls, attempts);
        QCOMPARE(paused, pauses);
    }

    void retryScheduleOutlastsABlipWithinTheGrace()
    {
        // The attempts must reach past a link broken for 5 s, and the last one must start while
        // a receiver of ours still keeps the session of the broken upload, with time to connect.
        std::chrono::milliseconds total{0};
        // Sums the pauses between attempts; the schedule the retry rows expect, 250 + 500 + 1000 +
        // 2000 + 3000, gives 6750 ms, which is past 5 s.
        for (std::chrono::milliseconds pause : retryPauses)
            total += pause;
        QVERIFY(total > 5s);
        // Leaves at least 2 s after the last attempt starts for it to connect inside the grace.
        QVERIFY(total + 2s <= ReceiveRoutes::Timing{}.uploadRetryGrace);
    }

    // Before-hook and predicate are left empty; the action fails twice, so two real pauses pass
    // before it succeeds.
    void retryPausesOnTheEventLoop()
    {
        // Without an injected pause the real timers run; the loop must stay free meanwhile.
        int calls = 0;
        Outcome out;
        auto run = observe(retryWithBackoff(
                               [&]() -> QCoro::Task<void> {
                                   if (++calls < 3)
                                       throw TembrixError(QStringLiteral("no"));
                                   co_return;
                               },
                               {}, {}),
                           &out);
        // The first attempt ran synchronously and the task is not yet done, so the pause handed
        // control back instead of blocking.
        QCOMPARE(calls, 1);
        QVERIFY(!out.finished);
        // The long timeout covers the real pauses.
        QTRY_VERIFY_WITH_TIMEOUT(out.finished, 10000);
        QCOMPARE(calls, 3);
        QVERIFY(!out.error);
    }
};

// Runs the slots under a QCoreApplication, giving QCoro and the QTRY macros an event loop without
// a GUI.
QTEST_GUILESS_MAIN(TestUploadQueue)
#include "tst_upload_queue.moc"
