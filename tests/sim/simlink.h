// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QSerialPort>
#include <QString>

// Test-side pieces for talking to kvsim by hand: a CRC-32, frame builders
// written from the frame tables, and the host's end of the serial link.
namespace simtest {

constexpr quint32 kWordKV340A = 0x1971340A;
constexpr quint32 kWordKV340B = 0x1971340B;
constexpr quint32 kWordKV5120 = 0x51202018;
constexpr quint32 kWordKV5121 = 0x19715121;

// Reflected 0xEDB88320, initial value 0, no final inversion.
quint32 crc32(const QByteArray& bytes);
QByteArray le32(quint32 value);
QByteArray le16(quint16 value);
quint32 readLe32(const QByteArray& bytes, int at);

// A zero-filled frame of `size` bytes starting with `head`.
QByteArray frame(const QByteArray& head, int size = 64);

// 'K' request: opcode, mode, "KV", challenge, check over those 8 bytes plus `word`.
QByteArray handshakeFrame(char mode, quint32 challenge, quint32 word);
// The check a genuine device of kind `word` puts in reply bytes 1..4.
quint32 expectedReplyCheck(const QByteArray& request, quint32 word);

// 'J' frames of one on-chip flash block: 512-byte framing when `wide`.
QList<QByteArray> mcuBlockFrames(bool wide, quint32 address, const QByteArray& data);
// 'j'/'k'/'l' frames of one external flash block.
QList<QByteArray> extBlockFrames(bool wide, quint32 address, quint8 parity, const QByteArray& data);

// The host's end of the link, on a QSerialPort like the tool's.
class SimLink {
public:
    bool open(const QString& path);
    QSerialPort& port() { return port_; }

    void send(const QByteArray& bytes);
    void sendAll(const QList<QByteArray>& frames);
    // Writes `bytes` in pieces of `pieceBytes` with `pauseMs` between them.
    void sendInPieces(const QByteArray& bytes, int pieceBytes, int pauseMs);
    // Reads exactly `count` bytes, or fewer if they do not come in time.
    QByteArray receive(int count, int timeoutMs = 3000);
    // True when nothing arrives for `ms`.
    bool quietFor(int ms);

private:
    QSerialPort port_;
};

}  // namespace simtest
