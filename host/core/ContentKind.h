#pragma once

#include <QByteArray>
#include <QString>

// What a served file's Content-type line says, chosen by the end of its path.
enum ContentKind {
    KindHtml = 0,
    KindPlain = 1,
    KindJpeg = 2,
    KindGif = 3,
    KindBinary = 4,
    KindPng = 5,
    KindCss = 6,
    KindJavascript = 7,
    KindText = 8,
    KindNotFound = 9,
    KindXml = 10,
};

ContentKind contentKindForPath(const QString& path);
QByteArray contentTypeLine(ContentKind kind);
// Images may be kept by the browser; pages and scripts change with the web package.
bool isCachedKind(ContentKind kind);
