// Download sequencing: the files of a download list one after the other into the download
// folder, then the chain that converts record downloads into AVI files.
#include <QDir>
#include <QFile>

#include "PlaybackCallbacks.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/DownloadNames.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"

namespace {

constexpr int kRecordDownload = 1;
constexpr int kAviRecordType = 2;

// The download folder and the record type of the local settings.
QString downloadFolder(int* pRecordType = nullptr)
{
    LocalInfo info{};
    LocalSettings::readClientConfig(info);
    if (pRecordType)
        *pRecordType = info.RecordType;
    return QString::fromLocal8Bit(info.DownPath);
}

// "Ret" 1016 when a file of the list did not arrive whole or was not converted.
void sendDownloadsFinished(CPluginManage& manage, const QString& folder, bool bFailed)
{
    Json::Value event;
    event["MainEvent"] = 1;
    event["SubEvent"] = 5;
    event["Data"]["DownPath"] = folder.toStdString();
    event["Ret"] = bFailed ? kRetFailed : kRetSuccess;
    manage.sendJson(event);
}

} // namespace

// Returns 1 when a download has started, -1 when the download folder is missing or the device
// refuses the download, and -2 once the list has run out. At the end of a record list it reports
// the list finished or queues its files for AVI conversion. It starts at list.nCurrent, which
// downloadNextFile advances before each call.
int CPluginManage::startNextDownload()
{
    int nRecordType = 0;
    const QString folder = downloadFolder(&nRecordType);
    // A missing folder returns -1 before the list is touched, and downloadNextFile then stops
    // retrying because it checks the same folder.
    if (!QDir(folder).exists())
        return -1;
    RecordFileList& list = m_playback.downloadList;
    DownloadContext& context = m_playback.download;
    DEV_SESSION_INFO& device = deviceRecord();
    // Entries without a channel are passed over.
    while (list.nCurrent < list.count() && list.files[size_t(list.nCurrent)].nChannel < 0)
        ++list.nCurrent;
    if (list.nCurrent < list.count()) {
        const RECORD_FILE_INFO& entry = list.files[size_t(list.nCurrent)];
        // The device keeps one download handle, so any running download is stopped before the next
        // one starts.
        if (device.lDownloadHandle != 0) {
            CTQConnect::GetInstance()->StopDownLoad(device.lDownloadHandle);
            device.lDownloadHandle = 0;
        }
        context.nRecordDownload = 1;
        QString fileName;
        // In picture mode the file remembered from the previous picture download is deleted before
        // the new name is remembered.
        if (list.nMode != kRecordDownload) {
            fileName = DownloadNames::pictureFile(folder);
            if (QFile::exists(m_playback.strCurDownloadFile))
                QFile::remove(m_playback.strCurDownloadFile);
            m_playback.strCurDownloadFile = fileName;
            context.nRecordDownload = 0;
        } else {
            fileName = DownloadNames::recordFile(folder, entry, nRecordType, list.nFileType);
            // The files the conversion chain turns into AVI files.
            if (!DownloadNames::aviTarget(fileName).isEmpty())
                m_playback.downloadMap.insert(list.nCurrent, fileName);
        }
        m_playback.nDownloadPos = -1;
        // The context lives in m_playback and is handed to StartDownLoad as the callback's
        // context, so it must be filled before the call.
        context.pManage = this;
        context.nSeqNo = device.nSeqNo;
        context.nKind = list.nMode;
        context.nChannel = entry.nChannel;
        const int handle = CTQConnect::GetInstance()->StartDownLoad(
            device.lLoginID, entry, QFile::encodeName(fileName).constData(), PlayPosCallback,
            static_cast<CallbackContext*>(&context));
        // A handle below 1 counts as refused. Clearing the device handle keeps stopDownloads from
        // stopping a download that never started.
        if (handle < 1) {
            device.lDownloadHandle = 0;
            return -1;
        }
        device.lDownloadHandle = handle;
        return 1;
    }

    // The count is kept before release() empties the list.
    m_playback.nLastDownloadCount = list.count();
    list.release();
    if (list.nMode == kRecordDownload) {
        // Only record type 2 with file type 0 goes through conversion; record type 2 with file
        // type 1, for example, is reported finished at once.
        if (nRecordType != kAviRecordType || list.nFileType != 0) {
            sendDownloadsFinished(*this, folder, m_playback.bDownloadFailed);
        } else {
            // This is read before the append: a non-empty queue means a batch is already
            // converting, and its last step calls startConvertBatch for the next one.
            const bool bChainRuns = !m_playback.convertBatches.isEmpty();
            ConvertBatch batch;
            batch.files = m_playback.downloadMap.values();
            batch.bFailed = m_playback.bDownloadFailed;
            m_playback.convertBatches.append(batch);
            m_playback.downloadMap.clear();
            if (!bChainRuns)
                startConvertBatch();
        }
    }
    // -2 is also returned at the end of a picture list, which sends no event.
    return -2;
}

// Moves to the next entry and starts it, passing over entries that fail while entries remain and
// the folder exists.
void CPluginManage::downloadNextFile()
{
    RecordFileList& list = m_playback.downloadList;
    ++list.nCurrent;
    // A file the device will not send is passed over, so the list still comes to its end.
    while (startNextDownload() == -1 && list.nCurrent < list.count() &&
           QDir(downloadFolder()).exists()) {
        printPluginLog(QStringLiteral("download %1 did not start").arg(list.nCurrent),
                       "CPluginManage::downloadNextFile", LOG_WARNING);
        // Takes the entry out of the map so its file is not queued for conversion.
        m_playback.downloadMap.remove(list.nCurrent);
        ++list.nCurrent;
    }
}

void CPluginManage::stopDownloads()
{
    // The chain ends at its next step; a list asked for later converts its own files.
    for (ConvertBatch& batch : m_playback.convertBatches)
        batch.bCancelled = true;
    DEV_SESSION_INFO& device = deviceRecord();
    if (device.lDownloadHandle != 0) {
        // The map is cleared only when a download was running.
        m_playback.downloadMap.clear();
        CTQConnect::GetInstance()->StopDownLoad(device.lDownloadHandle);
        device.lDownloadHandle = 0;
    }
}

// Drops cancelled batches from the front of the queue, then sets the counters for the first
// remaining batch. The false passed on carries no file, because the counter is 0.
void CPluginManage::startConvertBatch()
{
    PlaybackState& state = m_playback;
    while (!state.convertBatches.isEmpty() && state.convertBatches.first().bCancelled)
        state.convertBatches.removeFirst();
    state.nCurConvertFileNum = 0;
    state.nTotalConvertFileNum =
        state.convertBatches.isEmpty() ? 0 : state.convertBatches.first().files.size();
    if (!state.convertBatches.isEmpty())
        onConvertNextFile(false);
}

// bConverted is the outcome for the file at nCurConvertFileNum - 1; the first call of a batch
// passes false with the counter at 0.
void CPluginManage::onConvertNextFile(bool bConverted)
{
    const char* const function = "CPluginManage::onConvertNextFile";
    PlaybackState& state = m_playback;
    printPluginLog(
        QStringLiteral("m_nTotalConvertFileNum:%1<----------------->m_nCurConvertFileNum:%2")
            .arg(state.nTotalConvertFileNum)
            .arg(state.nCurConvertFileNum),
        function);
    if (state.convertBatches.isEmpty())
        return;
    ConvertBatch& batch = state.convertBatches.first();
    if (batch.bCancelled) {
        // The file converted last stays beside its AVI file.
        startConvertBatch();
        return;
    }
    if (state.nCurConvertFileNum >= 1) {
        // The download is removed only once its AVI file is complete.
        const QString previous = batch.files.value(state.nCurConvertFileNum - 1);
        if (bConverted) {
            printPluginLog(QStringLiteral("delete file:") + previous, function);
            printPluginLog((QFile::remove(previous) ? QStringLiteral("delete file successful:")
                                                    : QStringLiteral("delete file faild:")) +
                               previous,
                           function);
        } else {
            printPluginLog(QStringLiteral("kept file:") + previous, function, LOG_WARNING);
            batch.bFailed = true;
        }
        Json::Value event;
        event["MainEvent"] = 1;
        event["SubEvent"] = 4;
        // Progress is in thousandths: with 3 files, after the second this gives 2*1000/3 = 666.
        // The total is at least 1 here, because the counter only grows while it is below the
        // total.
        event["Data"]["Pos"] = state.nCurConvertFileNum * 1000 / state.nTotalConvertFileNum;
        sendJson(event);
    }
    if (state.nCurConvertFileNum >= state.nTotalConvertFileNum) {
        // Read before removeFirst, which leaves the batch reference dangling.
        const bool bFailed = batch.bFailed;
        state.convertBatches.removeFirst();
        sendDownloadsFinished(*this, downloadFolder(), bFailed);
        startConvertBatch();
        return;
    }
    const QString source = batch.files.value(state.nCurConvertFileNum);
    // Counted before the start, so the next call treats this file as the previous one.
    const int nPlace = ++state.nCurConvertFileNum;
    const QString target = DownloadNames::aviTarget(source);
    bool bStarted = false;
    // A file with no AVI name, or one that is not on disk, is not started and counts as not
    // converted.
    if (!target.isEmpty() && QFile::exists(source)) {
        onPlayWidget([&](PlayWidget& window) {
            bStarted = window.ChangeFileFormat(QFile::encodeName(source), QFile::encodeName(target),
                                               PICTOR_CONVERT_AVI, ConvertFilePosCallback, this);
        });
    }
    if (!bStarted) {
        printPluginLog(
            QStringLiteral("m_nCurConvertFileNum:%1 <------------------>failed").arg(nPlace),
            function);
        // A file that did not start is handled like a failed conversion: the batch is marked
        // failed and the next file is tried, one recursion level for each file in a row.
        onConvertNextFile(false);
        return;
    }
    printPluginLog(
        QStringLiteral("m_nCurConvertFileNum:%1<------------------>successful").arg(nPlace),
        function);
}
