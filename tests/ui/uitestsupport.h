// Shared pieces of the window suites: a private home for the registry
// files, the desktop and Program Files, and answering the window's modal
// message boxes and dialogs as a user would.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <QtWidgets/qtwidgetsglobal.h>
#if QT_CONFIG(filedialog)
#include <QFileDialog>
#endif

#include <algorithm>
#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include "winehost.h"

// Deletes the installer's registry keys and its desktop shortcut.
void removeInstallerTraces(const QString &desktop);
#else
#include "desktopplacement.h"
#endif

// Points HOME, the XDG folders and ProgramFiles into a fresh temporary
// folder, so that the registry files, the desktop and the default install
// directory of a test are its own. On Windows the registry and the desktop
// are the system's own: the test owns a throwaway Wine prefix (it refuses to
// run elsewhere), and the installer's keys and shortcut are removed before
// and after each test.
class IsolatedHome
{
public:
    IsolatedHome()
    {
        for (const char *name : kNames) {
            m_previous << (qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        }
        QDir(path()).mkpath(QStringLiteral("home/Desktop"));
        QDir(path()).mkpath(QStringLiteral("ProgramFiles"));
        qputenv("ProgramFiles", QDir::toNativeSeparators(path("ProgramFiles")).toUtf8());
#ifdef Q_OS_WIN
        if (!velmor::testing::runningUnderWine())
            qFatal("the window suites change the registry and the desktop: run them under Wine");
        removeInstallerTraces(desktop());
#else
        qputenv("HOME", path("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("home/.config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", path("etc-xdg").toUtf8());
        qputenv("XDG_DATA_HOME", path("home/.local/share").toUtf8());
        // The suites run as root: the menu entry stays in here too.
        velmor::ui::setMenuDataFolderForTesting(path("home/.local/share"));
#endif
    }
    ~IsolatedHome()
    {
#ifdef Q_OS_WIN
        removeInstallerTraces(desktop());
#else
        velmor::ui::setMenuDataFolderForTesting(QString());
#endif
        for (int i = 0; i < m_previous.size(); ++i) {
            if (m_previous[i].isNull())
                qunsetenv(kNames[i]);
            else
                qputenv(kNames[i], m_previous[i]);
        }
    }
    QString path(const char *relative = nullptr) const
    {
        return relative ? m_dir.path() + QLatin1Char('/') + QLatin1String(relative) : m_dir.path();
    }
    QString desktop() const
    {
#ifdef Q_OS_WIN
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
#else
        return path("home/Desktop");
#endif
    }
    // The default install directory the window offers.
    QString defaultInstallDirectory() const
    {
        return QDir::toNativeSeparators(path("ProgramFiles") + QStringLiteral("/Velmor/"));
    }

private:
    static constexpr const char *kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                             "XDG_DATA_HOME", "ProgramFiles"};
    QTemporaryDir m_dir;
    QList<QByteArray> m_previous; // null: was not set
};

// What a modal box showed, and the button pressed on it.
struct BoxSeen
{
    bool shown = false;
    QString title;
    QString text;            // the first line
    QString informativeText; // the second line
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList buttonTexts; // in the order the box shows them
    QString defaultText;     // the default button's text
    qreal iconRatio = 0;     // the pixel ratio the icon was drawn at
    QRect geometry;          // where the box stood
    QStringList clippedText; // texts whose label is too small to show them whole
};

// The folder question Browse opens: the toolkit's folder dialog where the
// toolkit has one, else the typed-path dialog (the Windows build, where the
// offscreen platform offers no system dialog).
namespace FolderDialog {
#if QT_CONFIG(filedialog)
inline QFileDialog *fileDialog(QWidget *modal) { return qobject_cast<QFileDialog *>(modal); }
#else
inline QDialog *fileDialog(QWidget *) { return nullptr; }
#endif
inline QLineEdit *typedPath(QWidget *modal)
{
    return modal && modal->objectName() == QLatin1String("folderPathDialog")
               ? modal->findChild<QLineEdit *>(QStringLiteral("folderPath"))
               : nullptr;
}
inline bool isOne(QWidget *modal) { return fileDialog(modal) || typedPath(modal); }
inline QString startFolder(QWidget *modal)
{
#if QT_CONFIG(filedialog)
    if (auto *dialog = fileDialog(modal))
        return dialog->directory().absolutePath();
#endif
    QLineEdit *path = typedPath(modal);
    return path ? QDir::cleanPath(QDir::fromNativeSeparators(path->text())) : QString();
}
// Accepts `folder`, or cancels when it is empty. False when the dialog
// would not take the folder.
inline bool choose(QWidget *modal, const QString &folder)
{
    auto *dialog = qobject_cast<QDialog *>(modal);
    if (!dialog)
        return false;
    if (folder.isEmpty()) {
        dialog->reject();
        return true;
    }
#if QT_CONFIG(filedialog)
    if (auto *files = fileDialog(modal)) {
        files->setDirectory(folder);
        static_cast<QDialog *>(files)->accept();
        return true;
    }
#endif
    QLineEdit *path = typedPath(modal);
    auto *buttons = modal->findChild<QDialogButtonBox *>();
    QPushButton *ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
    if (!path || !ok)
        return false;
    path->setText(QDir::toNativeSeparators(folder));
    if (!ok->isEnabled())
        return false;
    ok->click();
    return true;
}
} // namespace FolderDialog

// Waits (from inside the box's own event loop) for the next modal widget
// and hands it to `act`; gives up after 30 s.
inline void onNextModal(std::function<void(QWidget *)> act)
{
    auto *poll = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, act, started] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && started->elapsed() < 30000)
            return;
        poll->stop();
        poll->deleteLater();
        if (modal)
            act(modal);
    });
    poll->start(20);
}

inline void noteBox(QMessageBox *box, BoxSeen *seen)
{
    seen->shown = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->informativeText = box->informativeText();
    seen->buttons = box->standardButtons();
    seen->defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton())
                                               : QMessageBox::NoButton;
    seen->defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
    QList<QAbstractButton *> buttons = box->buttons();
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    for (QAbstractButton *button : buttons)
        seen->buttonTexts << button->text();
    seen->iconRatio = box->iconPixmap().devicePixelRatioF();
    seen->geometry = box->frameGeometry();
    // A label shows its whole text when it is as wide as the text on one
    // line, or when it wraps and is as tall as the wrapped text; and the
    // label itself lies inside the box.
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
            continue;
        const QRect inBox(label->mapTo(box, QPoint()), label->size());
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : label->sizeHint().width() <= label->width();
        if (!fits || !box->rect().contains(inBox))
            seen->clippedText << label->text();
    }
}

// Presses `answer` on the next message box and records what it showed.
inline std::shared_ptr<BoxSeen> answerNextBox(QMessageBox::StandardButton answer)
{
    auto seen = std::make_shared<BoxSeen>();
    onNextModal([seen, answer](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        noteBox(box, seen.get());
        if (QAbstractButton *button = box->button(answer))
            button->click();
    });
    return seen;
}

// Presses the button that reads `text` on the next message box.
inline std::shared_ptr<BoxSeen> answerNextBox(const QString &text)
{
    auto seen = std::make_shared<BoxSeen>();
    onNextModal([seen, text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        noteBox(box, seen.get());
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
    });
    return seen;
}
