#pragma once

#include <array>
#include <atomic>
#include <vector>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "plugin/base/CTQConnect.h"

class CPluginManage;

// The user value of the device library's playback and download callbacks and of the local
// files' end callback. The library's threads read it while the dispatcher's thread writes it.
struct CallbackContext {
    std::atomic<CPluginManage*> pManage{nullptr};
    std::atomic<int> nChannel{-1};
    std::atomic<int> nWnd{-1};
    // What position reports carry to the dispatcher: 0 a playback, else the download mode.
    std::atomic<int> nKind{0};
    std::atomic<int> nSeqNo{0};
};

// One playback cell's context; nChannel is -1 while the cell is stopped.
struct PlaybackCellContext : CallbackContext {
    // The cell's play state after the last play command (CDecodeChannel's states).
    std::atomic<int> nPlayState{0};
};

struct DownloadContext : CallbackContext {
    // 0 while a picture is being downloaded (and shown as the playback cells' background).
    std::atomic<int> nRecordDownload{1};
};

// Record files queued for a playback one after the other, or for a download.
struct RecordFileList {
    int nMode = 0; // playback: 1 by file, 2 by time; download: 1 record files, 2 pictures
    int nWnd = 0;  // playback by file: the cell the files play in
    int nFileType = 0;
    int nCurrent = 0;
    std::vector<RECORD_FILE_INFO> files;

    int count() const { return int(files.size()); }
    void release()
    {
        files.clear();
        nCurrent = 0;
    }
};

// The downloads of one finished record list that become AVI files. Each list reports its own
// end, whatever lists the page asks for meanwhile.
struct ConvertBatch {
    QStringList files;
    bool bFailed = false;    // a file did not arrive whole or did not become an AVI file
    bool bCancelled = false; // stopped: nothing more of it is converted or reported
};

// Everything the dispatcher keeps about playback, downloads and their conversion to AVI.
struct PlaybackState {
    static constexpr int kCells = 4;

    // Per cell: the library's playback handle, or for a local file the decode port; above 0
    // while the cell plays, -1 after a failed start.
    std::array<PlaybackCellContext, kCells> cells;
    // The cell's handle is a device playback (not a local file's port).
    std::array<bool, kCells> bDevicePlayback{};
    // Set by the playback-kind request: 0 local files, 1 a list of device files played one
    // after the other, 2 device playback by time.
    int nPlayListMode = 0;
    RecordFileList playList;
    int nPlaybackTimer = 0; // positions, once a second
    int nSecondTimer = 0;   // the end-of-data check of a file list

    RecordFileList downloadList;
    DownloadContext download;
    int nLastDownloadCount = 0;
    QString strCurDownloadFile; // the picture being downloaded or shown
    // The last position the running download reported; the library reports the total before
    // the end of a download that is complete, and no total for one it gave up.
    int nDownloadPos = -1;
    // A file of the list being downloaded did not arrive whole.
    bool bDownloadFailed = false;

    // Downloaded files to convert to AVI, by their place in the list being downloaded.
    QMap<int, QString> downloadMap;
    // The conversion chain: the lists whose downloads are done, the first one converting, one
    // file after the other, while the next list may already be downloading.
    QList<ConvertBatch> convertBatches;
    // Of the first list: the files taken so far and all its files.
    int nCurConvertFileNum = 0;
    int nTotalConvertFileNum = 0;
};
