// Ways of making many small received files durable before they are answered, each timed on the
// same files: written under a temporary name, flushed, renamed, the folder flushed. Files are
// taken in groups as they would finish together on the receiver (the uploads a sender keeps in
// flight); the first two ways flush each file alone, one after the other. The reference writes
// and renames the same files with no flush at all and syncs the file system once at the end, as
// `cp -r` followed by `sync` would.
//   bench_durability --dir DIR [--files N] [--group N] [--rounds N]
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Way
{
    const char *name;
    // Flushes the data of one group; the folder flush after the renames is common to all but
    // the reference.
    std::function<void(const std::vector<int> &)> flushData;
    bool folderPerGroup;
};

void fail(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

double run(const std::string &dir, const Way &way, int files, int group)
{
    ::mkdir(dir.c_str(), 0755);
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        fail("open folder");
    std::vector<char> bytes(4096, 'x');
    const auto start = std::chrono::steady_clock::now();
    for (int first = 0; first < files; first += group) {
        std::vector<int> fds;
        std::vector<std::string> parts, names;
        for (int i = first; i < first + group && i < files; ++i) {
            parts.push_back(dir + "/.part" + std::to_string(i));
            names.push_back(dir + "/f" + std::to_string(i));
            const int fd = ::open(parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                fail("write");
            fds.push_back(fd);
        }
        if (way.flushData)
            way.flushData(fds);
        for (size_t i = 0; i < fds.size(); ++i) {
            ::close(fds[i]);
            if (::rename(parts[i].c_str(), names[i].c_str()) != 0)
                fail("rename");
        }
        if (way.folderPerGroup && ::fsync(folder) != 0)
            fail("fsync folder");
    }
    if (!way.folderPerGroup)
        ::syncfs(folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(folder);
    return seconds;
}

void removeAll(const std::string &dir, int files)
{
    for (int i = 0; i < files; ++i)
        ::unlink((dir + "/f" + std::to_string(i)).c_str());
    ::rmdir(dir.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    std::string base;
    int files = 1000, group = 6, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--dir")
            base = argv[i + 1];
        else if (opt == "--files")
            files = std::atoi(argv[i + 1]);
        else if (opt == "--group")
            group = std::atoi(argv[i + 1]);
        else if (opt == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }
    if (base.empty() || files < 1 || group < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: %s --dir DIR [--files N] [--group N] [--rounds N]\n", argv[0]);
        return 2;
    }
    auto each = [](const std::vector<int> &fds) {
        for (int fd : fds)
            ::fdatasync(fd);
    };
    const std::vector<Way> ways = {
        {"reference: no flush, one sync at the end", nullptr, false},
        {"fdatasync each file alone, no folder flush", each, false},
        {"fdatasync each file alone, its folder flush", each, true},
        {"fdatasync each, one folder flush", each, true},
        {"writeback of all, fdatasync each, one folder flush",
         [](const std::vector<int> &fds) {
             for (int fd : fds)
                 ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
             for (int fd : fds)
                 ::fdatasync(fd);
         },
         true},
        {"fdatasync each on its own thread, one folder flush",
         [](const std::vector<int> &fds) {
             std::vector<std::thread> threads;
             for (int fd : fds)
                 threads.emplace_back([fd] { ::fdatasync(fd); });
             for (auto &t : threads)
                 t.join();
         },
         true},
        {"syncfs, one folder flush", [](const std::vector<int> &fds) { ::syncfs(fds.front()); }, true},
    };
    // The ways take turns in every round, so a busy disk weighs on each alike; the best round
    // of each counts.
    std::vector<double> best(ways.size(), 1e9);
    for (int r = 0; r < rounds; ++r) {
        for (size_t w = 0; w < ways.size(); ++w) {
            const std::string dir = base + "/way" + std::to_string(w);
            const double s = run(dir, ways[w], files, w == 1 || w == 2 ? 1 : group);
            best[w] = std::min(best[w], s);
            removeAll(dir, files);
        }
    }
    std::printf("%d files of 4 KiB, in groups of %d, best of %d rounds:\n", files, group, rounds);
    for (size_t w = 0; w < ways.size(); ++w)
        std::printf("  %-52s %7.3f s  %6.1fx the reference\n", ways[w].name, best[w], best[w] / best[0]);
    return 0;
}
