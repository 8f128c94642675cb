// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// The line's database: PostgreSQL through libpq. Every call blocks (connect_timeout bounds the
// connection); the station calls it from its upload thread, the CLI's db and report commands
// directly. One LineDb is one connection; not shared between threads.

constexpr int kLineDbSchemaVersion = 1;
constexpr int kLineDbConnectSeconds = 5;  // libpq's connect_timeout unless the string sets one

// False when this build has no libpq (the Windows cross build): --db is then refused.
bool lineDbBuiltIn();
// Why a connection string is refused: not a libpq string or URI, or a password inside it
// (the message says where passwords go: ~/.pgpass, PGPASSFILE, a service file, PGPASSWORD);
// empty when it is fine.
QString conninfoProblem(const QString& conninfo);
// The string as it may be printed: host, port, dbname, user, service; never a password.
QString conninfoShown(const QString& conninfo);

// A block of numbers a station took from a pool, in one transaction.
struct SerialBlock {
    QString pool;
    QString format;    // the pool's format name, as parseSerialFormat takes it
    quint64 first = 0;
    quint64 step = 1;
    int count = 0;     // may be less than asked at the pool's end; 0: the pool is used up
};

// A serial-number pool as the database keeps it; values are raw integers.
struct SerialPool {
    QString name;
    QString format;  // "u32le" when not given
    quint64 start = 0;
    quint64 step = 1;
    bool hasEnd = false;
    quint64 end = 0;   // inclusive
    quint64 next = 0;  // the first number not yet given to a block
    bool usedUp = false;
};

class LineDb {
public:
    enum class Status {
        Ok,
        Away,     // the server did not answer (down, no route, connection lost)
        Refused,  // the server answered no: password, role, database unknown, no permission
        Schema,   // no schema (run db init) or one newer than this tool knows
        Failed,   // a statement failed (message says which); the connection may still be up
    };
    struct Outcome {
        Status status = Status::Ok;
        QString message;  // for the operator; never holds a password
        bool ok() const { return status == Status::Ok; }
    };

    explicit LineDb(const QString& conninfo);
    ~LineDb();
    LineDb(const LineDb&) = delete;
    LineDb& operator=(const LineDb&) = delete;

    // Connects when not connected. With checkSchema, the schema must be this tool's version
    // (older: Schema, "run kvzazo-cli db init"; newer: Schema, "newer than this tool").
    // Away and Refused are told apart by asking the server whether it is up (PQping), never
    // by matching its texts.
    Outcome connect(bool checkSchema = true);
    bool connected() const;
    void disconnect();

    // Creates or upgrades the schema in one transaction (under an advisory lock, so two
    // inits at once are safe). `from` gets the version found (0: none); equal to
    // kLineDbSchemaVersion when nothing was changed. A newer schema: Schema.
    Outcome initSchema(int* from);

    // The station says who it is (name, host, tool version), and when it was last seen.
    Outcome registerStation(const QString& station, const QString& host, const QString& version);
    // Stores records (the station's JSON objects, each with its "id" UUID) in one
    // transaction; a record already stored (same id) is left alone. `station` names the
    // station for records that carry none.
    Outcome insertRecords(const QVector<QJsonObject>& records, const QString& station);
    // Which of `ids` the database has.
    Outcome storedIds(const QStringList& ids, QStringList* stored);

    Outcome addPool(const SerialPool& pool);
    Outcome pools(QVector<SerialPool>* pools);
    // Takes up to `count` numbers of `pool` for `station` in one transaction, and notes the
    // block (for the report's gaps). A pool that does not exist: Failed with a message.
    Outcome takeBlock(const QString& pool, const QString& station, int count, SerialBlock* block);

    // A read-only query for the report: rows of text values (NULL as a null QString).
    Outcome query(const QString& sql, const QStringList& params, QVector<QStringList>* rows);
    // A statement without rows (tests and benchmarks fill tables with it).
    Outcome exec(const QString& sql, const QStringList& params = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};
