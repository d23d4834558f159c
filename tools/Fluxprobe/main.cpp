// Fluxprobe: examines a device's live stream against the encoding an INI file expects.
//
//   Fluxprobe <ini>
//
// Reads DevInfo (device address, log-in, stream, record time) and Encode (which properties to
// check and their expected values), receives the stream for the record time, writes
// Result/ErrorInfo and ends with status 0 when everything matched, otherwise with the reason
// (StreamExamination.h). It always ends within the record time plus 5 seconds.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "DeviceStreamProbe.h"
#include "ProbeSettings.h"

namespace {

constexpr int kMaxRecordSeconds = 60;
constexpr int kSpareMs = 4000; // log-in and clean-up, inside the host's 5 s margin

std::mutex s_resultMutex;
bool s_bResultWritten = false;
int s_nStatus = PROBE_OK;

// Writes the verdict once; the watchdog and the examination may both arrive here.
int finish(const QString& iniPath, const ProbeVerdict& verdict)
{
    std::lock_guard<std::mutex> lock(s_resultMutex);
    if (!s_bResultWritten) {
        s_bResultWritten = true;
        s_nStatus = verdict.status;
        writeProbeResult(iniPath, verdict.text);
        std::printf("Fluxprobe: %s\n", verdict.text.toUtf8().constData());
        std::fflush(stdout);
    }
    return s_nStatus;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: Fluxprobe <ini>\n");
        return PROBE_BAD_SETTINGS;
    }
    const QString iniPath = QString::fromLocal8Bit(argv[1]);
    ProbeSettings settings;
    if (!settings.read(iniPath))
        return finish(iniPath, ProbeVerdict{PROBE_BAD_SETTINGS, QStringLiteral("DevInfo missing")});
    settings.recordTime = qBound(1, settings.recordTime, kMaxRecordSeconds);

    const int budgetMs = settings.recordTime * 1000 + kSpareMs;
    std::thread watchdog([iniPath, budgetMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(budgetMs));
        std::_Exit(finish(iniPath, ProbeVerdict{PROBE_TIMED_OUT,
                                                QStringLiteral("Device did not answer in time")}));
    });
    watchdog.detach();

    std::printf("Fluxprobe: %s:%d channel %d stream %d for %d s\n",
                settings.devIp.toUtf8().constData(), settings.port, settings.channel,
                settings.stream, settings.recordTime);
    std::fflush(stdout);
    const QString library =
        QCoreApplication::applicationDirPath() + QStringLiteral("/x64/libostrel.so");
    const ProbeVerdict verdict =
        DeviceStreamProbe().run(settings, library, QDeadlineTimer(budgetMs - 1000));
    return finish(iniPath, verdict);
}
