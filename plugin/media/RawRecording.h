#pragma once

#include <functional>

#include <QFile>
#include <QString>

// One recording collected as raw H.264: its segments are appended to a raw file in the
// temporary folder, which turns into an MP4 file whenever it reaches 10 MiB and at the end.
// H.265 segments are re-encoded as H.264 with ffmpeg first. What cannot be converted or
// remuxed is kept beside the MP4 files rather than lost.
//
// Opened by the recording's start; from then on only the conversion thread uses it, so that
// no start, stop or frame ever waits for a conversion or a remux.
class RawRecording
{
public:
    explicit RawRecording(const QString& tempFolder);
    RawRecording(const RawRecording&) = delete;
    RawRecording& operator=(const RawRecording&) = delete;

    // Opens the raw file and, as a placeholder, the MP4 file `mp4Name`; false when either
    // cannot be opened, and nothing is left behind.
    bool open(const QString& mp4Name);
    const QString& tempFolder() const { return m_strTempFolder; }

    // Appends a finished segment file (".h264" or ".h265") and removes it. `cancelled` is asked
    // while ffmpeg converts: true ends the conversion and keeps the segment as it came.
    void appendSegment(const QString& segment, const std::function<bool()>& cancelled);
    // Turns what the raw file holds into its MP4 file and removes the temporary folder when no
    // other recording still uses it.
    void finish();

private:
    void appendToRaw(const QString& segmentFile);
    void remuxRaw();
    void keepBesideRecording(const QString& file, const QString& keptName);

    const QString m_strTempFolder;
    QString m_strMp4Name;
    QString m_strRawName;
    QFile m_rawFile;
    QFile m_placeholder; // the MP4 name, kept open while its raw file fills
};
