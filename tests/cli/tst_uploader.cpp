// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The station's uploader against a database that is away: the tries come after a growing
// pause, 1, 2, 4, 8, 16, then 30 s (here a tenth of that), never sooner and never further apart,
// however many records come meanwhile. The "server" is a Unix socket where libpq looks for one,
// which takes each connection and closes it at once, noting when.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "station/engine/linedb.h"
#include "station/engine/records.h"
#include "station/engine/uploader.h"

namespace {
constexpr double kPauseScale = 0.1;  // the pauses: 100 ms up to 3 s
constexpr int kPausesMs[] = {200, 400, 800, 1600, 3000, 3000, 3000};  // after each try
constexpr int kTries = 8;
constexpr int kSlackMs = 1500;   // a try's own time and a loaded machine, at most
constexpr int kSameTryMs = 100;  // connections this close are one try (libpq's and its ping)
constexpr int kSocketPort = 5999;

// A socket in `folder` named as a PostgreSQL server's on `port`, closing what comes.
class ClosingServer {
public:
    bool listen(const QString& folder, int port) {
        const QByteArray path =
            QFile::encodeName(QStringLiteral("%1/.s.PGSQL.%2").arg(folder).arg(port));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || size_t(path.size()) >= sizeof(address.sun_path)) {
            return false;
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, SOMAXCONN) != 0) {
            return false;
        }
        clock_.start();
        thread_ = std::thread([this] {
            int client;
            while ((client = ::accept(fd_, nullptr, nullptr)) >= 0) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    times_ << clock_.elapsed();
                }
                ::close(client);
            }
        });
        return true;
    }
    ~ClosingServer() {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);  // accept() returns
            if (thread_.joinable()) {
                thread_.join();
            }
            ::close(fd_);
        }
    }
    // When each try began (ms since listen()).
    QVector<qint64> tries() {
        std::lock_guard<std::mutex> lock(mutex_);
        QVector<qint64> starts;
        for (int i = 0; i < times_.size(); ++i) {
            if (i == 0 || times_.at(i) - times_.at(i - 1) > kSameTryMs) {
                starts << times_.at(i);
            }
        }
        return starts;
    }

private:
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    QVector<qint64> times_;
    QElapsedTimer clock_;
};
}  // namespace

class UploaderTest : public QObject {
    Q_OBJECT

private slots:
    void pausesGrowToTheirCap();
};

void UploaderTest::pausesGrowToTheirCap() {
    QTemporaryDir dir;
    ClosingServer server;
    QVERIFY(server.listen(dir.path(), kSocketPort));
    Uploader::Setup setup;
    setup.station = QStringLiteral("t-1");
    setup.recordsPath = dir.filePath(QStringLiteral("boards.jsonl"));
    setup.pauseScale = kPauseScale;
    DbState away;  // as an away Start leaves it
    away.used = true;
    away.awaySince = QDateTime::currentDateTime();
    auto* uploader = new Uploader(
        setup,
        std::make_unique<LineDb>(QStringLiteral("host=%1 port=%2 dbname=line user=kvline")
                                     .arg(dir.path())
                                     .arg(kSocketPort)),
        away);
    QThread thread;
    uploader->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(
        uploader, [uploader] { uploader->begin(); }, Qt::QueuedConnection);
    // Records while it is away: they wait for the next try, they bring none sooner.
    for (int i = 0; i < 3; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(server.tries().size(), i + 1, 10000);
        const QJsonObject record{{"id", newRecordId()}, {"slot", "s"}, {"ok", true}};
        QMetaObject::invokeMethod(
            uploader, [uploader, record] { uploader->add(record); }, Qt::QueuedConnection);
    }
    QTRY_VERIFY_WITH_TIMEOUT(server.tries().size() >= kTries, 30000);
    uploader->stop();
    DbState last;
    QMetaObject::invokeMethod(
        uploader,
        [uploader, &last] {
            last = uploader->state();
            delete uploader;
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();

    const QVector<qint64> tries = server.tries();
    for (int i = 0; i + 1 < kTries; ++i) {
        const qint64 gap = tries.at(i + 1) - tries.at(i);
        QVERIFY2(gap >= kPausesMs[i] * 95 / 100 && gap <= kPausesMs[i] + kSlackMs,
                 qPrintable(QStringLiteral("pause %1: %2 ms, wanted %3")
                                .arg(i + 1)
                                .arg(gap)
                                .arg(kPausesMs[i])));
    }
    QVERIFY(!last.connected);
    QCOMPARE(last.waiting, 3);
    QVERIFY(!last.lastError.isEmpty());
}

QTEST_GUILESS_MAIN(UploaderTest)
#include "tst_uploader.moc"
