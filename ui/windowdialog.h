// The window's own message boxes: dark like the window, in its fonts and
// colours, with its focus ring, an icon drawn at the screen's pixel ratio
// (sharp at 125 % and 200 % too), without a frame of the system's, modal
// over the window and centred on it. The first line is the box's text,
// the second its informative text. Enter presses the default button,
// Escape the escape button.
#pragma once

#include <QMessageBox>

namespace velmor {
namespace ui {

enum class DialogIcon { Information, Question, Failure };

class WindowMessageBox : public QMessageBox
{
public:
    WindowMessageBox(QWidget *window, DialogIcon icon, const QString &title, const QString &firstLine,
                     const QString &secondLine = QString());

    // A standard button with the window's own text for it.
    QPushButton *addChoice(StandardButton button, const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void drawIcon();
    void centreOnWindow();

    DialogIcon m_icon;
    bool m_ringMade = false;
};

} // namespace ui
} // namespace velmor
