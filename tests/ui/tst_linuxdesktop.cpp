// The installation on a Linux desktop: the menu entry (checked with
// desktop-file-validate), its icon, the
// desktop shortcut in the XDG desktop folder, and what an attacker may have
// planted where they go.
#include "desktopentry.h"
#include "desktopplacement.h"
#include "installpaths.h"
#include "registry.h"
#include "systemregistration.h"
#include "uitestsupport.h"

#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList g_log;
void keepLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_log << text;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A value of the menu entry, as a desktop reads it (without unescaping).
QString entryValue(const QByteArray &entry, const char *key)
{
    const QString prefix = QLatin1String(key) + QLatin1Char('=');
    for (const QString &line : QString::fromUtf8(entry).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

} // namespace

class TestLinuxDesktop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void userDirs_data();
    void userDirs();
    void menuEntryText_data();
    void menuEntryText();
    void registration();
    void replacedOnEveryInstallation();
    void plantedLinksAreNotFollowed();
    void desktopFromUserDirs();
    void noDesktopIsLogged_data();
    void noDesktopIsLogged();
    void folderOfAnotherUser();
    void keyFilesFollowNoLink_data();
    void keyFilesFollowNoLink();
    void keyFolderOfAnotherUser();

private:
    QString applications() const { return m_home->path("home/.local/share/applications"); }
    QString menuEntry() const { return applications() + "/velmor-client.desktop"; }
    QString icon() const { return m_home->path("home/.local/share/icons/hicolor/128x128/apps/velmor-client.png"); }
    QString shortcut() const { return m_home->path("home/Desktop") + QStringLiteral("/Velmor云电脑.desktop"); }
    // Where the launcher on the desktop starts the client.
    QString shortcutTarget() const { return entryValue(readAll(shortcut()), "TryExec"); }
    // The first half of the registration, with its log.
    velmor::ui::RegistrationPaths registerInstallation(const QString &dir)
    {
        g_log.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepLog);
        const velmor::ui::RegistrationPaths paths = velmor::ui::createDesktopShortcut(dir);
        qInstallMessageHandler(previous);
        return paths;
    }
    bool logged(const QString &part) const { return g_log.join(QLatin1Char('\n')).contains(part); }

    std::unique_ptr<IsolatedHome> m_home;
};

void TestLinuxDesktop::init()
{
    m_home = std::make_unique<IsolatedHome>();
}

void TestLinuxDesktop::cleanup()
{
    m_home.reset();
}

void TestLinuxDesktop::userDirs_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected"); // "<none>": not set; "": set, no desktop

    const QByteArray header = "# This file is written by xdg-user-dirs-update\n"
                              "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    QTest::newRow("not set") << header << "<none>";
    QTest::newRow("below home") << header + "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" << "/h/Desktop";
    QTest::newRow("Chinese name") << header + "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n" << "/h/桌面";
    QTest::newRow("absolute") << header + "XDG_DESKTOP_DIR=\"/data/desk\"\n" << "/data/desk";
    QTest::newRow("escaped quote and dollar") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\" \\$c\"\n")
                                              << "/h/a \"b\" $c";
    QTest::newRow("last line wins") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\n")
                                    << "/h/two";
    QTest::newRow("home itself: no desktop") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\n") << "";
    QTest::newRow("home itself, no slash") << QByteArray("XDG_DESKTOP_DIR=\"$HOME\"\n") << "";
    QTest::newRow("command substitution") << QByteArray("XDG_DESKTOP_DIR=\"$(touch /tmp/x)\"\n") << "";
    QTest::newRow("backticks") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/`id`\"\n") << "";
    QTest::newRow("another variable") << QByteArray("XDG_DESKTOP_DIR=\"$HOMEDIR/x\"\n") << "";
    QTest::newRow("relative") << QByteArray("XDG_DESKTOP_DIR=\"Desktop\"\n") << "";
    QTest::newRow("unquoted") << QByteArray("XDG_DESKTOP_DIR=$HOME/Desktop\n") << "";
    QTest::newRow("control character") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/a\tb\"\n") << "";
}

void TestLinuxDesktop::userDirs()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    const std::optional<QString> found = velmor::ui::desktopFolderFromUserDirs(file, QStringLiteral("/h"));
    QCOMPARE(found ? *found : QStringLiteral("<none>"), expected);
}

void TestLinuxDesktop::menuEntryText_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("exec"); // as written in the file

    QTest::newRow("default") << "/opt/Velmor/" << "\"/opt/Velmor/OrvaneClient.exe\"";
    QTest::newRow("blanks and Chinese") << "/home/u/我的 游戏/Velmor/"
                                        << "\"/home/u/我的 游戏/Velmor/OrvaneClient.exe\"";
    // Inside quotes " ` $ \ are escaped, then every \ once more as a
    // string value; % is doubled (field codes).
    QTest::newRow("reserved characters") << "/srv/a\"b`c$d\\e%f/"
                                         << "\"/srv/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f/OrvaneClient.exe\"";
}

void TestLinuxDesktop::menuEntryText()
{
    QFETCH(QString, dir);
    QFETCH(QString, exec);
    const std::optional<QByteArray> entry =
        velmor::ui::menuEntryText(dir + "OrvaneClient.exe", dir, QStringLiteral("/usr/local/share/icons/x.png"));
    QVERIFY(entry);
    QCOMPARE(entryValue(*entry, "Exec"), exec);
    QCOMPARE(entryValue(*entry, "Name"), QStringLiteral("Velmor云电脑"));

    // What the desktops' own checker says of it.
    const QString file = m_home->path("check.desktop");
    QVERIFY(write(file, *entry));
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {file});
    QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate did not run (desktop-file-utils)");
    QCOMPARE(validate.exitCode(), 0);
    const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
    QVERIFY2(!said.contains("error"), said.constData());

    // A control character cannot be carried safely: no entry at all.
    QVERIFY(!velmor::ui::menuEntryText("/opt/a\nb/OrvaneClient.exe", "/opt/a\nb/", "/x.png"));
}

void TestLinuxDesktop::registration()
{
    const QString dir = m_home->path("install") + '/';
    const velmor::ui::RegistrationPaths paths = registerInstallation(dir);

    // The launcher on the desktop: the menu entry's text, with its name
    // and icon, executable as desktops want a launcher to be; a file,
    // not a link.
    QCOMPARE(paths.shortcut, shortcut());
    QVERIFY(!QFileInfo(shortcut()).isSymLink());
    QCOMPARE(readAll(shortcut()), readAll(menuEntry()));
    QCOMPARE(QFileInfo(shortcut()).permissions() & (QFile::ExeOwner | QFile::ExeOther | QFile::WriteOther),
             QFile::ExeOwner | QFile::ExeOther);
    const QByteArray entry = readAll(menuEntry());
    QCOMPARE(entryValue(entry, "Exec"), "\"" + dir + "OrvaneClient.exe\"");
    QCOMPARE(entryValue(entry, "TryExec"), dir + "OrvaneClient.exe");
    QCOMPARE(entryValue(entry, "Path"), dir);
    QCOMPARE(entryValue(entry, "Icon"), icon());
    QCOMPARE(readAll(icon()), readAll(QStringLiteral(":/img/icon@2x")));
    QCOMPARE(QFileInfo(menuEntry()).permissions() & (QFile::WriteOther | QFile::WriteGroup), QFile::Permissions());
    // Nothing else is left in the folders.
    QCOMPARE(QDir(applications()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"velmor-client.desktop"});
    QCOMPARE(QDir(m_home->path("home/Desktop")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                          | QDir::NoDotAndDotDot).size(), 1);
}

void TestLinuxDesktop::replacedOnEveryInstallation()
{
    registerInstallation(m_home->path("first") + '/');
    registerInstallation(m_home->path("second") + '/');
    QCOMPARE(entryValue(readAll(menuEntry()), "Path"), m_home->path("second") + '/');
    QCOMPARE(shortcutTarget(), m_home->path("second") + "/OrvaneClient.exe");
    QCOMPARE(QDir(applications()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
}

void TestLinuxDesktop::plantedLinksAreNotFollowed()
{
    // Links where the entry, the icon and the shortcut go, to files the
    // installer must never write.
    QVERIFY(QDir().mkpath(applications()));
    QVERIFY(QDir().mkpath(QFileInfo(icon()).path()));
    const QString victim = m_home->path("victim");
    QVERIFY(write(victim, "keep me"));
    QVERIFY(QFile::link(victim, menuEntry()));
    QVERIFY(QFile::link(victim, icon()));
    QVERIFY(QFile::link(victim, shortcut()));

    registerInstallation(m_home->path("install") + '/');

    QCOMPARE(readAll(victim), QByteArray("keep me"));
    QVERIFY(!QFileInfo(menuEntry()).isSymLink());
    QVERIFY(QFileInfo(menuEntry()).isFile());
    QVERIFY(!QFileInfo(icon()).isSymLink());
    QVERIFY(!QFileInfo(shortcut()).isSymLink());
    QCOMPARE(shortcutTarget(), m_home->path("install") + "/OrvaneClient.exe");
}

void TestLinuxDesktop::desktopFromUserDirs()
{
    QVERIFY(QDir().mkpath(m_home->path("home/.config")));
    const QString desktop = m_home->path("home") + QStringLiteral("/桌面");
    QVERIFY(QDir().mkpath(desktop));
    QVERIFY(write(m_home->path("home/.config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"));
    const velmor::ui::RegistrationPaths paths = registerInstallation(m_home->path("install") + '/');
    QCOMPARE(paths.shortcut, desktop + QStringLiteral("/Velmor云电脑.desktop"));
    QVERIFY(QFileInfo(paths.shortcut).isFile());
    QVERIFY(!QFileInfo::exists(shortcut()));
}

void TestLinuxDesktop::noDesktopIsLogged_data()
{
    QTest::addColumn<QByteArray>("userDirs"); // null: no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("no ~/Desktop") << QByteArray() << "does not exist";
    QTest::newRow("desktop is the home folder") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\n") << "no usable desktop";
    QTest::newRow("named folder missing") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n")
                                          << "does not exist";
}

void TestLinuxDesktop::noDesktopIsLogged()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, reason);
    QVERIFY(QDir(m_home->path("home/Desktop")).removeRecursively());
    if (!userDirs.isNull()) {
        QVERIFY(QDir().mkpath(m_home->path("home/.config")));
        QVERIFY(write(m_home->path("home/.config/user-dirs.dirs"), userDirs));
    }
    const velmor::ui::RegistrationPaths paths = registerInstallation(m_home->path("install") + '/');
    QVERIFY(paths.shortcut.isEmpty());
    QVERIFY2(logged("no desktop shortcut") && logged(reason), qPrintable(g_log.join('\n')));
    // The menu entry does not depend on a desktop.
    QVERIFY(QFileInfo(menuEntry()).isFile());
}

void TestLinuxDesktop::folderOfAnotherUser()
{
    // The desktop is a link to a folder that belongs to someone else (as
    // when an installer started by root meets a user's planted link), and
    // the folder everyone may write to: nothing is placed in either.
    if (geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    const QString foreign = m_home->path("foreign");
    QVERIFY(QDir().mkpath(foreign));
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    QVERIFY(QDir(m_home->path("home/Desktop")).removeRecursively());
    QVERIFY(QFile::link(foreign, m_home->path("home/Desktop")));

    velmor::ui::RegistrationPaths paths = registerInstallation(m_home->path("install") + '/');
    QVERIFY(paths.shortcut.isEmpty());
    QVERIFY(QDir(foreign).isEmpty());
    QVERIFY2(logged("belongs to user 65534"), qPrintable(g_log.join('\n')));

    QVERIFY(QFile::remove(m_home->path("home/Desktop")));
    QVERIFY(QDir().mkpath(m_home->path("home/Desktop")));
    QCOMPARE(::chmod(QFile::encodeName(m_home->path("home/Desktop")).constData(), 0777), 0);
    paths = registerInstallation(m_home->path("install") + '/');
    QVERIFY(paths.shortcut.isEmpty());
    QVERIFY(QDir(m_home->path("home/Desktop")).isEmpty());
}

void TestLinuxDesktop::keyFilesFollowNoLink_data()
{
    // Where the link stands, below ~/.config (what it points to is made
    // to look like what the installer expects there).
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::newRow("the key file") << "home/.config/velmor-registry/HKEY_CURRENT_USER/Software/Velmor.ini"
                                  << "victim/Velmor.ini";
    QTest::newRow("the registry folder") << "home/.config/velmor-registry" << "victim";
    QTest::newRow("a folder on the way") << "home/.config/velmor-registry/HKEY_CURRENT_USER/Software"
                                         << "victim/Software";
    QTest::newRow("the config folder") << "home/.config" << "victim";
}

// A user replaces a key file or a folder on its way with a link to a file
// of root's: the installer neither reads nor writes through it.
void TestLinuxDesktop::keyFilesFollowNoLink()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    const QString victim = m_home->path(target.toUtf8().constData());
    const QString linkPath = m_home->path(link.toUtf8().constData());
    // The victim, and a file where the link leads if it were followed.
    QVERIFY(QDir().mkpath(m_home->path("victim/HKEY_CURRENT_USER/Software")));
    QVERIFY(QDir().mkpath(m_home->path("victim/Software")));
    const QByteArray precious = "\"path\"=\"/planted/\"\n";
    for (const char *file : {"victim/Velmor.ini", "victim/HKEY_CURRENT_USER/Software/Velmor.ini",
                             "victim/Software/Velmor.ini",
                             "victim/velmor-registry/HKEY_CURRENT_USER/Software/Velmor.ini"}) {
        QVERIFY(QDir().mkpath(QFileInfo(m_home->path(file)).path()));
        QVERIFY(write(m_home->path(file), precious));
        QCOMPARE(::chmod(QFile::encodeName(m_home->path(file)).constData(), 0600), 0);
    }
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    QDir(linkPath).removeRecursively();
    QVERIFY(QFile::link(victim, linkPath));

    const QString key = QString::fromLatin1(velmor::ui::kUserKey);
    QCOMPARE(velmor::ui::openRegistryKey(key)->value(QStringLiteral("path")), QVariant());
    {
        auto written = velmor::ui::openRegistryKey(key);
        written->setValue(QStringLiteral("path"), QStringLiteral("/opt/Velmor/"));
        written->sync();
    }
    QDirIterator files(m_home->path("victim"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        QCOMPARE(readAll(files.next()), precious);
    // Where the link stood in place of the file, the file replaced it.
    if (link.endsWith(QLatin1String(".ini"))) {
        QVERIFY(!QFileInfo(linkPath).isSymLink());
        QCOMPARE(velmor::ui::openRegistryKey(key)->value(QStringLiteral("path")).toString(),
                 QStringLiteral("/opt/Velmor/"));
    } else {
        QVERIFY(QFileInfo(linkPath).isSymLink());
    }
}

// A folder of the key that belongs to another user is neither read nor
// written; one made by the installer belongs to the owner of the folder
// it is made in.
void TestLinuxDesktop::keyFolderOfAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    const QString key = QString::fromLatin1(velmor::ui::kUserKey);
    const QString file = velmor::ui::registryKeyFile(key);
    {
        auto written = velmor::ui::openRegistryKey(key);
        written->setValue(QStringLiteral("path"), QStringLiteral("/opt/Velmor/"));
        QVERIFY(written->sync());
    }
    const QString software = QFileInfo(file).path();
    QCOMPARE(::chown(QFile::encodeName(software).constData(), 65534, 65534), 0);
    QCOMPARE(velmor::ui::openRegistryKey(key)->value(QStringLiteral("path")), QVariant());
    auto written = velmor::ui::openRegistryKey(key);
    written->setValue(QStringLiteral("path"), QStringLiteral("/elsewhere/"));
    QVERIFY(!written->sync());
    QVERIFY(readAll(file).contains("/opt/Velmor/"));

    // The home folder given to that user: what is made below it is theirs.
    QCOMPARE(::chown(QFile::encodeName(software).constData(), 0, 0), 0);
    QVERIFY(QDir(m_home->path("home/.config")).removeRecursively());
    QCOMPARE(::chown(QFile::encodeName(m_home->path("home")).constData(), 65534, 65534), 0);
    written = velmor::ui::openRegistryKey(key);
    written->setValue(QStringLiteral("path"), QStringLiteral("/elsewhere/"));
    QVERIFY(written->sync());
    struct stat info;
    for (const QString &path : {m_home->path("home/.config"), software, file}) {
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(65534));
    }
}

QTEST_MAIN(TestLinuxDesktop)
#include "tst_linuxdesktop.moc"
