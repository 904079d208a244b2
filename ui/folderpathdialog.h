// The folder question where the system has no folder dialog of its own
// and the toolkit is built without its file dialog: the path is typed,
// starting from the suggested folder, and only an existing folder is taken.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace velmor {
namespace ui {

class FolderPathDialog : public QDialog
{
public:
    FolderPathDialog(QWidget *parent, const QString &caption, const QString &startFolder);

    // The folder typed, with the platform's separators made uniform.
    QString folder() const;

private:
    void updateAcceptable();

    QLineEdit *m_path;
    QPushButton *m_ok;
};

} // namespace ui
} // namespace velmor
