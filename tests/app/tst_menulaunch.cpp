// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Started as the desktop menu starts it: the installed entry's Exec line, HOME an empty
// folder, the installed tree as the only data folder. Files go to ~/.config/kvzazo, filled
// with the installed Flash.ini; nothing lands in HOME itself.
#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include "app/userdir.h"
#include "simrig.h"

namespace {
const QString kStage = QStringLiteral(KV_STAGE);  // a `cmake --install` of this build
const QByteArray kDefaults = "EWHOLE:0\nNFLASH:0\n./\n./\n";
constexpr int kStartMs = 20000;  // for the program to be up and its folder filled

QString entryPath() {
    return kStage + QStringLiteral("/share/applications/") + kDesktopFileName +
           QStringLiteral(".desktop");
}

// The value of `key` in the entry's [Desktop Entry] group.
QString entryValue(const QString& key) {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    const QString prefix = key + QLatin1Char('=');
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size());
        }
    }
    return QString();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file and folder under `dir`, hidden ones too, relative and sorted.
QStringList treeOf(const QString& dir) {
    QStringList found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(dir).relativeFilePath(it.next());
    }
    found.sort();
    return found;
}

// The variables a desktop session hands the program: HOME, and where the data lives.
class MenuEnvironment {
public:
    explicit MenuEnvironment(const QString& home) {
        for (const char* name : {"HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME"}) {
            saved_.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        }
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(kStage + QStringLiteral("/share")));
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~MenuEnvironment() {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
            if (it.value().isNull()) {
                qunsetenv(it.key().constData());
            } else {
                qputenv(it.key().constData(), it.value());
            }
        }
    }

private:
    QMap<QByteArray, QByteArray> saved_;
};
}  // namespace

class MenuLaunchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installedProgram();
    void flashInfoAndExit();
    void startedAgain();
    void desktopIdentity();

private:
    QString program_;  // the Exec line's program, installed
    QStringList args_;
};

// The entry starts `kvzazo --user-dir` and names the window's X11 class.
void MenuLaunchTest::initTestCase() {
    QVERIFY2(QFile::exists(entryPath()), qPrintable(entryPath()));
    const QStringList exec =
        entryValue(QStringLiteral("Exec")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(exec, QStringList({"kvzazo", "--user-dir"}));
    QCOMPARE(entryValue(QStringLiteral("StartupWMClass")), QStringLiteral("kvzazo"));
    program_ = kStage + QStringLiteral("/bin/") + exec.first();
    args_ = exec.mid(1);
    QVERIFY(QFileInfo(program_).isExecutable());
    QApplication::setQuitOnLastWindowClosed(false);
}

// The installed program itself, started in HOME as a launcher does: the folder is made and
// filled before the window shows, and HOME holds nothing else.
void MenuLaunchTest::installedProgram() {
    QTemporaryDir home;
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_DIRS"), kStage + QStringLiteral("/share"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CACHE_HOME"));
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(home.path());
    tool.start(program_, args_);
    QVERIFY2(tool.waitForStarted(), qPrintable(tool.errorString()));
    const QString folder = home.filePath(QStringLiteral(".config/kvzazo"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/config.ini")), kStartMs);
    QCOMPARE(tool.state(), QProcess::Running);
    tool.kill();
    tool.waitForFinished();

    const QStringList tree = treeOf(home.path());
    qInfo("HOME after a start from the menu: %s", qPrintable(tree.join(QLatin1Char(' '))));
    QCOMPARE(tree, QStringList({".config", ".config/kvzazo", ".config/kvzazo/Flash.ini",
                                ".config/kvzazo/config.ini"}));
    QCOMPARE(readAll(folder + QStringLiteral("/Flash.ini")),
             readAll(kStage + QStringLiteral("/share/kvzazo/Flash.ini")));
    QCOMPARE(readAll(folder + QStringLiteral("/config.ini")), kDefaults);
    QVERIFY(QFileInfo(folder + QStringLiteral("/Flash.ini")).isWritable());
}

// The window in the filled folder against kvsim: it reads the filled config.ini (no "Open
// config.ini fail"), Flash Info names the part from the filled Flash.ini, and Exit writes
// the settings there, not in the directory it was started in.
void MenuLaunchTest::flashInfoAndExit() {
    QTemporaryDir home;
    MenuEnvironment session(home.path());
    SimRig rig;  // starts in a working directory of its own, as a terminal would
    QString error;
    QVERIFY(args_.contains(kUserDirOption));
    QVERIFY2(enterUserDir(&error), qPrintable(error));
    const QString folder = home.filePath(QStringLiteral(".config/kvzazo"));
    QCOMPARE(QDir::currentPath(), folder);

    QVERIFY(rig.startIdentified({"--chip", "KV340B"}));
    QVERIFY(!rig.probe->logLines().contains(QStringLiteral("Open config.ini fail")));
    rig.ui()->pushButton_FlashInfo->click();
    QCOMPARE(rig.ui()->lineEdit_FlashID->text(), QStringLiteral("0xef4018"));
    QCOMPARE(rig.ui()->lineEdit_FlashName->text(), QStringLiteral("W25Q128JV"));
    QCOMPARE(rig.ui()->lineEdit_FlashSize->text(), QStringLiteral("16777216"));

    rig.ui()->checkBox_EraseWhole->setChecked(true);
    rig.ui()->pushButton_Exit->click();
    QVERIFY(!rig.window->isVisible());
    rig.closeAndReadSettings();
    QVERIFY(rig.boxes.boxes.isEmpty());
    QCOMPARE(readAll(folder + QStringLiteral("/config.ini")),
             QByteArray("EWHOLE:1\nNFLASH:0\n./\n./\n"));
    QVERIFY(!QFile::exists(rig.dir.file(QStringLiteral("config.ini"))));
    QCOMPARE(treeOf(home.path()),
             QStringList({".config", ".config/kvzazo", ".config/kvzazo/Flash.ini",
                          ".config/kvzazo/config.ini"}));
}

// A second start keeps what the operator changed; a folder that cannot be made is refused.
void MenuLaunchTest::startedAgain() {
    QTemporaryDir home;
    MenuEnvironment session(home.path());
    TempWorkDir start;
    QString error;
    QVERIFY2(enterUserDir(&error), qPrintable(error));
    const QString folder = home.filePath(QStringLiteral(".config/kvzazo"));
    const QByteArray edited = "0x123456,1,1,MINE,\n";
    QVERIFY(QFile::remove(folder + QStringLiteral("/Flash.ini")));
    QFile table(folder + QStringLiteral("/Flash.ini"));
    QVERIFY(table.open(QIODevice::WriteOnly) && table.write(edited) == edited.size());
    table.close();
    QFile settings(folder + QStringLiteral("/config.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write("EWHOLE:1\n") == 9);
    settings.close();

    QDir::setCurrent(start.path());
    QVERIFY2(enterUserDir(&error), qPrintable(error));
    QCOMPARE(QDir::currentPath(), folder);
    QCOMPARE(readAll(folder + QStringLiteral("/Flash.ini")), edited);
    QCOMPARE(readAll(folder + QStringLiteral("/config.ini")), QByteArray("EWHOLE:1\n"));

    // ~/.config is a file: the folder cannot be made, the working directory stays.
    QTemporaryDir blocked;
    MenuEnvironment other(blocked.path());
    QFile plain(blocked.filePath(QStringLiteral(".config")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QDir::setCurrent(start.path());
    QVERIFY(!enterUserDir(&error));
    QVERIFY2(error.contains(QStringLiteral(".config/kvzazo")), qPrintable(error));
    QCOMPARE(QDir::currentPath(), QDir(start.path()).canonicalPath());
}

// The window is tied to its entry and carries the tool's icon.
void MenuLaunchTest::desktopIdentity() {
    setApplicationNames();
    setDesktopIdentity();
    QCOMPARE(QGuiApplication::desktopFileName(), kDesktopFileName);
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("kvzazo"));
    QVERIFY(QCoreApplication::organizationName().isEmpty());
    QVERIFY(!QGuiApplication::windowIcon().isNull());
    QVERIFY(!QIcon(kWindowIconResource).availableSizes().isEmpty());
}

QTEST_MAIN(MenuLaunchTest)
#include "tst_menulaunch.moc"
