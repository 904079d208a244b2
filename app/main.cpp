// VelmorSetup: one borderless installer window; only one copy runs at once.
#include "crashdump.h"
#include "orvanepcupdate.h"
#include "startup/highdpi.h"
#include "startup/singleinstance.h"
#include "startup/stylesheet.h"
#include "startup/threaddispatcher.h"
#include "startup/translations.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    // First of all, so that faults during start-up leave a dump too.
    velmor::InstallCrashDumpFilter();
    velmor::startup::usePlainEventDispatcherInThreads();
    velmor::startup::enableHighDpiScaling();

    QApplication app(argc, argv);
    velmor::startup::installToolkitTranslation(app);

    if (!velmor::startup::claimSingleInstance(&app)) {
        QMessageBox::information(nullptr, QStringLiteral("Velmor云电脑"),
                                 QStringLiteral("请先关闭客户端再试一次！"), QMessageBox::Ok,
                                 QMessageBox::NoButton);
        qDebug() << QStringLiteral("重复运行退出");
        return -1;
    }

    velmor::startup::applyBaseStyle();
    velmor::startup::applyStyleSheet(app);

    OrvanePCUpDate window;
    window.show();
    return app.exec();
}
