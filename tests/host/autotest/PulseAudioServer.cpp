/*
 * Runs a pulseaudio daemon from a script written into a private runtime folder, waits until pactl
 * can reach its Unix socket, then sets PULSE_SERVER for this process.
 */
#include "PulseAudioServer.h"

#include <QFile>
#include <QProcess>

QString PulseAudioServer::serverAddress() const
{
    return QStringLiteral("unix:") + m_runtime.filePath(QStringLiteral("native"));
}

bool PulseAudioServer::start()
{
    QFile script(m_runtime.filePath(QStringLiteral("default.pa")));
    if (!m_runtime.isValid() || !script.open(QIODevice::WriteOnly))
        return false;
    // The native protocol listens without authentication on a socket inside the runtime folder;
    // the sine plays into the null sink, whose monitor becomes the default source.
    script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 "
                                "socket=%1\n"
                                "load-module module-null-sink sink_name=tone\n"
                                "load-module module-sine sink=tone frequency=%2\n"
                                "set-default-source tone.monitor\n")
                     .arg(m_runtime.filePath(QStringLiteral("native")))
                     .arg(kToneHz)
                     .toUtf8());
    script.close();

    // Everything the daemon keeps stays in the test's own folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
        environment.insert(QLatin1String(name), m_runtime.path());
    m_daemon.setEnvironment(environment);
    // -n skips the default script so only this one loads, --daemonize=no keeps the daemon as the
    // child process, and an idle time of -1 keeps it running while no client is connected.
    if (!m_daemon.start(QStringLiteral("pulseaudio"),
                        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--log-target=stderr", "-F", script.fileName()}))
        return false;
    // The server counts as ready once pactl info against its socket exits with status 0;
    // PULSE_SERVER is set only then.
    const bool ready = waitUntil([this] {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("--server"), serverAddress(), QStringLiteral("info")});
        return pactl.waitForFinished(kTestWaitMs) && pactl.exitStatus() == QProcess::NormalExit &&
               pactl.exitCode() == 0;
    });
    if (ready)
        qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());
    return ready;
}
