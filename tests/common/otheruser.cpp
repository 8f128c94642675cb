// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
#include "otheruser.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
constexpr mode_t kSharedMode = 0755;  // the shared folder: anyone may enter and read
constexpr mode_t kHomeMode = 0700;    // nobody's own folder inside it
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;
constexpr int kRead = 4;  // permission bits of one class (owner, group, others)
constexpr int kExecute = 1;

// Whether `st` grants `want` to a process of `uid` and `gid` without further groups.
bool permits(const struct stat& st, uid_t uid, gid_t gid, int want) {
    // Exactly one class is chosen, as the kernel does: owner bits if the uid matches, else group
    // bits if the gid matches, else the others' bits. Supplementary groups are ignored. So with
    // mode 0077 the owner gets nothing, however open the other classes are.
    int bits = st.st_mode & 07;
    if (st.st_uid == uid) {
        bits = (st.st_mode >> 6) & 07;
    } else if (st.st_gid == gid) {
        bits = (st.st_mode >> 3) & 07;
    }
    return (bits & want) == want;
}

bool isUnder(const QString& path, const QString& dir) {
    // Both paths are made canonical, so symlinks are resolved and a missing path never counts.
    // Comparing against base plus "/" keeps /tmp/ab from counting as under /tmp/a.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString base = QFileInfo(dir).canonicalFilePath();
    return !canonical.isEmpty() && !base.isEmpty() &&
           (canonical == base || canonical.startsWith(base + QLatin1Char('/')));
}
}  // namespace

OtherUser::OtherUser(const QStringList& privateDirs) : privateDirs_(privateDirs) {
    // Each failed requirement sets unavailable_ and stops the set-up there. An empty unavailable_
    // means the shared folder exists and stage can run.
    if (geteuid() != 0) {
        unavailable_ = QStringLiteral("needs root to run a program as another user");
        return;
    }
    setpriv_ = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv_.isEmpty()) {
        unavailable_ = QStringLiteral("needs setpriv (util-linux) to run a program as nobody");
        return;
    }
    const struct passwd* pw = getpwnam("nobody");
    if (pw == nullptr) {
        unavailable_ = QStringLiteral("there is no user nobody to run a program as");
        return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    // TMPDIR may itself be private; /tmp is open to everyone on any usual system.
    for (const QString& parent : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        if (!canReach(parent) || isPrivate(parent)) {
            continue;
        }
        // If any step below fails, dir goes out of scope, and QTemporaryDir removes the folder by
        // default.
        auto dir =
            std::make_unique<QTemporaryDir>(parent + QStringLiteral("/kvzazo-nobody-XXXXXX"));
        const QByteArray path = QFile::encodeName(dir->path());
        const QByteArray home = QFile::encodeName(dir->filePath(QStringLiteral("home")));
        // The shared folder is opened to 0755 so nobody can enter it. Its home is created 0700 and
        // handed to nobody.
        if (dir->isValid() && ::chmod(path.constData(), kSharedMode) == 0 &&
            ::mkdir(home.constData(), kHomeMode) == 0 &&
            ::chown(home.constData(), uid_, gid_) == 0) {
            shared_ = std::move(dir);
            break;
        }
    }
    if (!shared_) {
        unavailable_ = QStringLiteral("no temporary folder the user nobody can enter (%1, /tmp)")
                           .arg(QDir::tempPath());
    }
}

OtherUser::~OtherUser() = default;

QString OtherUser::home() const {
    return shared_ ? shared_->filePath(QStringLiteral("home")) : QString();
}

bool OtherUser::stage(const QString& program) {
    if (!unavailable_.isEmpty()) {
        error_ = unavailable_;
        return false;
    }
    // The copy keeps the program's file name and replaces any earlier copy, so staging twice is
    // allowed.
    program_ = shared_->filePath(QFileInfo(program).fileName());
    QFile::remove(program_);
    if (!QFile::copy(program, program_) ||
        ::chmod(QFile::encodeName(program_).constData(), kProgramMode) != 0) {
        error_ = QStringLiteral("cannot copy %1 to %2").arg(program, program_);
        return false;
    }
    // HOME and TMPDIR point at nobody's home, and the caller's XDG folders are removed from the
    // environment.
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("HOME"), home());
    env_.insert(QStringLiteral("TMPDIR"), home());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        env_.remove(QLatin1String(name));
    }
    // Every variable whose name ends in SAN_OPTIONS is rewritten. The first failure stops staging
    // with error_ already set.
    for (const QString& name : env_.keys()) {
        if (name.endsWith(QLatin1String("SAN_OPTIONS")) && !rewriteSanitizerOptions(name)) {
            return false;
        }
    }
    return true;
}

// ASAN_OPTIONS and the like: a suppressions file is copied into the shared folder; any other
// path nobody cannot reach or in the checkout (log_path, external_symbolizer_path, ...) is left
// out, so that the runtime uses its default (reports on stderr) instead of aborting.
bool OtherUser::rewriteSanitizerOptions(const QString& name) {
    QStringList kept;
    // Empty options are skipped. An option without "=" has an empty value and is kept as it is, as
    // is any value that is not an absolute path.
    for (const QString& option : env_.value(name).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const int eq = option.indexOf(QLatin1Char('='));
        const QString key = option.left(eq);
        const QString value = eq < 0 ? QString() : option.mid(eq + 1);
        if (!value.startsWith(QLatin1Char('/'))) {
            kept << option;
        } else if (key == QLatin1String("suppressions")) {
            // For example, ASAN_OPTIONS=halt_on_error=1:suppressions=/src/asan.supp becomes
            // halt_on_error=1:suppressions=<shared>/asan_options-asan.supp.
            const QString copy = shared_->filePath(name.toLower() + QStringLiteral("-") +
                                                   QFileInfo(value).fileName());
            QFile::remove(copy);
            if (!QFile::copy(value, copy) ||
                ::chmod(QFile::encodeName(copy).constData(), kDataMode) != 0) {
                error_ = QStringLiteral("cannot copy %1's suppressions %2").arg(name, value);
                return false;
            }
            kept << key + QLatin1Char('=') + copy;
        } else if (canReach(value) && !isPrivate(value)) {
            kept << option;
        }
    }
    env_.insert(name, kept.join(QLatin1Char(':')));
    return true;
}

QStringList OtherUser::arguments(const QStringList& args) const {
    // These are setpriv's arguments. They set nobody's real and effective uid and gid, drop all
    // supplementary groups and then run the staged copy. Before a successful stage, program_ is
    // empty.
    return QStringList{QStringLiteral("--reuid"),
                       QString::number(uid_),
                       QStringLiteral("--regid"),
                       QString::number(gid_),
                       QStringLiteral("--clear-groups"),
                       QStringLiteral("--"),
                       program_} +
           args;
}

bool OtherUser::canReach(const QString& path, bool execute) const {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        return false;
    }
    QStringList walk{QStringLiteral("/")};  // every folder from the root down, then the path
    for (const QString& part : canonical.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Starting from the root, "/a/b" gives "/", "/a" and "/a/b". The empty prefix after "/"
        // keeps the second entry from starting with "//".
        walk << (walk.size() == 1 ? QString() : walk.last()) + QLatin1Char('/') + part;
    }
    for (int i = 0; i < walk.size(); ++i) {
        struct stat st {};
        if (::stat(QFile::encodeName(walk[i]).constData(), &st) != 0) {
            return false;
        }
        // Only the last entry, when it is not a folder, needs read instead of execute, plus
        // execute when execute is asked for.
        int want = kExecute;  // a folder on the way, or the folder itself: it must be entered
        if (i == walk.size() - 1 && !S_ISDIR(st.st_mode)) {
            want = execute ? kRead | kExecute : kRead;
        }
        if (!permits(st, uid_, gid_, want)) {
            return false;
        }
    }
    return true;
}

bool OtherUser::isPrivate(const QString& path) const {
    for (const QString& dir : privateDirs_) {
        if (isUnder(path, dir)) {
            return true;
        }
    }
    return false;
}

QStringList OtherUser::pathsOutOfReach() const {
    // The list is the staged program, nobody's home, HOME, and every absolute value in the
    // SAN_OPTIONS variables. The program alone must also be executable.
    QStringList paths{program_, home(), env_.value(QStringLiteral("HOME"))};
    for (const QString& name : env_.keys()) {
        if (!name.endsWith(QLatin1String("SAN_OPTIONS"))) {
            continue;
        }
        for (const QString& option : env_.value(name).split(QLatin1Char(':'))) {
            // An option without "=" gives indexOf -1, so mid(0) takes the whole option, which
            // counts only if it begins with "/".
            const QString value = option.mid(option.indexOf(QLatin1Char('=')) + 1);
            if (value.startsWith(QLatin1Char('/'))) {
                paths << value;
            }
        }
    }
    QStringList out;
    for (const QString& path : paths) {
        const bool outOfReach = !canReach(path, path == program_) || isPrivate(path);
        if (outOfReach) {
            out << path;
        }
    }
    return out;
}
