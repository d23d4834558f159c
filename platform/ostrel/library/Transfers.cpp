/*
 * Implements downloads into a local file, firmware upgrades, and files sent to a device, each as a
 * session child. Device data and events arrive on the reader thread and become tasks on the
 * handle's worker, which owns the file and the reporting state. Progress reports come at most
 * every 200 ms, and a guard lets the final report happen once. Outgoing files are checked with
 * stat, offered with a JSON request, then sent in pieces from the worker. A lost session, or the
 * device watch set up in onStarted, reports failure.
 */
#include "Transfers.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/stat.h>

#include "Timeouts.h"

using namespace OstrelWire;

namespace {

// The least time between progress reports, for both downloads and local upgrades.
constexpr auto kReportInterval = std::chrono::milliseconds(200);
// A download that the disk does not take this far behind the device has failed.
constexpr size_t kMaxQueuedDownloadBytes = 64u << 20;

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        // The null check matters because offerFile wraps the pointer in a shared_ptr, which calls
        // its deleter even for a null pointer.
        if (file)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading; its size fits an int.
FilePtr openForReading(const std::string& path, int& size)
{
    struct stat status {
    };
    // Missing paths, directories and other non-regular files are refused, and so are files over
    // INT_MAX bytes, because the size is sent as an int. The size is read before the file is
    // opened, and fopen can still fail and give null.
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > INT_MAX)
        return nullptr;
    size = int(status.st_size);
    return FilePtr(std::fopen(path.c_str(), "rb"));
}

std::string baseName(const std::string& path)
{
    // Both slash kinds count as separators, so dir\fw.bin and dir/fw.bin both give fw.bin, and a
    // path without a separator comes back unchanged.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the file and offers it to the device (the operation with its size and name); null
// when either fails, and the handle is withdrawn then.
std::shared_ptr<std::FILE> offerFile(SessionChild& child, const char* operation,
                                     const std::string& path, int& size)
{
    // The shared_ptr lets the posted send task keep the file open until it finishes.
    std::shared_ptr<std::FILE> file(openForReading(path, size).release(), FileCloser());
    if (!file) {
        child.withdraw(OSTREL_ERR_NO_FILE);
        return nullptr;
    }
    Json::Value request;
    request["op"] = operation;
    request["size"] = size;
    request["name"] = baseName(path);
    // When start fails the file is released here, which closes it.
    return child.start(request, kReceiveTimeoutMs).ret < 0 ? nullptr : file;
}

// Sends the file in pieces; `sent` after each piece. False when the file or the connection
// failed or `stopped` says so.
bool sendFileData(Session& session, int handle, std::FILE* file,
                  const std::function<bool()>& stopped, const std::function<void(int)>& sent)
{
    std::vector<uint8_t> chunk(kChunkSize);
    int total = 0;
    for (;;) {
        if (stopped())
            return false;
        const size_t read = std::fread(chunk.data(), 1, chunk.size(), file);
        // A zero read ends the loop: the result is true only at end of file and false on a read
        // error.
        if (read == 0)
            return std::feof(file) != 0;
        if (!session.sendData(handle, chunk.data(), read))
            return false;
        // `sent` receives the running total, not the size of the piece.
        total += int(read);
        sent(total);
    }
}

} // namespace

Download::Download(int handle, std::shared_ptr<Session> session, OSTREL_PositionCallback position,
                   void* user)
    : SessionChild(handle, std::move(session))
{
    m_position.set(position, user);
}

bool Download::create(const std::string& path)
{
    m_path = path;
    m_pFile = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    return m_pFile != nullptr;
}

void Download::onData(std::vector<uint8_t>&& data)
{
    if (m_bOverrun)
        return;
    // Counted on the reader thread as data arrives, so an overrun is seen before the disk catches
    // up; the announced total stays 0 until a begin event.
    m_nArrived += data.size();
    if (m_nArrived > m_nAnnounced || queuedBytes() > kMaxQueuedDownloadBytes) {
        // The first overrun posts a single failing finish, and all later data is dropped.
        m_bOverrun = true;
        post([this] { finish(false); });
        return;
    }
    auto chunk = std::make_shared<std::vector<uint8_t>>(std::move(data));
    post([this, chunk] { write(*chunk); }, chunk->size());
}

void Download::onEvent(const Json::Value& event)
{
    const std::string name = textOf(event, "event");
    if (name == "begin") {
        const int total = intOf(event, "total");
        // A negative total counts as 0. m_nTotal is set through the worker because only the worker
        // reads it.
        m_nAnnounced = size_t(std::max(total, 0));
        post([this, total] { m_nTotal = total; });
    } else if (name == "end") {
        // Queued behind every earlier chunk, so finish runs only after all admitted data has been
        // written.
        post([this] { finish(true); });
    }
}

void Download::onSessionLost()
{
    post([this] { finish(false); });
}

void Download::onStarted()
{
    watchDevice([this] { finish(false); });
}

void Download::write(const std::vector<uint8_t>& data)
{
    // After a failed write the remaining writes are skipped; finish then sees the failure and
    // removes the file.
    if (m_bFinished || m_bWriteFailed)
        return;
    if (std::fwrite(data.data(), 1, data.size(), m_pFile) != data.size()) {
        m_bWriteFailed = true;
        return;
    }
    m_nReceived += int(data.size());
    const auto now = std::chrono::steady_clock::now();
    // m_lastReport starts at the clock's epoch, so the first write reports at once.
    if (now - m_lastReport >= kReportInterval) {
        m_lastReport = now;
        report(m_nReceived);
    }
}

void Download::finish(bool ended)
{
    // Whichever comes first of the end, an overrun, a lost session or the device watch decides the
    // outcome, and later calls return here.
    if (m_bFinished)
        return;
    m_bFinished = true;
    // The download is complete only after an end event with every announced byte written. With a
    // total of 1000 and 1000 received, it reports 1000 and then the end; with 999 received, it
    // removes the file and reports only the end.
    const bool complete = ended && !m_bWriteFailed && m_nReceived == m_nTotal;
    const bool closed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    if (complete && closed)
        report(m_nReceived);
    else
        std::remove(m_path.c_str());
    report(OSTREL_POSITION_END);
}

void Download::report(int current)
{
    m_position.invoke([&](OSTREL_PositionCallback callback, void* user) {
        callback(handle(), m_nTotal, current, user);
    });
}

void Download::close()
{
    SessionChild::close();
    // If no finish has run, the open file is closed and removed here, and m_bFinished stops a
    // later finish from closing it again.
    if (m_pFile && !m_bFinished) {
        m_bFinished = true;
        std::fclose(m_pFile);
        m_pFile = nullptr;
        std::remove(m_path.c_str());
    }
}

Upgrade::Upgrade(int handle, std::shared_ptr<Session> session, OSTREL_UpgradeCallback callback,
                 void* user)
    : SessionChild(handle, std::move(session))
{
    m_callback.set(callback, user);
}

int Upgrade::startLocal(const std::string& path)
{
    int size = 0;
    std::shared_ptr<std::FILE> file = offerFile(*this, "upgrade", path, size);
    if (!file)
        return 0;
    // The send runs on the worker, so startLocal returns 1 as soon as the device accepts the
    // offer, before any data goes out.
    post([this, file, size] {
        const bool sent = sendFileData(
            session(), handle(), file.get(), [this] { return isClosed(); },
            [this, size, last = std::chrono::steady_clock::time_point()](int done) mutable {
                const auto now = std::chrono::steady_clock::now();
                // The first piece always reports, because `last` starts at the epoch, and the last
                // piece reports whatever the interval.
                if (now - last >= kReportInterval || done == size) {
                    last = now;
                    report(OSTREL_UPGRADE_SENDING, size, done);
                }
            });
        // A send that stops because the handle was closed is not reported as a failure.
        if (!sent && !isClosed())
            report(OSTREL_UPGRADE_FAILED, size, 0);
    });
    return 1;
}

int Upgrade::startOnline(const std::string& firmware)
{
    Json::Value request;
    request["op"] = "upgrade-online";
    request["firmware"] = firmware;
    return start(request, kReceiveTimeoutMs).ret < 0 ? 0 : 1;
}

void Upgrade::onEvent(const Json::Value& event)
{
    if (textOf(event, "event") != "upgrade")
        return;
    // A missing state counts as a failure, which ends reporting.
    const int state = intOf(event, "state", OSTREL_UPGRADE_FAILED);
    const int total = intOf(event, "total");
    const int done = intOf(event, "done");
    post([this, state, total, done] { report(state, total, done); });
}

void Upgrade::onSessionLost()
{
    post([this] { report(OSTREL_UPGRADE_FAILED, 0, 0); });
}

// While the file is sent the worker is busy; after it, the device reports its progress.
void Upgrade::onStarted()
{
    watchDevice([this] { report(OSTREL_UPGRADE_FAILED, 0, 0); });
}

void Upgrade::report(int state, int total, int done)
{
    if (m_bFinal)
        return;
    // After a done or failed report, every later report is ignored, including late progress from
    // the device.
    m_bFinal = state == OSTREL_UPGRADE_DONE || state == OSTREL_UPGRADE_FAILED;
    // m_nState is atomic because state() may be read away from the worker.
    m_nState = state;
    const int login = session().handle();
    m_callback.invoke([&](OSTREL_UpgradeCallback callback, void* user) {
        callback(login, handle(), total, done, user);
    });
}

FileTransfer::FileTransfer(int handle, std::shared_ptr<Session> session,
                           OSTREL_TransferCallback callback, void* user)
    : SessionChild(handle, std::move(session))
{
    m_callback.set(callback, user);
}

int FileTransfer::send(const std::string& path)
{
    int size = 0;
    std::shared_ptr<std::FILE> file = offerFile(*this, "sendfile", path, size);
    if (!file)
        return 0;
    post([this, file] {
        // No progress callback is used here; the device's file event carries the result.
        if (!sendFileData(
                session(), handle(), file.get(), [this] { return isClosed(); }, [](int) {}) &&
            !isClosed())
            report(OSTREL_TRANSFER_BROKEN, 0);
    });
    return 1;
}

void FileTransfer::onEvent(const Json::Value& event)
{
    if (textOf(event, "event") != "file")
        return;
    // A missing result counts as broken.
    const int result = intOf(event, "result", OSTREL_TRANSFER_BROKEN);
    const int value = intOf(event, "value");
    post([this, result, value] { report(result, value); });
}

void FileTransfer::onSessionLost()
{
    post([this] { report(OSTREL_TRANSFER_BROKEN, 0); });
}

void FileTransfer::onStarted()
{
    watchDevice([this] { report(OSTREL_TRANSFER_BROKEN, 0); });
}

void FileTransfer::report(int result, int value)
{
    if (m_bReported)
        return;
    // Only the first result reaches the callback, whether it comes from the device, a lost session
    // or the watch.
    m_bReported = true;
    m_callback.invoke([&](OSTREL_TransferCallback callback, void* user) {
        callback(handle(), result, value, 0, user);
    });
}
