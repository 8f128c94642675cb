// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "station/engine/linedb.h"

#include "station/engine/serialformat.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <vector>

#ifdef KVZAZO_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#ifdef KVZAZO_HAVE_LIBPQ

namespace {
// The keywords a connection string may show; everything else (password above all) stays out.
constexpr const char* kShownKeywords[] = {"host", "port", "dbname", "user", "service"};
constexpr qint64 kSchemaLockKey = 0x6b767a617a6f;  // "kvzazo": one schema change at a time
constexpr int kTextFormat = 0;                     // libpq's format code for text values
constexpr int kKeepaliveIdleSeconds = 10;          // TCP keepalives after this much silence
constexpr int kUnackedMs = 30000;  // a connection whose data goes unanswered this long ends

// conninfoProblem() returns this for a password or sslpassword keyword in the string.
const char kPasswordRefused[] =
    "a password in the connection string is refused: put it in ~/.pgpass, a file named by "
    "PGPASSFILE, a service file or PGPASSWORD";

// Version 1: the tables the station, the pools and the report share.
const char kSchemaV1[] = R"sql(
CREATE TABLE IF NOT EXISTS kvzazo_schema (
    version integer NOT NULL,
    upgraded timestamptz NOT NULL DEFAULT now());
CREATE TABLE stations (
    name text PRIMARY KEY,
    host text,
    version text,
    first_seen timestamptz NOT NULL DEFAULT now(),
    last_seen timestamptz NOT NULL DEFAULT now());
CREATE TABLE boards (
    id uuid PRIMARY KEY,
    station text NOT NULL,
    slot text NOT NULL,
    usb_serial text,
    serial_number text,
    serial_value numeric(20),
    chip text,
    ok boolean NOT NULL,
    code integer NOT NULL,
    reason text,
    failed_step text,
    started timestamptz,
    finished timestamptz NOT NULL,
    seconds double precision,
    record jsonb NOT NULL,
    stored timestamptz NOT NULL DEFAULT now(),
    -- The board as the report counts it: its number, else its USB serial, else the record.
    board_key text COLLATE "C" GENERATED ALWAYS AS (coalesce('n:' || nullif(serial_number, ''),
        'u:' || nullif(usb_serial, ''), 'i:' || id::text)) STORED);
-- The report reads these two without touching the wide rows: the figures of a range in
-- finished order, and the boards recorded more than once in key order.
CREATE INDEX boards_finished ON boards (finished)
    INCLUDE (station, ok, seconds, serial_value, board_key, failed_step, reason);
CREATE INDEX boards_key ON boards (board_key) INCLUDE (finished);
CREATE INDEX boards_station_finished ON boards (station, finished);
CREATE INDEX boards_serial_number ON boards (serial_number) WHERE serial_number IS NOT NULL;
CREATE INDEX boards_serial_value ON boards (serial_value) WHERE serial_value IS NOT NULL;
CREATE TABLE serial_pools (
    name text PRIMARY KEY,
    format text NOT NULL,
    start numeric(20) NOT NULL,
    step numeric(20) NOT NULL,
    "end" numeric(20),
    next numeric(20) NOT NULL,
    created timestamptz NOT NULL DEFAULT now());
CREATE TABLE serial_blocks (
    pool text NOT NULL REFERENCES serial_pools(name),
    station text NOT NULL,
    first numeric(20) NOT NULL,
    step numeric(20) NOT NULL,
    count integer NOT NULL,
    taken timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (pool, first));
INSERT INTO kvzazo_schema (version) VALUES (1);
)sql";

// $13 (finished) falls back to $12 (started), then to now(), because the column is NOT NULL. ON
// CONFLICT (id) DO NOTHING makes sending a record already stored a no-op, so a batch sent again
// does not fail on it.
const char kInsertBoard[] =
    "INSERT INTO boards (id, station, slot, usb_serial, serial_number, serial_value, chip, ok, "
    "code, reason, failed_step, started, finished, seconds, record) VALUES ($1::uuid, $2, $3, "
    "$4, $5, $6::numeric, $7, $8::boolean, $9::integer, $10, $11, $12::timestamptz, "
    "coalesce($13::timestamptz, $12::timestamptz, now()), $14::double precision, $15::jsonb) "
    "ON CONFLICT (id) DO NOTHING";

// One line for the operator: libpq's texts end in newlines and may span several.
QString oneLine(const char* text) {
    // simplified() folds libpq's newlines and runs of spaces into single spaces.
    QString line = QString::fromUtf8(text).simplified();
    // libpq never prints a password; one from the environment is kept out all the same.
    const QString fromEnv = qEnvironmentVariable("PGPASSWORD");
    if (!fromEnv.isEmpty()) {
        // Every occurrence of the PGPASSWORD value in the text becomes "***".
        line.replace(fromEnv, QStringLiteral("***"));
    }
    return line;
}

// libpq's parse errors may quote the string (a URI with its password): keep only quoted words.
QString parseMessage(const char* text) {
    QString line = oneLine(text);
    static const QRegularExpression quoted(QStringLiteral("\"[^\"]*\""));
    static const QRegularExpression word(QStringLiteral("^\"[A-Za-z0-9_-]*\"$"));
    QString out;
    int from = 0;
    QRegularExpressionMatchIterator it = quoted.globalMatch(line);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Text between quoted parts is copied unchanged; the tail after the last quote is added
        // after the loop.
        out += line.mid(from, m.capturedStart() - from);
        out += word.match(m.captured()).hasMatch() ? m.captured() : QStringLiteral("\"...\"");
        from = m.capturedEnd();
    }
    out += line.mid(from);
    return out;
}

// ok is false when libpq could not parse the string, and error then holds a cleaned message.
struct Parsed {
    QList<QPair<QString, QString>> options;  // keyword and value, those set only
    QString error;
    bool ok = false;
};

Parsed parse(const QString& conninfo) {
    Parsed p;
    char* error = nullptr;
    // PQconninfoParse accepts both key=value strings and URIs, and lists every keyword libpq
    // knows, with a null value when unset.
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    if (!options) {
        p.error = error ? parseMessage(error) : QStringLiteral("out of memory");
        PQfreemem(error);
        return p;
    }
    // The option array ends at the entry whose keyword is null. Empty values are skipped like
    // unset ones.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val && *o->val) {
            p.options.append({QString::fromUtf8(o->keyword), QString::fromUtf8(o->val)});
        }
    }
    // The values were copied into QStrings before libpq's array is freed.
    PQconninfoFree(options);
    p.ok = true;
    return p;
}

// A value as a connection string writes it: quoted when it holds spaces or quotes.
QString quotedValue(QString value) {
    // A value with no whitespace, quote or backslash goes out bare. Otherwise backslashes and
    // quotes are escaped and the value wrapped: "my db" becomes 'my db', and "it's" becomes
    // 'it\'s'. The empty string fails the regex and becomes ''.
    static const QRegularExpression plain(QStringLiteral("^[^\\s'\\\\]+$"));
    if (plain.match(value).hasMatch()) {
        return value;
    }
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

QString textOrNull(const QJsonValue& v) {
    // A non-string or empty value gives a null QString, which Params sends as SQL NULL.
    return v.isString() && !v.toString().isEmpty() ? v.toString() : QString();
}

// libpq's parameters: a null QString is SQL NULL.
struct Params {
    // bytes and null run in parallel, one entry per parameter. bytes must stay alive and unchanged
    // while pointers() results are in use.
    std::vector<QByteArray> bytes;
    std::vector<bool> null;

    explicit Params(const QStringList& values) {
        for (const QString& v : values) {
            bytes.push_back(v.toUtf8());
            null.push_back(v.isNull());
        }
    }
    std::vector<const char*> pointers() const {
        std::vector<const char*> p;
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A null pointer is how libpq takes an SQL NULL parameter.
            p.push_back(null[i] ? nullptr : bytes[i].constData());
        }
        return p;
    }
};

void quiet(void*, const char*) {}  // notices would reach the CLI's stderr

// How long libpq waits for a connection: the string's connect_timeout or ours; 0 for ever.
qint64 connectTimeoutMs(const QString& conninfo) {
    constexpr int kLibpqLeastSeconds = 2;  // libpq takes 1 as 2
    // The last connect_timeout in the string wins. A non-number reads as 0, meaning no limit. For
    // example, "connect_timeout=1" gives max(1, 2) = 2, so 2000 ms.
    int seconds = kLineDbConnectSeconds;
    for (const auto& option : parse(conninfo).options) {
        if (option.first == QLatin1String("connect_timeout")) {
            seconds = option.second.trimmed().toInt();
        }
    }
    return seconds <= 0 ? 0 : qint64(qMax(seconds, kLibpqLeastSeconds)) * 1000;
}
}  // namespace

bool lineDbBuiltIn() {
    // This build links libpq; the other branch returns false.
    return true;
}

// An empty result means the string may be used. It refuses strings libpq cannot parse and strings
// that carry a secret.
QString conninfoProblem(const QString& conninfo) {
    const Parsed p = parse(conninfo);
    if (!p.ok) {
        return QStringLiteral("not a PostgreSQL connection string or URI: %1").arg(p.error);
    }
    for (const auto& option : p.options) {
        // The client key's password too: a secret either way.
        if (option.first == QLatin1String("password") ||
            option.first == QLatin1String("sslpassword")) {
            return QString::fromLatin1(kPasswordRefused);
        }
    }
    return {};
}

// Output follows the order of kShownKeywords, not the string's order, and drops every other
// keyword. For example, "user=ops host=db1 password=x" shows as "host=db1 user=ops".
QString conninfoShown(const QString& conninfo) {
    const Parsed p = parse(conninfo);
    if (!p.ok) {
        return QStringLiteral("(not a connection string)");
    }
    QStringList shown;
    for (const char* keyword : kShownKeywords) {
        for (const auto& option : p.options) {
            if (option.first == QLatin1String(keyword)) {
                shown << option.first + QLatin1Char('=') + quotedValue(option.second);
            }
        }
    }
    return shown.join(QLatin1Char(' '));
}

// Holds one connection at most. schemaChecked records that this connection's schema version was
// already found to match.
struct LineDb::Private {
    QString conninfo;
    PGconn* conn = nullptr;
    bool schemaChecked = false;

    // Owns the PGresult and clears it when the Result goes out of scope. outcome stays default
    // unless run() sees a failure.
    struct Result {
        PGresult* res = nullptr;
        Outcome outcome;
        ~Result() { PQclear(res); }
        int rows() const { return PQntuples(res); }
        QString value(int row, int column) const {
            // SQL NULL gives a null QString while empty text gives an empty non-null one. pools()
            // relies on this to tell a pool with no end.
            if (PQgetisnull(res, row, column)) {
                return {};
            }
            const char* v = PQgetvalue(res, row, column);
            return *v ? QString::fromUtf8(v) : QString(QLatin1String(""));
        }
    };

    // schemaChecked is reset, so the next connection checks its schema again.
    void drop() {
        PQfinish(conn);
        conn = nullptr;
        schemaChecked = false;
    }

    // The outcome of a failed statement: Away when the connection went with it.
    Outcome failure(PGresult* res) {
        // A broken connection is dropped here, so the next call's connect() builds a new one.
        if (PQstatus(conn) == CONNECTION_BAD) {
            const QString message = oneLine(PQerrorMessage(conn));
            drop();
            return {Status::Away, QStringLiteral("connection lost: %1").arg(message)};
        }
        // The server's own words, without the statement's text and caret it may add.
        const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        // There is no primary field when there is no result at all, so the whole message of the
        // result or the connection is used.
        if (!primary) {
            return {Status::Failed,
                    oneLine(res ? PQresultErrorMessage(res) : PQerrorMessage(conn))};
        }
        QString message = oneLine(primary);
        // The detail, when the server gives one, follows in parentheses.
        if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL)) {
            message += QStringLiteral(" (%1)").arg(oneLine(detail));
        }
        return {Status::Failed, message};
    }

    // One statement with parameters, or (withParams false) `sql` as it is: several statements.
    void run(Result* r, const char* sql, const QStringList& params = {}, bool withParams = true) {
        // PQexec runs a string of several statements, such as the schema script. PQexecParams
        // takes exactly one.
        if (!withParams) {
            r->res = PQexec(conn, sql);
        } else {
            const Params p(params);
            const std::vector<const char*> values = p.pointers();
            // No parameter types are passed, so the server infers them; the SQL therefore casts
            // explicitly, as in $6::numeric. Null lengths and formats mean text parameters.
            r->res = PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr,
                                  nullptr, kTextFormat);
        }
        // A null result is treated as a fatal error. On success outcome stays default, which
        // callers read as ok.
        const ExecStatusType status = r->res ? PQresultStatus(r->res) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            r->outcome = failure(r->res);
        }
    }

    // For statements without parameters: BEGIN, COMMIT and the schema script.
    Outcome plain(const char* sql) {
        Result r;
        run(&r, sql, {}, false);
        return r.outcome;
    }

    // Ends a transaction that failed: the outcome of the failure stays.
    Outcome rollback(const Outcome& why) {
        // After failure() has dropped a lost connection there is nothing to roll back on. The
        // ROLLBACK result is discarded so the original failure is what the caller sees.
        if (conn) {
            PQclear(PQexec(conn, "ROLLBACK"));
        }
        return why;
    }

    // Version 0 means there is no kvzazo_schema table. A failed query returns its outcome with
    // version left at 0.
    Outcome schemaVersion(int* version) {
        *version = 0;
        Result exists;
        // to_regclass yields NULL for a missing table instead of an error; "t" is the text form of
        // true.
        run(&exists, "SELECT to_regclass('kvzazo_schema') IS NOT NULL", {}, false);
        if (!exists.outcome.ok() || exists.value(0, 0) != QLatin1String("t")) {
            return exists.outcome;
        }
        Result r;
        // coalesce makes an empty table read as 0 rather than NULL.
        run(&r, "SELECT coalesce(max(version), 0) FROM kvzazo_schema", {}, false);
        if (r.outcome.ok()) {
            *version = r.value(0, 0).toInt();
        }
        return r.outcome;
    }
};

// Nothing is contacted here; the first call that needs the database connects.
LineDb::LineDb(const QString& conninfo) : d(new Private) {
    d->conninfo = conninfo;
}

LineDb::~LineDb() {
    d->drop();
}

bool LineDb::connected() const {
    // Reads libpq's last known status without a round trip to the server.
    return d->conn && PQstatus(d->conn) == CONNECTION_OK;
}

void LineDb::disconnect() {
    d->drop();
}

LineDb::Outcome LineDb::connect(bool checkSchema) {
    // A connection that went bad is dropped and rebuilt below.
    if (d->conn && PQstatus(d->conn) != CONNECTION_OK) {
        d->drop();
    }
    if (!d->conn) {
        // The string is checked before every new attempt, so one carrying a password is refused
        // without contacting any server.
        const QString problem = conninfoProblem(d->conninfo);
        if (!problem.isEmpty()) {
            return {Status::Refused, problem};
        }
        const QByteArray conninfo = d->conninfo.toUtf8();
        const QByteArray timeout = QByteArray::number(kLineDbConnectSeconds);
        const QByteArray idle = QByteArray::number(kKeepaliveIdleSeconds);
        const QByteArray unacked = QByteArray::number(kUnackedMs);
        // Before the string: what it sets itself wins over these defaults. Over TCP a server
        // gone without a word (cable, power) ends a statement instead of hanging it.
        const char* keywords[] = {"connect_timeout",  "keepalives_idle",
                                  "tcp_user_timeout", "fallback_application_name",
                                  "dbname",           nullptr};
        const char* values[] = {timeout.constData(),  idle.constData(),
                                unacked.constData(),  "kvzazo",
                                conninfo.constData(), nullptr};
        // expand_dbname makes libpq read the dbname value as a whole connection string, and later
        // entries override earlier ones. That is why the string comes last.
        constexpr int kExpandDbname = 1;
        QElapsedTimer clock;
        clock.start();
        PGconn* conn = PQconnectdbParams(keywords, values, kExpandDbname);
        if (!conn) {
            return {Status::Failed, QStringLiteral("out of memory")};
        }
        // The message is copied before PQfinish frees the connection that holds it.
        if (PQstatus(conn) != CONNECTION_OK) {
            const QString message = oneLine(PQerrorMessage(conn));
            PQfinish(conn);
            // An answer to a ping means the server is up and said no to us. A server that
            // let the whole connect_timeout pass is away: no second wait for the ping.
            const qint64 timeoutMs = connectTimeoutMs(d->conninfo);
            // For example, with a 10 s timeout, a failure after 10.2 s is Away without pinging. A
            // wrong password refused after 0.1 s pings PQPING_OK and becomes Refused.
            const PGPing ping = timeoutMs > 0 && clock.elapsed() >= timeoutMs
                                    ? PQPING_NO_RESPONSE
                                    : PQpingParams(keywords, values, kExpandDbname);
            return {ping == PQPING_OK ? Status::Refused : Status::Away, message};
        }
        PQsetNoticeProcessor(conn, quiet, nullptr);
        d->conn = conn;
        d->schemaChecked = false;
    }
    // The version is read once per connection. A mismatch leaves schemaChecked false, so it is
    // read again on the next call.
    if (checkSchema && !d->schemaChecked) {
        int version = 0;
        const Outcome read = d->schemaVersion(&version);
        if (!read.ok()) {
            return read;
        }
        // Every mismatch is Status::Schema, each with what to run or update.
        if (version == 0) {
            return {Status::Schema,
                    QStringLiteral("the database %1 has no kvzazo tables: run kvzazo-cli db init")
                        .arg(QString::fromUtf8(PQdb(d->conn)))};
        }
        if (version < kLineDbSchemaVersion) {
            return {Status::Schema,
                    QStringLiteral("the database's schema is version %1, older than this "
                                   "tool's %2: run kvzazo-cli db init")
                        .arg(version)
                        .arg(kLineDbSchemaVersion)};
        }
        if (version > kLineDbSchemaVersion) {
            return {Status::Schema,
                    QStringLiteral("the database's schema is version %1, newer than this tool "
                                   "knows (%2): update kvzazo")
                        .arg(version)
                        .arg(kLineDbSchemaVersion)};
        }
        d->schemaChecked = true;
    }
    return {};
}

// connect(false) is used because the tables may not exist yet. `from` receives the version found
// before any change, and 0 for a fresh database.
LineDb::Outcome LineDb::initSchema(int* from) {
    int found = 0;
    if (from) {
        *from = 0;
    }
    Outcome o = connect(false);
    if (!o.ok()) {
        return o;
    }
    if (!(o = d->plain("BEGIN")).ok()) {
        return o;
    }
    {
        // The advisory lock is held until the transaction ends. A second init running at the same
        // time waits, then finds the version the first one committed.
        Private::Result lock;
        d->run(&lock, "SELECT pg_advisory_xact_lock($1::bigint)",
               {QString::number(kSchemaLockKey)});
        if (!lock.outcome.ok()) {
            return d->rollback(lock.outcome);
        }
    }
    // The version is read inside the lock, so two inits cannot both see 0.
    if (!(o = d->schemaVersion(&found)).ok()) {
        return d->rollback(o);
    }
    if (from) {
        *from = found;
    }
    if (found > kLineDbSchemaVersion) {
        return d->rollback(
            {Status::Schema, QStringLiteral("the database's schema is version %1, newer than "
                                            "this tool knows (%2): update kvzazo")
                                 .arg(found)
                                 .arg(kLineDbSchemaVersion)});
    }
    // Only a database without the schema gets the script; any version up to the tool's own is left
    // as it is.
    if (found == 0 && !(o = d->plain(kSchemaV1)).ok()) {
        return d->rollback(o);
    }
    if (!(o = d->plain("COMMIT")).ok()) {
        return d->rollback(o);
    }
    // schemaChecked is reset so the next connect(true) reads the version just committed.
    d->schemaChecked = false;
    return {};
}

LineDb::Outcome LineDb::registerStation(const QString& station, const QString& host,
                                        const QString& version) {
    const Outcome o = connect(true);
    if (!o.ok()) {
        return o;
    }
    // The first registration sets first_seen; later ones update host, version and last_seen.
    return exec(QStringLiteral("INSERT INTO stations (name, host, version) VALUES ($1, $2, $3) "
                               "ON CONFLICT (name) DO UPDATE SET host = excluded.host, "
                               "version = excluded.version, last_seen = now()"),
                {station, host, version});
}

LineDb::Outcome LineDb::insertRecords(const QVector<QJsonObject>& records, const QString& station) {
    // connect() runs even for an empty list, so the call still reports whether the database is
    // reachable.
    Outcome o = connect(true);
    if (!o.ok()) {
        return o;
    }
    if (records.isEmpty()) {
        return {};
    }
    QVector<QStringList> rows;
    for (const QJsonObject& r : records) {
        const QUuid id = QUuid::fromString(r.value(QStringLiteral("id")).toString());
        // One record without a valid uuid fails the whole batch before anything is sent.
        if (id.isNull()) {
            return {Status::Failed, QStringLiteral("a record without an id: %1")
                                        .arg(r.value(QStringLiteral("started")).toString())};
        }
        QString failedStep;
        for (const QJsonValue& step : r.value(QStringLiteral("steps")).toArray()) {
            // failed_step is the command of the first step with ok false, and a step with no "ok"
            // counts as passed. For an interrupted record this is the step that was running.
            if (!step.toObject().value(QStringLiteral("ok")).toBool(true)) {
                failedStep = textOrNull(step.toObject().value(QStringLiteral("command")));
                break;
            }
        }
        const QString serialNumber = textOrNull(r.value(QStringLiteral("serial_number")));
        QString serialValue;
        // serial_value is filled only when the record's format parses and the number fits it.
        // Otherwise it stays NULL and the record is still stored.
        if (!serialNumber.isNull() && r.value(QStringLiteral("serial_format")).isString()) {
            QString error;
            const SerialFormat format =
                parseSerialFormat(r.value(QStringLiteral("serial_format")).toString(), &error);
            quint64 value = 0;
            if (format.isValid() && parseSerialValue(format, serialNumber, &value, &error)) {
                serialValue = QString::number(value);
            }
        }
        // The station named in the record wins over the argument.
        const QString recordStation = textOrNull(r.value(QStringLiteral("station")));
        const bool ok = r.value(QStringLiteral("ok")).toBool();
        const QJsonValue seconds = r.value(QStringLiteral("seconds"));
        QString slot = r.value(QStringLiteral("slot")).toString();
        // The slot column is NOT NULL, so a missing slot is stored as empty text.
        if (slot.isNull()) {
            slot = QLatin1String("");
        }
        // The fields are in the order of $1 to $15 in kInsertBoard.
        rows.append({id.toString(QUuid::WithoutBraces),
                     recordStation.isNull() ? station : recordStation, slot,
                     textOrNull(r.value(QStringLiteral("serial"))), serialNumber, serialValue,
                     textOrNull(r.value(QStringLiteral("chip"))),
                     ok ? QStringLiteral("true") : QStringLiteral("false"),
                     QString::number(r.value(QStringLiteral("code")).toInt(ok ? 0 : 1)),
                     textOrNull(r.value(QStringLiteral("reason"))), failedStep,
                     textOrNull(r.value(QStringLiteral("started"))),
                     textOrNull(r.value(QStringLiteral("finished"))),
                     seconds.isDouble() ? QString::number(seconds.toDouble(), 'g', 17) : QString(),
                     QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact))});
    }
    // One transaction for the batch: either every row is stored or none is.
    if (!(o = d->plain("BEGIN")).ok()) {
        return o;
    }
    for (const QStringList& row : rows) {
        Private::Result r;
        d->run(&r, kInsertBoard, row);
        if (!r.outcome.ok()) {
            return d->rollback(r.outcome);
        }
    }
    if (!(o = d->plain("COMMIT")).ok()) {
        return d->rollback(o);
    }
    return {};
}

LineDb::Outcome LineDb::storedIds(const QStringList& ids, QStringList* stored) {
    // stored is cleared first, so a failure leaves it empty.
    stored->clear();
    QStringList valid;
    for (const QString& id : ids) {
        const QUuid uuid = QUuid::fromString(id);
        // Ids are normalised to the form without braces that id::text returns.
        if (!uuid.isNull()) {  // anything else cannot be stored
            valid << uuid.toString(QUuid::WithoutBraces);
        }
    }
    Outcome o = connect(true);
    // connect() runs before the empty check, so even a list with no valid id reports reachability.
    if (!o.ok() || valid.isEmpty()) {
        return o;
    }
    QVector<QStringList> rows;
    // The ids go as one array literal, such as "{uuid1,uuid2}", cast to uuid[]. Uuid text holds no
    // commas or quotes, so no quoting is needed.
    o = query(QStringLiteral("SELECT id::text FROM boards WHERE id = ANY($1::uuid[])"),
              {QLatin1Char('{') + valid.join(QLatin1Char(',')) + QLatin1Char('}')}, &rows);
    for (const QStringList& row : rows) {
        *stored << row.value(0);
    }
    return o;
}

// All checks that need no database run before connecting, so bad input fails even when the
// database is away.
LineDb::Outcome LineDb::addPool(const SerialPool& pool) {
    QString error;
    const SerialFormat format = parseSerialFormat(pool.format, &error);
    if (!format.isValid()) {
        return {Status::Failed, error};
    }
    if (pool.name.trimmed().isEmpty()) {
        return {Status::Failed, QStringLiteral("a pool needs a name")};
    }
    if (pool.step == 0) {
        return {Status::Failed, QStringLiteral("a pool's step must be at least 1")};
    }
    if (pool.start > format.maximum() || (pool.hasEnd && pool.end > format.maximum())) {
        return {Status::Failed, QStringLiteral("%1 holds numbers up to %2")
                                    .arg(format.name, spellSerialValue(format, format.maximum()))};
    }
    if (pool.hasEnd && pool.end < pool.start) {
        return {Status::Failed, QStringLiteral("the pool's end is below its start")};
    }
    Outcome o = connect(true);
    if (!o.ok()) {
        return o;
    }
    QVector<QStringList> rows;
    // next starts at start by reusing $3. With DO NOTHING, an existing name returns no row instead
    // of being overwritten.
    o = query(QStringLiteral("INSERT INTO serial_pools (name, format, start, step, \"end\", next) "
                             "VALUES ($1, $2, $3::numeric, $4::numeric, $5::numeric, $3::numeric) "
                             "ON CONFLICT (name) DO NOTHING RETURNING name"),
              {pool.name, format.name, QString::number(pool.start), QString::number(pool.step),
               pool.hasEnd ? QString::number(pool.end) : QString()},
              &rows);
    if (o.ok() && rows.isEmpty()) {
        return {Status::Failed, QStringLiteral("a pool named %1 exists already").arg(pool.name)};
    }
    return o;
}

LineDb::Outcome LineDb::pools(QVector<SerialPool>* pools) {
    // pools is cleared first, so a failure leaves it empty.
    pools->clear();
    Outcome o = connect(true);
    if (!o.ok()) {
        return o;
    }
    QVector<QStringList> rows;
    o = query(QStringLiteral("SELECT name, format, start::text, step::text, \"end\"::text, "
                             "next::text FROM serial_pools ORDER BY name"),
              {}, &rows);
    for (const QStringList& row : rows) {
        SerialPool p;
        p.name = row.value(0);
        p.format = row.value(1);
        p.start = row.value(2).toULongLong();
        p.step = row.value(3).toULongLong();
        // A NULL end means the pool has no end.
        p.hasEnd = !row.value(4).isNull();
        p.end = row.value(4).toULongLong();
        bool nextFits = false;
        // numeric(20) can hold more than a quint64 does. A next that does not fit leaves nextFits
        // false and marks the pool used up.
        p.next = row.value(5).toULongLong(&nextFits);
        QString error;
        // For example, end 999 with a format maximum of 9999 and next 1000 gives last 999, so the
        // pool is used up.
        const quint64 last =
            qMin(p.hasEnd ? p.end : ~quint64(0), parseSerialFormat(p.format, &error).maximum());
        p.usedUp = !nextFits || p.next > last;
        pools->append(p);
    }
    return o;
}

LineDb::Outcome LineDb::takeBlock(const QString& pool, const QString& station, int count,
                                  SerialBlock* block) {
    *block = SerialBlock();
    block->pool = pool;
    Outcome o = connect(true);
    if (!o.ok()) {
        return o;
    }
    if (!(o = d->plain("BEGIN")).ok()) {
        return o;
    }
    Private::Result row;
    // FOR UPDATE locks the pool row until COMMIT or ROLLBACK, so two stations cannot take the same
    // numbers.
    d->run(&row,
           "SELECT format, step::text, \"end\"::text, next::text FROM serial_pools "
           "WHERE name = $1 FOR UPDATE",
           {pool});
    if (!row.outcome.ok()) {
        return d->rollback(row.outcome);
    }
    if (row.rows() == 0) {
        return d->rollback({Status::Failed, QStringLiteral("no serial pool named %1").arg(pool)});
    }
    QString error;
    // An unreadable format puts no cap on last; only the pool's end limits it.
    const SerialFormat format = parseSerialFormat(row.value(0, 0), &error);
    block->format = row.value(0, 0);
    block->step = row.value(0, 1).toULongLong();
    const bool hasEnd = !row.value(0, 2).isNull();
    bool nextFits = false;
    const quint64 next = row.value(0, 3).toULongLong(&nextFits);
    const quint64 last = qMin(hasEnd ? row.value(0, 2).toULongLong() : ~quint64(0),
                              format.isValid() ? format.maximum() : ~quint64(0));
    block->first = next;
    // This is a success with count 0: the caller tells "used up" apart from a failure by the
    // count.
    if (!nextFits || next > last || count <= 0 || block->step == 0) {
        return d->rollback({});  // used up (or nothing asked): count 0
    }
    // For example, next 100, step 10 and last 150 give (150 - 100) / 10 + 1 = 6 numbers left.
    // Asking for 4 takes 100 to 130 and moves next to 140.
    const quint64 left = (last - next) / block->step + 1;
    block->count = int(qMin<quint64>(quint64(count), left));
    Private::Result update;
    // next moves in SQL by count × step, the same block computed above.
    d->run(&update, "UPDATE serial_pools SET next = next + $2::numeric * step WHERE name = $1",
           {pool, QString::number(block->count)});
    if (!update.outcome.ok()) {
        // The count is zeroed on any failure, so a caller never uses a block that was not
        // committed.
        block->count = 0;
        return d->rollback(update.outcome);
    }
    Private::Result note;
    d->run(&note,
           "INSERT INTO serial_blocks (pool, station, first, step, count) "
           "VALUES ($1, $2, $3::numeric, $4::numeric, $5::integer)",
           {pool, station, QString::number(block->first), QString::number(block->step),
            QString::number(block->count)});
    if (!note.outcome.ok()) {
        block->count = 0;
        return d->rollback(note.outcome);
    }
    if (!(o = d->plain("COMMIT")).ok()) {
        block->count = 0;
        return d->rollback(o);
    }
    return {};
}

// connect(false) runs no schema check; callers that need one have already run connect(true).
LineDb::Outcome LineDb::query(const QString& sql, const QStringList& params,
                              QVector<QStringList>* rows) {
    rows->clear();
    Outcome o = connect(false);
    if (!o.ok()) {
        return o;
    }
    Private::Result r;
    // rows is cleared before connecting, so every failure leaves it empty.
    d->run(&r, sql.toUtf8().constData(), params);
    if (!r.outcome.ok()) {
        return r.outcome;
    }
    const int columns = PQnfields(r.res);
    for (int i = 0; i < r.rows(); ++i) {
        QStringList row;
        for (int c = 0; c < columns; ++c) {
            // Each value goes through Result::value, so SQL NULL arrives as a null QString.
            row << r.value(i, c);
        }
        rows->append(row);
    }
    return {};
}

LineDb::Outcome LineDb::exec(const QString& sql, const QStringList& params) {
    Outcome o = connect(false);
    if (!o.ok()) {
        return o;
    }
    Private::Result r;
    // With no parameters PQexec runs, so the SQL may hold several statements; with parameters it
    // must be one.
    d->run(&r, sql.toUtf8().constData(), params, !params.isEmpty());
    return r.outcome;
}

#else  // no libpq in this build: every call says so

namespace {
// Every entry point of this build reports this message.
QString noSupport() {
    return QStringLiteral("this build has no PostgreSQL support");
}
}  // namespace

bool lineDbBuiltIn() {
    return false;
}

QString conninfoProblem(const QString&) {
    return noSupport();
}

QString conninfoShown(const QString&) {
    return QStringLiteral("(no PostgreSQL support)");
}

// There is no state to keep without libpq.
struct LineDb::Private {};

LineDb::LineDb(const QString&) : d(new Private) {}
LineDb::~LineDb() = default;
bool LineDb::connected() const {
    return false;
}
void LineDb::disconnect() {}
LineDb::Outcome LineDb::connect(bool) {
    return {Status::Failed, noSupport()};
}
LineDb::Outcome LineDb::initSchema(int* from) {
    if (from) {
        *from = 0;
    }
    return {Status::Failed, noSupport()};
}
LineDb::Outcome LineDb::registerStation(const QString&, const QString&, const QString&) {
    return {Status::Failed, noSupport()};
}
LineDb::Outcome LineDb::insertRecords(const QVector<QJsonObject>&, const QString&) {
    return {Status::Failed, noSupport()};
}
LineDb::Outcome LineDb::storedIds(const QStringList&, QStringList* stored) {
    stored->clear();
    return {Status::Failed, noSupport()};
}
LineDb::Outcome LineDb::addPool(const SerialPool&) {
    return {Status::Failed, noSupport()};
}
LineDb::Outcome LineDb::pools(QVector<SerialPool>* pools) {
    pools->clear();
    return {Status::Failed, noSupport()};
}
// Like the real one, this leaves an empty block that names the pool.
LineDb::Outcome LineDb::takeBlock(const QString& pool, const QString&, int, SerialBlock* block) {
    *block = SerialBlock();
    block->pool = pool;
    return {Status::Failed, noSupport()};
}
LineDb::Outcome LineDb::query(const QString&, const QStringList&, QVector<QStringList>* rows) {
    rows->clear();
    return {Status::Failed, noSupport()};
}
LineDb::Outcome LineDb::exec(const QString&, const QStringList&) {
    return {Status::Failed, noSupport()};
}

#endif
