// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include "station/engine/linedb.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

// The database tests' PostgreSQL server (tests/pg/pgserver).
//
// The shared server: CTest's fixture `pg` starts one for the whole run (pg_server_start) and
// stops it at the end; every test using it is added with `kv_add_qtest(... PG)`, which gives
// it FIXTURES_REQUIRED pg and the definitions KV_PGSERVER_ENV and KV_PGSERVER. Tests share
// the server, never a database: each takes its own with freshDatabase().
//
//     PgTest pg;
//     QString why;
//     QVERIFY2(pg.ready(&why), qPrintable(why));  // no server: the test fails, never skips
//     const QString db = pg.freshDatabase(&why);
//     QVERIFY2(!db.isEmpty(), qPrintable(why));
//     LineDb line(pg.conninfo(db));                 // or --db for a child process
//
// A server that goes away: a test that stops a server starts a private one of its own
// (PgTest pg(PgTest::Server::Private): its ready() runs `pgserver start` on an env file in a
// temporary folder, its destructor stops it; one killed before that is removed by the next
// start), so tests running beside it (ctest -j) never see the shared server go.
// stopServer() / startServer() work on a private server only. A private server takes a few
// seconds to start: one per test function that needs it, not one per row.
struct PgTest {
    enum class Server { Shared, Private };

    explicit PgTest(Server server = Server::Shared) : server_(server) {}
    ~PgTest() {
        if (started_) {
            QString why;
            script(QStringLiteral("stop"), &why);
        }
    }
    PgTest(const PgTest&) = delete;
    PgTest& operator=(const PgTest&) = delete;

    // The server is up and kvline may log in to it; PGPASSFILE then names its pass file
    // (setEnv()), for this process's LineDb and for child processes.
    bool ready(QString* why) {
        if (server_ == Server::Private && !started_) {
            folder_.reset(new QTemporaryDir);
            if (!folder_->isValid()) {
                *why = QStringLiteral("no temporary folder");
                return false;
            }
            envFile_ = folder_->filePath(QStringLiteral("pgserver.env"));
            if (!script(QStringLiteral("start"), why)) {
                return false;
            }
            started_ = true;
        } else if (server_ == Server::Shared) {
            envFile_ = QStringLiteral(KV_PGSERVER_ENV);
        }
        if (!readEnv(why)) {
            return false;
        }
        setEnv();
        LineDb probe(withPassFile(conninfo(QStringLiteral("postgres"))));
        const LineDb::Outcome o = probe.connect(false);
        if (!o.ok()) {
            *why = QStringLiteral("the test server does not take connections: ") + o.message;
            return false;
        }
        return true;
    }

    QString value(const QString& key) const { return env_.value(key); }
    QString host() const { return value(QStringLiteral("PGHOST")); }
    QString port() const { return value(QStringLiteral("PGPORT")); }
    QString superuser() const { return value(QStringLiteral("PGSUPERUSER")); }
    QString passFile() const { return value(QStringLiteral("PGPASSFILE")); }
    // A pass file with a wrong password for kvline.
    QString wrongPassFile() const { return value(QStringLiteral("PGPASSFILE_WRONG")); }
    QString envFile() const { return envFile_; }

    QString conninfo(const QString& db, const QString& user = QStringLiteral("kvline")) const {
        return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4").arg(host(), port(), db, user);
    }

    // A new database owned by kvline, for this test alone; empty with `why` when it failed.
    QString freshDatabase(QString* why = nullptr) {
        const QString name = QStringLiteral("kvt_") +
                             QUuid::createUuid().toString(QUuid::Id128).left(kNameHexDigits);
        LineDb admin(withPassFile(conninfo(QStringLiteral("postgres"))));
        const LineDb::Outcome o = admin.exec(QStringLiteral("CREATE DATABASE ") + name);
        if (!o.ok()) {
            if (why) {
                *why = QStringLiteral("CREATE DATABASE %1: %2").arg(name, o.message);
            }
            return {};
        }
        return name;
    }

    // PGPASSFILE for this process and the programs it starts.
    void setEnv() const { qputenv("PGPASSFILE", QFile::encodeName(passFile())); }

    // Stops (pg_ctl stop -m fast) and starts again (pg_ctl start -w) a private server, on
    // the same folder and socket.
    bool stopServer(QString* why = nullptr) { return pause(QStringLiteral("pause"), why); }
    bool startServer(QString* why = nullptr) { return pause(QStringLiteral("resume"), why); }

private:
    static constexpr int kNameHexDigits = 16;
    static constexpr int kScriptMs = 120000;  // initdb and start on a loaded machine

    QString withPassFile(const QString& conninfo) const {
        return conninfo + QStringLiteral(" passfile=") + passFile();
    }

    bool pause(const QString& command, QString* why) {
        QString ignored;
        if (server_ != Server::Private || !started_) {
            (why ? *why : ignored) =
                QStringLiteral("only a private server (PgTest::Server::Private) is stopped");
            return false;
        }
        return script(command, why ? why : &ignored);
    }

    bool script(const QString& command, QString* why) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (server_ == Server::Private) {
            // A later start removes this server should this test die before it stops it.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PGSERVER_OWNER_PID"),
                       QString::number(QCoreApplication::applicationPid()));
            p.setProcessEnvironment(env);
        }
        p.start(QStringLiteral("bash"), {QStringLiteral(KV_PGSERVER), command, envFile_});
        if (!p.waitForFinished(kScriptMs) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished();
            }
            *why = QStringLiteral("pgserver %1 failed: %2")
                       .arg(command, QString::fromUtf8(p.readAll()).trimmed());
            return false;
        }
        return true;
    }

    bool readEnv(QString* why) {
        QFile file(envFile_);
        if (!file.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral(
                       "no test server: %1 is missing (the CTest fixture pg starts "
                       "it: run the test through ctest, or tests/pg/pgserver start "
                       "that file)")
                       .arg(envFile_);
            return false;
        }
        env_.clear();
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0) {
                env_.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
            }
        }
        if (host().isEmpty() || port().isEmpty() || passFile().isEmpty()) {
            *why = envFile_ + QStringLiteral(" lacks PGHOST, PGPORT or PGPASSFILE");
            return false;
        }
        return true;
    }

    Server server_;
    bool started_ = false;
    std::unique_ptr<QTemporaryDir> folder_;
    QString envFile_;
    QHash<QString, QString> env_;
};
