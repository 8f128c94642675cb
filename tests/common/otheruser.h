// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Runs a program as the unprivileged user nobody (through setpriv, as root) and gives it only
// what nobody can reach: the checkout may sit in a private folder such as root's home, so the
// program is copied into a world-readable temporary folder, the sanitizers' files (suppressions)
// likewise, and every sanitizer option naming a path out of reach is rewritten or left out.
//
//     OtherUser nobody({checkoutDir});
//     if (!nobody.unavailable().isEmpty()) QSKIP(qPrintable(nobody.unavailable()));
//     QVERIFY2(nobody.stage(program), qPrintable(nobody.errorString()));
//     QProcess p;
//     p.setProcessEnvironment(nobody.environment());
//     p.setWorkingDirectory(nobody.home());
//     p.start(nobody.launcher(), nobody.arguments(args));
class OtherUser {
public:
    // `privateDirs`: folders (the checkout) the program must be handed nothing from, even where
    // nobody could reach them.
    explicit OtherUser(const QStringList& privateDirs = {});
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Why no program can be run as nobody here (not root, no setpriv, no such user, no
    // temporary folder nobody can enter); empty when it can.
    QString unavailable() const { return unavailable_; }

    // Copies `program` into the shared folder and prepares the environment. False on failure;
    // see errorString().
    bool stage(const QString& program);
    QString errorString() const { return error_; }

    // setpriv, and its arguments to run the staged program with `args` as nobody.
    QString launcher() const { return setpriv_; }
    QStringList arguments(const QStringList& args) const;
    // This process's environment with HOME in home() and the sanitizer options rewritten.
    QProcessEnvironment environment() const { return env_; }
    // A folder of nobody's own inside the shared one: HOME and working folder.
    QString home() const;
    // The staged copy of the program.
    QString program() const { return program_; }

    // Whether nobody can reach `path`: every folder above it searchable, and the path itself
    // readable (and executable when `execute`).
    bool canReach(const QString& path, bool execute = false) const;
    // The absolute paths the program is handed (its own, its working folder, HOME and the
    // sanitizer options' paths) that nobody cannot reach or that lie in one of the private dirs.
    QStringList pathsOutOfReach() const;

private:
    bool rewriteSanitizerOptions(const QString& name);

    bool isPrivate(const QString& path) const;

    QStringList privateDirs_;
    QString unavailable_;
    QString error_;
    QString setpriv_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::unique_ptr<QTemporaryDir> shared_;
    QString program_;
    QProcessEnvironment env_;
};
