// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "simlink.h"

#include <QDeadlineTimer>
#include <QThread>

namespace simtest {

namespace {

// Upper bound in milliseconds that send() waits for each write to drain.
constexpr int kWriteTimeoutMs = 2000;

// 'J' framing.
constexpr int kNarrowStart = 56;
// Narrow 'J' frames are 64 bytes: "J0" plus a 4-byte address and a 2-byte count plus 56 data bytes
// fill one exactly, as do "J1" plus 62 bytes, and "J2" leaves room for at most 61.
constexpr int kNarrowMore = 62;
constexpr int kNarrowEndMax = 61;
constexpr int kWideStart = 504;
constexpr int kWideMore = 508;
constexpr int kWideEndMax = 507;
// 'j'/'k'/'l' framing.
constexpr int kExtNarrowFirst = 57;
constexpr int kExtNarrowMiddle = 62;
constexpr int kExtNarrowLastMax = 61;
// Wide layout for 512-byte frames: 'j', address, parity byte, 2-byte count and 504 data bytes fill
// one; 'k' plus count plus 509 fill one; 'l' carries at most 508.
constexpr int kExtWideFirst = 504;
constexpr int kExtWideMiddle = 509;
constexpr int kExtWideLastMax = 508;

}  // namespace

// Uses the reflected 0xEDB88320 polynomial bit by bit, but starts at 0 and applies no final
// inversion.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0;
    for (char ch : bytes) {
        crc ^= static_cast<quint8>(ch);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

// Least significant byte first, e.g. 0x11223344 gives bytes 44 33 22 11.
QByteArray le32(quint32 value) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>(value >> (8 * i));
    }
    return b;
}

QByteArray le16(quint16 value) {
    return le32(value).left(2);
}

// Rebuilds from the highest offset down, so it reads what le32 writes; needs four bytes from at.
quint32 readLe32(const QByteArray& bytes, int at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<quint8>(bytes.at(at + i));
    }
    return v;
}

// Zero-pads head up to size bytes; head must not be longer than size.
QByteArray frame(const QByteArray& head, int size) {
    QByteArray f = head;
    f.append(QByteArray(size - head.size(), '\0'));
    return f;
}

// The CRC covers the 8-byte head plus word, but word itself is not put in the frame.
QByteArray handshakeFrame(char mode, quint32 challenge, quint32 word) {
    QByteArray head = QByteArray("K") + mode + "KV" + le32(challenge);
    head += le32(crc32(head + le32(word)));
    return frame(head);
}

quint32 expectedReplyCheck(const QByteArray& request, quint32 word) {
    // The key appended after the request's first 8 bytes depends on whether word equals
    // kWordKV5120.
    const QByteArray key = word == kWordKV5120 ? "WQZJ" : "XHRV";
    return crc32(request.left(8) + le32(word) + key);
}

QList<QByteArray> mcuBlockFrames(bool wide, quint32 address, const QByteArray& data) {
    QList<QByteArray> frames;
    const int n = data.size();
    const int size = wide ? 512 : 64;
    const int first = qMin(n, wide ? kWideStart : kNarrowStart);
    // The 64-byte start frame counts the whole block, the 512-byte one its own bytes.
    frames << frame(QByteArray("J0") + le32(address) + le16(wide ? first : n) + data.left(first),
                    size);
    // Example, narrow with 200 bytes: J0 takes 56, J1 frames take 62 at 56 and at 118, J2 gets the
    // last 20; with 118 bytes the J2 frame carries none.
    int at = first;
    while (n - at > (wide ? kWideEndMax : kNarrowEndMax)) {
        const int more = wide ? kWideMore : kNarrowMore;
        frames << frame(QByteArray("J1") + (wide ? le16(more) : QByteArray()) + data.mid(at, more),
                        size);
        at += more;
    }
    const int rest = n - at;
    frames << frame(QByteArray("J2") + (wide ? le16(rest) : QByteArray()) + data.mid(at), size);
    return frames;
}

QList<QByteArray> extBlockFrames(bool wide, quint32 address, quint8 parity,
                                 const QByteArray& data) {
    QList<QByteArray> frames;
    const int n = data.size();
    const int size = wide ? 512 : 64;
    const int first = qMin(n, wide ? kExtWideFirst : kExtNarrowFirst);
    // Counts are one byte in narrow frames and two little-endian bytes in wide ones.
    auto count = [&](int c) { return wide ? le16(c) : QByteArray(1, static_cast<char>(c)); };
    frames << frame(
        QByteArray("j") + le32(address) + char(parity) + count(first) + data.left(first), size);
    int at = first;
    // Same splitting as the 'J' frames: middle frames repeat while more remains than the last
    // frame holds.
    while (n - at > (wide ? kExtWideLastMax : kExtNarrowLastMax)) {
        const int middle = wide ? kExtWideMiddle : kExtNarrowMiddle;
        frames << frame(QByteArray("k") + count(middle) + data.mid(at, middle), size);
        at += middle;
    }
    frames << frame(QByteArray("l") + count(n - at) + data.mid(at), size);
    return frames;
}

bool SimLink::open(const QString& path) {
    port_.setPortName(path);
    if (!port_.open(QIODevice::ReadWrite)) {
        return false;
    }
    // The baud rate is applied only after the port has opened.
    port_.setBaudRate(QSerialPort::Baud115200);
    return true;
}

void SimLink::send(const QByteArray& bytes) {
    port_.write(bytes);
    port_.waitForBytesWritten(kWriteTimeoutMs);
}

void SimLink::sendAll(const QList<QByteArray>& frames) {
    for (const QByteArray& f : frames) {
        send(f);
    }
}

// pieceBytes must be positive; the pause falls between pieces, never before the first.
void SimLink::sendInPieces(const QByteArray& bytes, int pieceBytes, int pauseMs) {
    for (int at = 0; at < bytes.size(); at += pieceBytes) {
        if (at > 0) {
            QThread::msleep(pauseMs);
        }
        send(bytes.mid(at, pieceBytes));
    }
}

QByteArray SimLink::receive(int count, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (port_.bytesAvailable() < count && !deadline.hasExpired()) {
        // Waits at least 1 ms so a nearly expired deadline still blocks briefly; the loop exits on
        // deadline and read() may return fewer than count bytes.
        port_.waitForReadyRead(qMax<qint64>(1, deadline.remainingTime()));
    }
    return port_.read(count);
}

bool SimLink::quietFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (port_.bytesAvailable() > 0) {
            return false;
        }
        port_.waitForReadyRead(qMax<qint64>(1, deadline.remainingTime()));
    }
    // Rechecks after the final wait, since bytes may arrive during it.
    return port_.bytesAvailable() == 0;
}

}  // namespace simtest
