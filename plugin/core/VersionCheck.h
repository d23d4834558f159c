#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

class QObject;

// What the version requests compare and where they look: the version file beside the program,
// the web package beside Sentamo and the maker's web-file server.
namespace VersionCheck {

// How long the web-file server may take; shorter in tests.
struct Timeouts {
    int toolVersionMs = 60000;
    int updateLogMs = 10000;
    int webVersionMs = 5000;
};
Timeouts& timeouts();

// A text from the web-file server is small; anything longer is refused.
constexpr int kMaxTextBytes = 1 << 20;

// True when the dotted version `a` is newer than `b`, comparing the parts 0 to 3 as decimal
// numbers (a part that is not a number, or is missing, counts as 0). An empty `a` is never
// newer; any other `a` is newer than an empty `b`.
bool compareVersion(const QString& a, const QString& b);
// The version of the last "Version:" line (any case) of `text`, without a "V" in front of the
// number ("Version:V1.2.3.4" gives "1.2.3.4", "Version:2.0.0.1" "2.0.0.1"); empty without such
// a line.
QString parseVersionLine(const QString& text);

// The version file of a web style: "O1", "O10", "O18", "O20" and "O23" have their own.
QString versionFilePath(const QString& style);
// Where the newest version file of the host tool is: "Tool/versionFileAddr" of the version
// file, else below "/ocx/" on the web-file server.
QString toolVersionAddress(const QString& style);
// The Chinese update log of the host tool; empty for the five styles and other languages.
QString updateLogAddress(const QString& style, const QString& language);
// The information text of the style's web package on the server ("Version:" and "Md5:" lines),
// with a random query so no cache answers.
QString webInfoAddress(const QString& style);
// The version of the style's web package beside Sentamo; "0.0.0.0" when there is none.
QString localWebVersion(const QString& style);

struct FetchResult {
    QByteArray body; // empty unless ok
    bool ok = false;
    bool timedOut = false;
};
using FetchDone = std::function<void(const FetchResult& result)>;

// GETs `address` on the calling thread's event loop; `done` runs there once, when the reply
// has come, failed, grown beyond kMaxTextBytes or taken longer than `timeoutMs`. Peers of
// "https" addresses are verified.
void fetchText(QObject* owner, const QString& address, int timeoutMs, FetchDone done);

} // namespace VersionCheck
