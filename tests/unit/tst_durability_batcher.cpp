#include "base/errors.h"
#include "test_env.h"
#include "util/durability_batcher.h"

#include <QCoroTask>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

using namespace tembrix;

namespace {

constexpr int kWaitMs = 10000;

// Fake flushes that log what happens in which order, can hold the first flush and can fail one.
struct Disk
{
    std::mutex mutex;
    QStringList events;
    int batches = 0;
    bool holdFirst = false;
    int failData = -1;    // the batch whose data flush fails
    int failFolders = -1; // the batch whose folder flush fails
    QString failName;     // the file whose naming fails
    QSemaphore entered;
    QSemaphore release;

    void log(const QString &event)
    {
        std::lock_guard lock(mutex);
        events.append(event);
    }
    qsizetype indexOf(const QString &event)
    {
        std::lock_guard lock(mutex);
        return events.indexOf(event);
    }
    // The first event at or after `from` that starts with `prefix` and holds `part`.
    qsizetype find(const QString &prefix, const QString &part, qsizetype from = 0)
    {
        std::lock_guard lock(mutex);
        for (qsizetype i = from; i < events.size(); ++i) {
            if (events.at(i).startsWith(prefix) &&
                events.at(i).mid(prefix.size()).split(QLatin1Char(',')).contains(part))
                return i;
        }
        return -1;
    }
};

struct Outcome
{
    bool done = false;
    QString path;
    QString error;
};

} // namespace

class TestDurabilityBatcher : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<Disk> m_disk;
    std::unique_ptr<DurabilityBatcher> m_batcher;
    QObject m_context;

    void makeBatcher()
    {
        auto disk = m_disk;
        m_batcher = std::make_unique<DurabilityBatcher>(
            [disk](const std::vector<DurabilityBatcher::Entry> &batch) {
                QStringList parts;
                for (const auto &e : batch)
                    parts.append(e.partPath);
                int index = 0;
                {
                    std::lock_guard lock(disk->mutex);
                    index = disk->batches++;
                    disk->events.append(QStringLiteral("data:") + parts.join(QLatin1Char(',')));
                }
                disk->entered.release();
                if (index == 0 && disk->holdFirst)
                    disk->release.tryAcquire(1, kWaitMs);
                if (index == disk->failData)
                    throw TembrixError(QStringLiteral("Input/output error"));
            },
            [disk](const QStringList &folders) {
                int index = 0;
                {
                    std::lock_guard lock(disk->mutex);
                    index = disk->batches - 1;
                    disk->events.append(QStringLiteral("folders:") + folders.join(QLatin1Char(',')));
                }
                if (index == disk->failFolders)
                    throw TembrixError(QStringLiteral("Input/output error"));
            });
    }

    QString finalPath(const QString &part) const { return m_dir->filePath(QStringLiteral("final-") + part); }

    // Commits `part` (a name standing for a written file, in `folder`); the outcome fills in
    // when the commit resolves, on this thread.
    std::shared_ptr<Outcome> commit(const QString &part, const QString &folder = QStringLiteral("docs"),
                                    bool alone = false)
    {
        auto out = std::make_shared<Outcome>();
        auto disk = m_disk;
        const QString target = finalPath(part);
        DurabilityBatcher::Entry entry{-1, part, folder, [disk, part, target] {
                                           disk->log(QStringLiteral("name:") + part);
                                           if (part == disk->failName)
                                               throw TembrixError(QStringLiteral("No free name"));
                                           QFile f(target);
                                           if (!f.open(QIODevice::WriteOnly))
                                               throw TembrixError(QStringLiteral("Cannot name"));
                                           f.write(part.toUtf8());
                                           return target;
                                       }};
        auto run = [](DurabilityBatcher &batcher, DurabilityBatcher::Entry e, bool alone, std::shared_ptr<Disk> disk,
                      std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
            try {
                out->path = co_await batcher.commit(std::move(e), alone);
            } catch (const TembrixError &error) {
                out->error = QString::fromUtf8(error.what());
            }
            disk->log(QStringLiteral("done:") + out->path);
            out->done = true;
        };
        QCoro::connect(run(*m_batcher, std::move(entry), alone, disk, out), &m_context, [] {});
        return out;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_disk = std::make_shared<Disk>();
        makeBatcher();
    }
    void cleanup()
    {
        // Nothing may still be held when the next case starts.
        m_disk->release.release(10);
        m_batcher.reset();
    }

    // A first file is flushed alone while the files that finish meanwhile wait and then share
    // the next flush; a failure fails only the files it covers; a name is made only after the
    // flush that covered its data, and a file hears it is done only after its name was synced.
    void batches_data()
    {
        QTest::addColumn<int>("failData");
        QTest::addColumn<int>("failFolders");
        QTest::addColumn<QString>("failName");
        QTest::addColumn<QStringList>("failed");
        const QStringList joiners = {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3"),
                                     QStringLiteral("b4"), QStringLiteral("b5")};
        QTest::newRow("all well") << -1 << -1 << QString() << QStringList();
        QTest::newRow("the joiners' flush fails") << 1 << -1 << QString() << joiners;
        QTest::newRow("the first flush fails") << 0 << -1 << QString() << QStringList{QStringLiteral("a")};
        QTest::newRow("one naming fails") << -1 << -1 << QStringLiteral("b3") << QStringList{QStringLiteral("b3")};
        QTest::newRow("the joiners' folder flush fails") << -1 << 1 << QString() << joiners;
    }
    void batches()
    {
        QFETCH(int, failData);
        QFETCH(int, failFolders);
        QFETCH(QString, failName);
        QFETCH(QStringList, failed);
        m_disk->holdFirst = true;
        m_disk->failData = failData;
        m_disk->failFolders = failFolders;
        m_disk->failName = failName;

        // The first file is flushed alone and held there; five more finish meanwhile.
        std::map<QString, std::shared_ptr<Outcome>> outcomes;
        std::map<QString, QString> folderOf = {{QStringLiteral("a"), QStringLiteral("docs")}};
        outcomes[QStringLiteral("a")] = commit(QStringLiteral("a"));
        QVERIFY(m_disk->entered.tryAcquire(1, kWaitMs));
        for (int i = 1; i <= 5; ++i) {
            const QString part = QStringLiteral("b%1").arg(i);
            folderOf[part] = i % 2 ? QStringLiteral("docs") : QStringLiteral("photos");
            outcomes[part] = commit(part, folderOf[part]);
        }
        m_disk->release.release();
        QVERIFY(QTest::qWaitFor(
            [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o.second->done; }); },
            kWaitMs));

        QCOMPARE(m_disk->batches, 2);
        QVERIFY(m_disk->indexOf(QStringLiteral("data:b1,b2,b3,b4,b5")) >= 0);
        for (const auto &[part, out] : outcomes) {
            const bool fails = failed.contains(part);
            QCOMPARE(out->error.isEmpty(), !fails);
            QCOMPARE(QFile::exists(finalPath(part)), !fails);
            const qsizetype data = m_disk->find(QStringLiteral("data:"), part);
            const qsizetype named = m_disk->indexOf(QStringLiteral("name:") + part);
            QVERIFY(data >= 0);
            if (failData >= 0 && fails) {
                QCOMPARE(named, -1); // never named
                continue;
            }
            QVERIFY2(named > data, qPrintable(part));
            if (fails)
                continue;
            QCOMPARE(out->path, finalPath(part));
            const qsizetype synced = m_disk->find(QStringLiteral("folders:"), folderOf[part], named);
            QVERIFY2(synced > named, qPrintable(part));
            QVERIFY2(m_disk->indexOf(QStringLiteral("done:") + out->path) > synced, qPrintable(part));
        }
        // One folder flush per batch, each folder in it once.
        QCOMPARE(m_disk->events.filter(QStringLiteral("folders:")).size(), failData >= 0 ? 1 : 2);
    }

    // A large file is flushed on its own at once: it neither waits for a batch in progress
    // nor holds the small files of the next one.
    void aloneDoesNotWait()
    {
        m_disk->holdFirst = true;
        const auto small = commit(QStringLiteral("small"));
        QVERIFY(m_disk->entered.tryAcquire(1, kWaitMs));
        const auto large = commit(QStringLiteral("large"), QStringLiteral("docs"), true);
        QVERIFY(QTest::qWaitFor([&] { return large->done; }, kWaitMs));
        QVERIFY(large->error.isEmpty());
        QVERIFY(!small->done);
        m_disk->release.release();
        QVERIFY(QTest::qWaitFor([&] { return small->done; }, kWaitMs));
        QVERIFY(small->error.isEmpty());
        QCOMPARE(m_disk->batches, 2);
    }

    // The real flushes: a folder that is gone is an error, not a silent success.
    void realFlushes()
    {
        QFile f(m_dir->filePath(QStringLiteral("part")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("bytes");
        f.flush();
        DurabilityBatcher::flushDataToDisk({DurabilityBatcher::Entry{f.handle(), f.fileName(), m_dir->path(), {}}});
        DurabilityBatcher::flushFoldersToDisk({m_dir->path()});
        QVERIFY_THROWS_EXCEPTION(TembrixError,
                                 DurabilityBatcher::flushFoldersToDisk({m_dir->filePath(QStringLiteral("gone"))}));
    }
};

QTEST_GUILESS_MAIN(TestDurabilityBatcher)
#include "tst_durability_batcher.moc"
