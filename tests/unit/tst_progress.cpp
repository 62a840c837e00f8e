#include "app/app_services.h"
#include "transfer/progress_service.h"

#include <QSignalSpy>
#include <QTest>
#include <limits>

using namespace tembrix;

using Sizes = QList<qint64>;
using Fractions = QList<double>;

namespace {

QList<ProgressFileInfo> infos(const Sizes &sizes)
{
    QList<ProgressFileInfo> list;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QString id = QStringLiteral("f%1").arg(i);
        list.append({id, id + QStringLiteral(".bin"), sizes[i], QStringLiteral("application/octet-stream")});
    }
    return list;
}

QStringList ids(const ProgressState &s)
{
    QStringList out;
    for (const FileProgressEntry &e : s.files)
        out.append(e.id);
    return out;
}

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
        QTest::newRow("weighted by size") << Sizes{100, 300} << Fractions{1, 0} << 0.25;
        QTest::newRow("size 0 weighs 1") << Sizes{0, 0} << Fractions{1, 0} << 0.5;
        QTest::newRow("mixed zero and sized") << Sizes{0, 99} << Fractions{1, 0} << 0.01;
        QTest::newRow("negative size weighs 1") << Sizes{-5, 1} << Fractions{0, 1} << 0.5;
        QTest::newRow("clamped to 100 %") << Sizes{100} << Fractions{1.5} << 1.0;
        QTest::newRow("clamped to 0 %") << Sizes{100} << Fractions{-0.5} << 0.0;
        QTest::newRow("no files") << Sizes{} << Fractions{} << 0.0;
        const qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("weights beyond 64 bits together") << Sizes{max, max} << Fractions{1, 0} << 0.5;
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
        QCOMPARE(service.state().overall, expected);
    }

    void startSessionKeepsOrderAndReplacesRepeatedIds()
    {
        ProgressService service;
        QSignalSpy spy(&service, &ProgressService::stateChanged);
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
        QCOMPARE(service.state(), before);
    }

    void updateAndComplete()
    {
        ProgressService service;
        service.startSession(infos({100, 300}));
        QSignalSpy spy(&service, &ProgressService::stateChanged);
        service.updateFile(QStringLiteral("f1"), 0.5);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(service.state().overall, 150.0 / 400.0);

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
        e = service.state().file(QStringLiteral("f1"));
        QCOMPARE(e->size, 300);
        QCOMPARE(e->fileType, QStringLiteral("application/octet-stream"));
        QVERIFY(!e->savedPath);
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
        QCOMPARE(spy.count(), 1);
        const ProgressState &s = service.state();
        QCOMPARE(ids(s), (QStringList{QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")}));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(s.files[i].completed, completed[i]);
            QCOMPARE(s.files[i].failed, failed[i]);
            QCOMPARE(s.files[i].progress, progress[i]);
        }
        QVERIFY(qFuzzyCompare(s.overall, overall));
        QVERIFY(!s.active);
    }

    void finalizeWithoutFilesGivesInitialState()
    {
        ProgressService service;
        service.startSession({});
        QVERIFY(service.state().active);
        service.finalizeSession(true);
        QCOMPARE(service.state(), ProgressState());
    }

    void completeAfterFinalizeStillRecordsPath()
    {
        ProgressService service;
        service.startSession(infos({10}));
        service.finalizeSession(true);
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
        QCOMPARE(spy.count(), 1);
        QCOMPARE(service.state(), ProgressState());
    }
};

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
