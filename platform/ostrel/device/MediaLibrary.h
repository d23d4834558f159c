#pragma once

#include <memory>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include "AnnexB.h"
#include "DeviceFile.h"

// What a picture stream looks like; each channel has its own colour.
struct ClipKey {
    StreamSpec stream;
    int colour = 0; // the channel number: hue and a marker box differ per channel
    QString fileName() const;
    bool operator<(const ClipKey& other) const { return fileName() < other.fileName(); }
};

struct Clip {
    StreamSpec stream;
    QVector<CodedFrame> frames; // starts with a key frame; one key frame a second
};

// Test pictures made with ffmpeg's test source, kept in a cache folder so later runs (and
// other device programs) reuse them.
class MediaLibrary
{
public:
    MediaLibrary(QString cacheFolder, QString ffmpeg);

    // Makes every clip and picture that is not in the cache yet, several at a time.
    bool prepare(const QVector<ClipKey>& clips, const QVector<int>& pictureColours, QString& error);
    std::shared_ptr<const Clip> clip(const ClipKey& key) const;
    QByteArray picture(int colour) const; // a JPEG picture

    static constexpr int kClipSeconds = 4;

private:
    QStringList clipArguments(const ClipKey& key, const QString& output) const;
    QStringList pictureArguments(int colour, const QString& output) const;
    bool generate(const QMap<QString, QStringList>& jobs, QString& error) const;
    QString path(const QString& fileName) const;

    const QString m_strCacheFolder;
    const QString m_strFfmpeg;
    QMap<QString, std::shared_ptr<const Clip>> m_clips;
    QMap<int, QByteArray> m_pictures;
};
