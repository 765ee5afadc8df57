/*
 * Runs the built command-line program as a child process for the history tests and returns its
 * exit code and both output streams. Cli prepends --home, removes the shared-history variable from
 * a copy of the environment so only an explicit --history-url reaches a server, and waits up to
 * two minutes, giving -1 when the program did not exit normally.
 */
#pragma once

#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace historytest {

struct CliRun {
    int rc;
    std::string out;
    std::string err;
};

// Runs quorvantix-cli --home HOME ARGS..., without a shared history from the
// environment.
inline CliRun Cli(const std::string& home, const std::vector<std::string>& args) {
    QStringList list{QStringLiteral("--home"), QString::fromStdString(home)};
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUORVANTIX_HISTORY_URL"));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(qvtest::BinDir() + "quorvantix-cli"), list);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

} // namespace historytest
