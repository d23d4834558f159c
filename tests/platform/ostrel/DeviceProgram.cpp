/*
 * Runs the OstrelDevice program from a scratch bin through ChildProcess and talks to it over a
 * line-based loopback control connection. start() reads the ports the program prints on standard
 * output. control() sends one command and reads one answer line, and status() parses that answer
 * as JSON for the named device. kill() drops the control socket before ending the process, and the
 * destructor calls it.
 */
#include "DeviceProgram.h"

#include <QDir>
#include <QTcpSocket>

#include "platform/ostrel/wire/OstrelWire.h"
#include "tests/support/TestPaths.h"

namespace {
constexpr int kStartTimeoutMs = 120000; // the first run makes the clips
constexpr int kControlTimeoutMs = 5000;
} // namespace

DeviceProgram::~DeviceProgram()
{
    kill();
}

bool DeviceProgram::start(const QString& deviceFile)
{
    const QString cache = QDir(TestPaths::binDir()).filePath(QStringLiteral("../ostrel-media"));
    if (!m_bin.isValid() ||
        !m_process.start(m_bin.filePath(QStringLiteral("OstrelDevice")),
                         {"--devices", TestPaths::fixture(QStringLiteral("devices/") + deviceFile),
                          "--media-cache", cache, "--control-port", "0", "--cloud-port", "0",
                          "--stop-with-parent"},
                         m_bin.path()))
        return false;
    // Port 0 was asked for, so the program prints the ports it bound to, CLOUD first, then
    // CONTROL. Only the first wait has the long start time-out; the second uses waitForLine's own
    // default.
    m_nCloudPort = m_process.waitForLine(QStringLiteral("CLOUD "), kStartTimeoutMs).toInt();
    m_nControlPort = m_process.waitForLine(QStringLiteral("CONTROL ")).toInt();
    // Reads lines until READY or an empty line. Each four-word DEVICE line maps its second word,
    // the serial, to its fourth word as the port.
    for (;;) {
        const QString line = m_process.waitForLine(QString());
        if (line.isEmpty() || line == QLatin1String("READY"))
            break;
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() == 4 && words[0] == QLatin1String("DEVICE"))
            m_ports.insert(words[1], words[3].toInt());
    }
    // Startup succeeds only with both ports nonzero and at least one device port read; otherwise
    // the program's standard error is logged.
    if (m_nCloudPort > 0 && m_nControlPort > 0 && !m_ports.isEmpty())
        return true;
    qWarning("OstrelDevice did not come up: %s", m_process.allStandardError().constData());
    return false;
}

void DeviceProgram::kill()
{
    m_pControl.reset();
    m_process.kill();
}

QByteArray DeviceProgram::cloudSetting() const
{
    return "127.0.0.1:" + QByteArray::number(m_nCloudPort);
}

QString DeviceProgram::control(const QString& command)
{
    // A new socket is made only when none exists or the last one is no longer connected, so a
    // dropped control connection is replaced on the next command.
    if (!m_pControl || m_pControl->state() != QAbstractSocket::ConnectedState) {
        m_pControl = std::make_unique<QTcpSocket>();
        m_pControl->connectToHost(QStringLiteral("127.0.0.1"), quint16(m_nControlPort));
        if (!m_pControl->waitForConnected(kControlTimeoutMs))
            return QString();
    }
    QTcpSocket& socket = *m_pControl;
    socket.write((command + QLatin1Char('\n')).toUtf8());
    // Waits for a whole answer line. If any single wait gets no data within kControlTimeoutMs, the
    // command counts as unanswered and gives a null string.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kControlTimeoutMs))
            return QString();
    }
    const QString answer = QString::fromUtf8(socket.readLine()).trimmed();
    // A bare OK gives an empty but non-null string, which callers tell apart from the null string
    // of ERR or no answer; "OK 1" gives "1".
    if (answer == QLatin1String("OK"))
        return QStringLiteral("");
    return answer.startsWith(QLatin1String("OK ")) ? answer.mid(3) : QString();
}

Json::Value DeviceProgram::status(const QString& serial)
{
    Json::Value value;
    OstrelWire::parse(control(QStringLiteral("status ") + serial).toStdString(), value);
    return value;
}
