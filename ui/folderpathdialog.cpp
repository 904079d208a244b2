/*
 * Asks for a folder through a text field and lets the dialog be accepted only while the text names
 * an existing directory. Each change of the text runs updateAcceptable, which judges the same
 * cleaned path that folder() hands to the caller.
 */
#include "folderpathdialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmor {
namespace ui {

FolderPathDialog::FolderPathDialog(QWidget *parent, const QString &caption, const QString &startFolder)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("folderPathDialog"));
    setWindowTitle(caption);
    setModal(true);

    auto *prompt = new QLabel(QStringLiteral("请输入一个已有文件夹的路径:"), this);
    m_path = new QLineEdit(QDir::toNativeSeparators(startFolder), this);
    m_path->setObjectName(QStringLiteral("folderPath"));
    m_path->setMinimumWidth(360);
    prompt->setBuddy(m_path);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the field got its start text, so that text is judged by the direct call at
    // the end of the constructor. m_ok must be set by then, as updateAcceptable uses it.
    connect(m_path, &QLineEdit::textChanged, this, [this] { updateAcceptable(); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_path);
    layout->addWidget(buttons);
    updateAcceptable();
}

QString FolderPathDialog::folder() const
{
    // Spaces around the text go first, then "." and ".." parts and a trailing slash: "
    // /opt/a/../b/ " becomes "/opt/b". An empty field stays empty.
    return QDir::cleanPath(QDir::fromNativeSeparators(m_path->text().trimmed()));
}

void FolderPathDialog::updateAcceptable()
{
    const QString path = folder();
    // A relative path would depend on the installer's working folder.
    m_ok->setEnabled(!path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo(path).isDir());
}

} // namespace ui
} // namespace velmor
