#pragma once

// Tests that multicast or scan must never do it on the machine's real interfaces. This re-runs
// the test binary inside a network namespace of its own whose only interface is loopback (up,
// multicast on), with TEMBRIX_TEST_NETNS naming that namespace so that discovery is allowed
// there and nowhere else. As root it uses `unshare -n`, otherwise `unshare -rn`.

#include "discovery_guard.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace tembrix::test {

inline std::string networkNamespaceId()
{
    char target[128];
    const ssize_t length = ::readlink("/proc/self/ns/net", target, sizeof target);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

// Returns in the sandboxed copy; in the original process it only returns when the copy could
// not be started (and then exits with status 1).
inline void enterOwnNetworkNamespace(int argc, char **argv)
{
    const char *allowed = std::getenv("TEMBRIX_TEST_NETNS");
    if (allowed && networkNamespaceId() == allowed)
        return;
    static const char script[] = "PATH=$PATH:/usr/sbin:/sbin; set -e; ip link set lo up; ip link set lo multicast on; "
                                 "TEMBRIX_TEST_NETNS=$(readlink /proc/self/ns/net); export TEMBRIX_TEST_NETNS; "
                                 "exec \"$@\"";
    std::vector<char *> args{const_cast<char *>("unshare"),      const_cast<char *>(::geteuid() == 0 ? "-n" : "-rn"),
                             const_cast<char *>("--"),           const_cast<char *>("sh"),
                             const_cast<char *>("-c"),           const_cast<char *>(script),
                             const_cast<char *>("netns-sandbox")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("tests need unshare(1) and the right to make a network namespace");
    std::exit(1);
}

// Runs `ip` with the arguments inside the sandbox; true when it succeeded.
inline bool ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace tembrix::test

// QTEST_GUILESS_MAIN, run inside the sandbox.
#define TEMBRIX_NETNS_TEST_MAIN(TestObject)                                                                            \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        tembrix::test::enterOwnNetworkNamespace(argc, argv);                                                           \
        tembrix::test::installDiscoveryGuard();                                                                        \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
