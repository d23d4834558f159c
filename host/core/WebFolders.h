#pragma once

#include <QByteArray>
#include <QString>

// A request path mapped to a file of the web folders beside the program.
struct WebFileTarget {
    enum class Status { Mapped, TooLong, Refused };

    Status status = Status::Refused;
    QString root;     // the folder the file must stay inside
    QString relative; // the cleaned path below it
    QString style;    // "Web" or the web style the path names; empty for the images
    // The page's script "common.js": served only after the web package was checked.
    bool isPackageScript = false;

    QString filePath() const { return root + QLatin1Char('/') + relative; }
};

// The folders of the page's files: <parent>/Web for the default style, <parent>/<style> for
// the known web styles, and two images in <application folder>/Cfg.
class WebFolders
{
public:
    static constexpr int kMaxPathBytes = 10239;

    WebFolders(const QString& appFolder, const QString& parentFolder);

    QString appFolder() const { return m_strAppFolder; }
    QString parentFolder() const { return m_strParentFolder; }
    QString styleFolder(const QString& style) const;

    // From the request target as sent ("/WebStyle_O10/css/main.css?v=3").
    WebFileTarget map(const QByteArray& target) const;

    // The version file of a web style.
    QString versionFile(const QString& style) const;

    static bool isKnownStyle(const QString& style);
    // The five styles with version files of their own.
    static bool hasOwnVersionFile(const QString& style);

    // Opens the file `target` names for reading, when it exists inside its root; symbolic
    // links that lead out of the root count as missing. The file that was opened is what is
    // checked, so the path cannot be changed in between. The descriptor, or -1.
    static int open(const WebFileTarget& target);
    // The canonical path of an open file, as the kernel names what was opened.
    static QString canonicalPathOf(int descriptor);

private:
    // The canonical path of a web root; `fresh` resolves it again instead of taking the one
    // kept from before.
    static QString canonicalRoot(const QString& root, bool fresh = false);

    QString m_strAppFolder;
    QString m_strParentFolder;
};
