// Stands in for the web browser: records every address the window asks
// the desktop to open (QDesktopServices::setUrlHandler(scheme, catcher,
// "open")).
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};
