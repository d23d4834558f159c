// OstrelDevice: simulated devices on the loopback network for the device library.
#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>

#include "CloudServer.h"
#include "ControlServer.h"
#include "DeviceFile.h"
#include "MediaLibrary.h"
#include "SimulatedDevice.h"

namespace {

// Default ports used when an option is absent or unusable; a 0 given on the command line is passed
// on as "any free port".
constexpr quint16 kDefaultControlPort = 36198;
constexpr quint16 kDefaultCloudPort = 36199;

// Two clip keys per channel, for the main and the extra stream, with the channel index as colour;
// these are the same keys SimulatedDevice::clip asks the media library for.
QVector<ClipKey> clipsOf(const DeviceFile& file)
{
    QVector<ClipKey> clips;
    for (const DeviceSpec& device : file.devices) {
        for (int channel = 0; channel < device.channels.size(); ++channel) {
            clips.append({device.channels[channel].main, channel});
            clips.append({device.channels[channel].extra, channel});
        }
    }
    return clips;
}

// Each channel number used by some picture recording, listed once across all devices.
QVector<int> pictureColoursOf(const DeviceFile& file)
{
    QVector<int> colours;
    for (const DeviceSpec& device : file.devices) {
        for (const RecordingSpec& recording : device.recordings) {
            if (recording.isPicture() && !colours.contains(recording.channel))
                colours.append(recording.channel);
        }
    }
    return colours;
}

int fail(const QString& message)
{
    std::fprintf(stderr, "OstrelDevice: %s\n", qPrintable(message));
    return 1;
}

// An option that is absent, not a number or above 65535 quietly falls back to the default.
quint16 portOption(const QCommandLineParser& parser, const QString& name, quint16 fallback)
{
    if (!parser.isSet(name))
        return fallback;
    bool valid = false;
    const uint port = parser.value(name).toUInt(&valid);
    return valid && port <= 65535 ? quint16(port) : fallback;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated devices for the device library."));
    parser.addHelpOption();
    parser.addOptions({
        {"devices", "Device file.", "file", folder + "/OstrelDevice.json"},
        {"media-cache", "Folder of the generated clips.", "folder", folder + "/OstrelMedia"},
        {"control-port", "Control port (0: any free port).", "port"},
        {"cloud-port", "Cloud directory port (0: any free port).", "port"},
        {"ffmpeg", "The ffmpeg program.", "program"},
        {"stop-with-parent", "End when the program that started this one ends."},
    });
    parser.process(app);
    if (parser.isSet("stop-with-parent")) {
        // A test that crashes leaves no device program behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl ran, the process has been reparented to pid 1 and no
        // signal would ever come, so it exits at once.
        if (::getppid() == 1)
            return 0;
    }

    DeviceFile file;
    QString error;
    if (!loadDeviceFile(parser.value("devices"), file, error))
        return fail(error);
    const QString ffmpeg = parser.isSet("ffmpeg")
                               ? parser.value("ffmpeg")
                               : QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // ffmpeg comes from the option or from a PATH search; MediaLibrary needs it, so start-up stops
    // without it.
    if (ffmpeg.isEmpty())
        return fail(QStringLiteral("ffmpeg is missing"));
    MediaLibrary media(parser.value("media-cache"), ffmpeg);
    if (!media.prepare(clipsOf(file), pictureColoursOf(file), error))
        return fail(error);

    QVector<SimulatedDevice*> devices;
    for (const DeviceSpec& spec : file.devices) {
        // Devices are owned by app, and each must be listening before the next is made; one
        // failure ends start-up with exit code 1.
        auto* device = new SimulatedDevice(spec, media, &app);
        if (!device->listen(error))
            return fail(error);
        devices.append(device);
    }
    CloudServer cloud(devices, file.cloudAppKey);
    ControlServer control(devices, cloud);
    if (!cloud.listen(portOption(parser, "cloud-port", kDefaultCloudPort), error) ||
        !control.listen(portOption(parser, "control-port", kDefaultControlPort), error))
        return fail(error);
    // Queued, so quit runs from the event loop after the control server's signal handler has
    // returned.
    QObject::connect(&control, &ControlServer::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // The chosen ports go to stdout and READY comes last and is flushed, so a program reading the
    // pipe knows every server is already listening.
    std::printf("CLOUD %u\nCONTROL %u\n", cloud.port(), control.port());
    for (const SimulatedDevice* device : devices) {
        std::printf("DEVICE %s %s %u\n", qPrintable(device->spec().serial),
                    qPrintable(device->spec().address), device->port());
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
