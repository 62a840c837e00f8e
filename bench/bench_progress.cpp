// What one progress step costs with 1,000 and 10,000 files, for bench_progress.sh.
//
// Reference, in the same run: the step as it was done on a plain QList of entries, which copied
// the whole list and summed every file for the overall figure and the bytes moved, and announced
// every step; and the window's comparison of a record with its predecessor, entry by entry.
//
// Measured: ProgressService::updateFile over one file at a time in turn, with a subscriber that
// keeps a copy of every announced record as the window does,
//   "update":  steps 100 µs apart (ten thousand a second, as chunks of a fast upload land), so
//              most steps wait for the next announcement;
//   "publish": steps 50 ms apart, so every step is announced;
// and the window's comparison of an announced record with its predecessor, which shares all but
// the chunk that changed. Prints one line per
// figure: "<what> files=<n> before_ns=<..> after_ns=<..> ratio=<before/after>".
//
//   bench_progress [--steps N]

#include "model/dto/file_dto.h"
#include "transfer/progress_service.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace tembrix;
using Clock = std::chrono::steady_clock;

namespace {

QList<ProgressFileInfo> infos(int count)
{
    QList<ProgressFileInfo> list;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("file-%1").arg(i);
        list.append({id, QStringLiteral("photo-%1.jpg").arg(i), 1000000 + i, QStringLiteral("image/jpeg")});
    }
    return list;
}

// The step as it was: the whole list copied and summed over.
struct PlainListProgress
{
    ProgressState state;
    QList<FileProgressEntry> files;
    QHash<QString, qsizetype> positions;

    explicit PlainListProgress(const QList<ProgressFileInfo> &infos)
    {
        for (const ProgressFileInfo &f : infos) {
            FileProgressEntry e;
            e.id = f.id;
            e.name = f.name;
            e.fileType = f.fileType;
            e.size = f.size;
            positions.insert(f.id, files.size());
            files.append(e);
            state.totalBytes = addSizes(state.totalBytes, f.size);
        }
    }

    void updateFile(const QString &id, double progress)
    {
        const auto it = positions.constFind(id);
        if (it == positions.constEnd())
            return;
        QList<FileProgressEntry> next = files;
        next[*it] = next[*it].copyWith(std::nullopt, std::nullopt, std::nullopt, progress);
        double weightSum = 0.0;
        double weighted = 0.0;
        double moved = 0.0;
        for (const FileProgressEntry &e : next) {
            const double weight = e.size > 0 ? double(e.size) : 1.0;
            weightSum += weight;
            weighted += e.progress * weight;
            moved += std::clamp(e.completed ? 1.0 : e.progress, 0.0, 1.0) * double(e.size);
        }
        files = std::move(next);
        state.overall = std::clamp(weighted / weightSum, 0.0, 1.0);
        state.transferredBytes = std::min(state.totalBytes, qint64(moved));
    }
};

template <class F> double nanosPerCall(int calls, F &&f)
{
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        f(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

// A step of one file at a time, in turn, each a little further along.
double fractionOf(int step, int files)
{
    return double(step / files + 1) / 1000.0;
}

void print(const char *what, int files, double before, double after)
{
    std::printf("%-8s files=%-6d before_ns=%-10.0f after_ns=%-8.0f ratio=%.1f\n", what, files, before, after,
                before / after);
}

void run(int count, int steps)
{
    const QList<ProgressFileInfo> files = infos(count);
    QStringList ids;
    for (const ProgressFileInfo &f : files)
        ids.append(f.id);

    // The old step announced every update; its subscriber's copy costs nothing more, since the
    // step copies the whole list anyway.
    PlainListProgress plain(files);
    QList<FileProgressEntry> held;
    const double before = nanosPerCall(steps, [&](int i) {
        plain.updateFile(ids[i % count], fractionOf(i, count));
        held = plain.files;
    });

    for (const auto &[what, spacing] : {std::pair{"update", std::chrono::microseconds(100)},
                                        std::pair{"publish", std::chrono::microseconds(50000)}}) {
        ProgressService service;
        Clock::time_point now{};
        service.setClock([&now] { return now; });
        service.startSession(files);
        ProgressState shown;
        int announced = 0;
        QObject::connect(&service, &ProgressService::stateChanged, &service, [&] {
            shown = service.state();
            ++announced;
        });
        const double after = nanosPerCall(steps, [&](int i) {
            now += spacing;
            service.updateFile(ids[i % count], fractionOf(i, count));
        });
        print(what, count, before, after);
        std::printf("  %d of %d steps announced\n", announced, steps);
    }

    // The window's comparison of an announced record with the one before, one entry apart.
    {
        const QList<FileProgressEntry> previous = plain.files;
        QList<FileProgressEntry> next = previous;
        next[count / 2].progress = 0.5;
        qint64 changed = 0;
        const double listBefore = nanosPerCall(steps, [&](int) {
            const bool sameRows = std::equal(next.begin(), next.end(), previous.begin(),
                                             [](const auto &a, const auto &b) { return a.id == b.id; });
            for (qsizetype r = 0; sameRows && r < next.size(); ++r)
                changed += !(next[r] == previous[r]);
        });
        const FileProgressList previousList(previous);
        FileProgressList nextList = previousList;
        nextList.replace(count / 2, next[count / 2]);
        const double listAfter = nanosPerCall(steps, [&](int) {
            nextList.forEachChangedRun(previousList, [&](qsizetype first, qsizetype last) {
                for (qsizetype r = first; r <= last; ++r)
                    changed += nextList[r].id == previousList[r].id;
            });
        });
        print("window", count, listBefore, listAfter);
        if (changed != 2 * qint64(steps))
            std::fprintf(stderr, "  window: %lld changed rows seen, expected %lld\n", changed, 2 * qint64(steps));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int steps = 20000;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--steps")); at > 0 && at + 1 < args.size())
        steps = std::max(1, args[at + 1].toInt());
    for (const int count : {1000, 10000})
        run(count, steps);
    return 0;
}
