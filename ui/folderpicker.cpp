/*
 * Chooses among three ways to ask for a folder. A toolkit with its file dialog built in uses that
 * alone, and the rest is not compiled. Otherwise pickFolder tries the platform's native dialog
 * through the toolkit's private platform classes, and opens FolderPathDialog if that one could not
 * be shown. The result is the folder, or an empty string after a cancel.
 */
#include "folderpicker.h"

#include "folderpathdialog.h"

#include <QtWidgets/qtwidgetsglobal.h>

#if QT_CONFIG(filedialog)
#include <QFileDialog>
#else
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>
#include <private/qguiapplication_p.h>

#include <memory>
#endif

namespace velmor {
namespace ui {

#if !QT_CONFIG(filedialog)
namespace {

// The platform's own folder dialog, run modally over the window. False
// when the platform has none (the offscreen plugin, for one).
bool pickWithSystemDialog(QWidget *parent, const QString &caption, const QString &startFolder,
                          QString *chosen)
{
    // Both the theme and its dialog support are asked at run time, since they depend on the
    // platform plugin that was loaded.
    QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    if (!theme || !theme->usePlatformNativeDialog(QPlatformTheme::FileDialog))
        return false;
    // The caller owns the helper, so the unique_ptr deletes it on every return below. Creation can
    // still yield null, which the check after the cast catches.
    std::unique_ptr<QPlatformDialogHelper> helper(
        theme->createPlatformDialogHelper(QPlatformTheme::FileDialog));
    auto *files = static_cast<QPlatformFileDialogHelper *>(helper.get());
    if (!files)
        return false;

    // The options have to be in place before show(), which builds the native dialog from them.
    QSharedPointer<QFileDialogOptions> options = QFileDialogOptions::create();
    options->setWindowTitle(caption);
    options->setFileMode(QFileDialogOptions::Directory);
    options->setAcceptMode(QFileDialogOptions::AcceptOpen);
    options->setOption(QFileDialogOptions::ShowDirsOnly);
    const QUrl start = QUrl::fromLocalFile(startFolder);
    options->setInitialDirectory(start);
    files->setOptions(options);
    files->setDirectory(start);

    // The selection is read when the dialog reports it, before the helper
    // lets go of its native dialog.
    QString picked;
    QObject::connect(files, &QPlatformDialogHelper::accept, files, [files, &picked] {
        const QList<QUrl> urls = files->selectedFiles();
        if (!urls.isEmpty())
            picked = urls.first().toLocalFile();
    });
    // The native dialog needs a window to belong to. The handle is null when there is no parent or
    // its window has no native counterpart yet.
    QWindow *owner = parent ? parent->window()->windowHandle() : nullptr;
    // A dialog that fails to show counts as none: false sends pickFolder on to the typed path.
    if (!files->show(Qt::Dialog, Qt::ApplicationModal, owner))
        return false;
    // Blocks until the dialog is closed; the accept handler above runs during this call and fills
    // picked.
    files->exec();
    files->hide();
    *chosen = picked;
    // True means that the dialog ran, not that a folder was chosen. After a cancel picked is
    // empty, and pickFolder returns that instead of asking a second time with the typed dialog.
    return true;
}

} // namespace
#endif

QString pickFolder(QWidget *parent, const QString &caption, const QString &startFolder)
{
#if QT_CONFIG(filedialog)
    // Returns an empty string on cancel, which is what pickFolder promises.
    return QFileDialog::getExistingDirectory(parent, caption, startFolder, QFileDialog::ShowDirsOnly);
#else
    QString chosen;
    if (pickWithSystemDialog(parent, caption, startFolder, &chosen))
        return chosen;
    FolderPathDialog dialog(parent, caption, startFolder);
    // The dialog is still alive when its folder is read; a cancel gives an empty string, as in the
    // other ways.
    return dialog.exec() == QDialog::Accepted ? dialog.folder() : QString();
#endif
}

} // namespace ui
} // namespace velmor
