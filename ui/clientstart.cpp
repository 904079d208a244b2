/*
 * Starts the installed client through the platform layer and reduces its outcomes to whether it
 * was started. A failed start is only logged, while the lack of a user to start it as is logged
 * and also explained in a message box.
 */
#include "clientstart.h"

#include "debuglog.h"
#include "installpaths.h"
#include "platform/shell.h"
#include "windowdialog.h"

namespace velmor {
namespace ui {

QString clientNotStartedText()
{
    return QStringLiteral("安装已完成。安装程序以管理员身份运行，为了安全不会以管理员身份打开Velmor云电脑，"
                          "请从桌面快捷方式或开始菜单打开。");
}

bool startInstalledClient(QWidget *window, const QString &installDirectory)
{
    const QString client = clientPath(installDirectory);
    const platform::StartResult result =
        platform::startProgram(client.toStdString(), clientWorkingFolder(installDirectory).toStdString());
    switch (result) {
    case platform::StartResult::Started:
        return true;
    case platform::StartResult::Failed:
        VELMOR_LOG << "the client could not be started:" << client;
        return false;
    case platform::StartResult::NoUserToStartAs:
        VELMOR_LOG << "the client is not started: the installer runs elevated and no unelevated user to start"
                      " it as is known (SUDO_UID, PKEXEC_UID; on Windows the desktop shell's process)";
    {
        // exec() waits until the box is closed, so the caller gets its answer only after the user
        // has dismissed the message.
        WindowMessageBox box(window, DialogIcon::Information, QStringLiteral("提示"), clientNotStartedText());
        box.addChoice(QMessageBox::Ok, QStringLiteral("确定"));
        box.exec();
        return false;
    }
    }
    // Reached only by a value outside the three cases, since each of them returns.
    return false;
}

} // namespace ui
} // namespace velmor
