/*
 * Maps a path's ending to a ContentKind, then maps a kind to its Content-type header line and to
 * whether the browser may cache it.
 */
#include "ContentKind.h"

#include <initializer_list>

namespace {

bool endsWithAny(const QString& path, std::initializer_list<const char*> endings)
{
    for (const char* ending : endings)
        if (path.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

} // namespace

ContentKind contentKindForPath(const QString& path)
{
    // Endings are tested in order and case-sensitively; the first match wins, and any other
    // ending, or none, gives KindPlain.
    if (endsWithAny(path, {".htm", ".html"}))
        return KindHtml;
    if (endsWithAny(path, {".jpg", ".jpeg"}))
        return KindJpeg;
    if (endsWithAny(path, {".gif"}))
        return KindGif;
    if (endsWithAny(path, {".cab", ".exe"}))
        return KindBinary;
    // Only .png and .PNG match here, so a.Png is served as plain text.
    if (endsWithAny(path, {".png", ".PNG"}))
        return KindPng;
    if (endsWithAny(path, {".css"}))
        return KindCss;
    if (endsWithAny(path, {".js"}))
        return KindJavascript;
    if (endsWithAny(path, {".xml"}))
        return KindXml;
    return KindPlain;
}

QByteArray contentTypeLine(ContentKind kind)
{
    switch (kind) {
    case KindHtml:
        return "Content-type: text/html\r\n";
    case KindJpeg:
        return "Content-type: image/jpeg\r\n";
    case KindGif:
        return "Content-type: image/gif\r\n";
    case KindBinary:
    case KindNotFound:
        return "Content-type: application/binary\r\n";
    case KindPng:
        return "Content-type: image/png\r\n";
    case KindCss:
        return "Content-type: text/css\r\n";
    case KindJavascript:
        return "Content-type: application/x-javascript\r\n";
    case KindXml:
        return "Content-type: text/xml\r\n";
    // KindPlain and KindText leave the switch and get text/plain, the same line that any value
    // outside the enum gets.
    case KindPlain:
    case KindText:
        break;
    }
    return "Content-type: text/plain\r\n";
}

bool isCachedKind(ContentKind kind)
{
    return kind == KindJpeg || kind == KindGif || kind == KindPng;
}
