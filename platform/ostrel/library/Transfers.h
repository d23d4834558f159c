#pragma once

#include <chrono>
#include <cstdio>

#include "CallbackSlot.h"
#include "SessionChild.h"

// A recording downloaded into a local file. The position callback reports received bytes at
// most every 200 ms and the end with OSTREL_POSITION_END; a download that fails or is stopped
// before its end removes its unfinished file (and a failed one still reports its end, so the
// caller moves on).
class Download : public SessionChild
{
public:
    Download(int handle, std::shared_ptr<Session> session, OSTREL_PositionCallback position,
             void* user);
    bool create(const std::string& path);
    void onData(std::vector<uint8_t>&& data) override;
    void onEvent(const Json::Value& event) override;
    void onSessionLost() override;
    void close() override;

private:
    void onStarted() override;
    void write(const std::vector<uint8_t>& data);
    void finish(bool ended);
    void report(int current);

    // Reader thread: what the device announced and has sent; past the announced total, or
    // past what the disk takes in time, the download has failed and the rest is dropped.
    size_t m_nAnnounced = 0;
    size_t m_nArrived = 0;
    bool m_bOverrun = false;
    std::string m_path;
    std::FILE* m_pFile = nullptr; // worker thread only, until the handle is closed
    bool m_bFinished = false;
    bool m_bWriteFailed = false;
    int m_nTotal = 0; // worker thread only, like the rest
    int m_nReceived = 0;
    std::chrono::steady_clock::time_point m_lastReport;
    CallbackSlot<OSTREL_PositionCallback> m_position;
};

// A firmware upgrade from a local file or from the maker's server (fetched by the device).
class Upgrade : public SessionChild
{
public:
    Upgrade(int handle, std::shared_ptr<Session> session, OSTREL_UpgradeCallback callback,
            void* user);
    // 1, or 0 with the last error set.
    int startLocal(const std::string& path);
    int startOnline(const std::string& firmware);
    // The state of the report being delivered (or last delivered).
    int state() const { return m_nState; }
    void onEvent(const Json::Value& event) override;
    void onSessionLost() override;

private:
    void onStarted() override;
    void report(int state, int total, int done);

    std::atomic<int> m_nState{OSTREL_UPGRADE_SENDING};
    bool m_bFinal = false; // worker thread only
    CallbackSlot<OSTREL_UpgradeCallback> m_callback;
};

// A file sent to the device after an "OPFile" announcement; the result is reported once.
class FileTransfer : public SessionChild
{
public:
    FileTransfer(int handle, std::shared_ptr<Session> session, OSTREL_TransferCallback callback,
                 void* user);
    int send(const std::string& path); // 1, or 0 with the last error set
    void onEvent(const Json::Value& event) override;
    void onSessionLost() override;

private:
    void onStarted() override;
    void report(int result, int value);

    bool m_bReported = false; // worker thread only
    CallbackSlot<OSTREL_TransferCallback> m_callback;
};
