/*
 * Shared helpers for the tests of the hand-made HTTP and web-socket server. HandMadeSentamo copies
 * the program and a plug-in into a private folder tree and starts it with its own environment. The
 * free functions talk to it over curl or a raw socket and parse replies into HttpReply. Other
 * helpers read memory and socket counts from /proc, start misbehaving client scripts and measure
 * command latency beside them, and decrypt with the openssl tool. RawWebSocket performs the
 * upgrade handshake by hand and then frames and unframes bytes over one buffer that open, next,
 * staysSilent and waitForClose all share.
 */
#include "GeneralTestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include "host/core/HttpRequest.h"
#include "tests/support/ListeningPorts.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestPaths.h"

// m_runtime is declared before m_environment, so it already exists when its path is used here. The
// program and plug-in are copied into the layout the server looks for, with the plug-in under
// app/x64.
HandMadeSentamo::HandMadeSentamo() : m_environment(privateProgramEnvironment(m_runtime.path()))
{
    // Removing DISPLAY keeps the server from reaching a graphical session of the machine running
    // the tests.
    m_environment.remove(QStringLiteral("DISPLAY"));

    QDir().mkpath(appFolder() + QStringLiteral("/x64"));
    QFile::copy(TestPaths::binDir() + QStringLiteral("/Sentamo"),
                appFolder() + QStringLiteral("/Sentamo"));
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/standin_plugin"),
                appFolder() + QStringLiteral("/x64/Lorimex_x64"));
}

bool HandMadeSentamo::writeFile(const QString& relative, const QByteArray& bytes) const
{
    // relative is resolved against the root, above app, so it reaches the folders the server
    // serves.
    const QString target = m_root.filePath(relative);
    QDir().mkpath(QFileInfo(target).path());
    QFile file(target);
    // Any existing entry is removed first, so the write makes a new file rather than writing into
    // the old one.
    file.remove();
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool HandMadeSentamo::start(quint16 httpPort)
{
    m_process.setEnvironment(m_environment);
    if (!m_process.start(appFolder() + QStringLiteral("/Sentamo"), {}, appFolder()))
        return false;
    // Each wait also ends once the process stops running, so a crashed server does not hold the
    // test until the wait gives up.
    auto accepts = [this](quint16 port) {
        return waitUntil(
            [&] { return m_process.process().state() != QProcess::Running || isListening(port); });
    };
    // The web-socket port is awaited before the HTTP port. The final state check tells a listening
    // server apart from one that exited during either wait.
    const bool running = accepts(kWebSocketPort) && accepts(httpPort) &&
                         m_process.process().state() == QProcess::Running;
    if (!running)
        qWarning("Sentamo did not start (state %d, exit %d): %s", int(m_process.process().state()),
                 m_process.process().exitCode(), m_process.allStandardError().constData());
    return running;
}

HttpReply HttpReply::parse(const QByteArray& raw)
{
    HttpReply reply;
    reply.raw = raw;
    // Without the blank line that ends the head, the reply keeps only raw and status stays 0.
    const int headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return reply;
    // The head is split on '\n' alone, and the trimmed calls remove the trailing '\r' of each
    // line.
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    reply.statusLine = lines.value(0).trimmed();
    // "HTTP/1.1 200 OK" splits on spaces into three words, and the second one gives 200. A status
    // line without a second word gives 0.
    reply.status = reply.statusLine.split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // A line whose colon comes first, or with no colon at all, is skipped. Names are
        // lower-cased for lookup, while values keep their case.
        if (colon > 0)
            reply.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                 lines.at(i).mid(colon + 1).trimmed());
    }
    reply.body = raw.mid(headEnd + 4);
    return reply;
}

QByteArray rawExchange(const QList<QByteArray>& pieces, int waitBetweenMs, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray received;
    for (int i = 0; i < pieces.size(); ++i) {
        // The silent wait happens before each piece except the first. If the server answers early,
        // what it sent is kept and the remaining pieces are still written.
        if (i > 0 && waitBetweenMs > 0 && socket.waitForReadyRead(waitBetweenMs))
            received += socket.readAll(); // answered early: the rest goes out anyway
        socket.write(pieces.at(i));
        socket.waitForBytesWritten(5000);
    }
    // Longer than the server gives a request to arrive, so an answer at its deadline is seen.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(15000))
        received += socket.readAll();
    // The final readAll catches bytes that arrived together with the close.
    return received + socket.readAll();
}

namespace {

// A memory figure of /proc/<pid>/status ("VmRSS:", "VmHWM:") in bytes; -1 when not there.
qint64 statusBytes(qint64 pid, const QByteArray& key)
{
    // The kernel gives these figures in kB, for example "VmRSS:    2048 kB" becomes 2048 * 1024 =
    // 2097152 bytes. A line that cannot be parsed gives 0, not -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

qint64 residentBytes(qint64 pid)
{
    return statusBytes(pid, "VmRSS:");
}

qint64 peakResidentBytes(qint64 pid)
{
    return statusBytes(pid, "VmHWM:");
}

HttpReply curl(const QStringList& arguments)
{
    QProcess process;
    // -i puts the response head on standard output, which is what HttpReply::parse needs. curl's
    // own 30 s limit ends before the 40 s wait below.
    process.start(QStringLiteral("curl"), QStringList{"-sS", "-i", "--max-time", "30"} + arguments);
    process.waitForFinished(40000);
    return HttpReply::parse(process.readAllStandardOutput());
}

HttpReply command(const QByteArray& json)
{
    return curl(
        {"--data-binary", QString::fromUtf8(json), "-H", "Content-Type: application/json",
         QStringLiteral("http://127.0.0.1:%1/Cmd-WebLocalCtrl").arg(HandMadeSentamo::kHttpPort)});
}

HttpReply commandOverSocket(const QByteArray& json)
{
    // Content-Length is the byte size of the JSON, and the whole request goes out as a single
    // piece.
    return HttpReply::parse(rawExchange({"POST /Cmd-WebLocalCtrl HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Content-Type: application/json\r\nContent-Length: " +
                                         QByteArray::number(json.size()) + "\r\n\r\n" + json}));
}

bool startSlowClients(ChildProcess& clients, const QStringList& arguments, int uid)
{
    // Handed over as text: another account may not be able to read the source tree.
    QFile script(TestPaths::fixture(QStringLiteral("slow_clients.py")));
    if (!script.open(QIODevice::ReadOnly))
        return false;
    QStringList command{TestPaths::python(), QStringLiteral("-c"),
                        QString::fromUtf8(script.readAll())};
    // For another account, setpriv is put in front, changes the real and effective user and group
    // and drops the extra groups, and then runs the same Python command.
    if (uid >= 0)
        command =
            QStringList{QStringLiteral("--reuid=%1").arg(uid),
                        QStringLiteral("--regid=%1").arg(uid), QStringLiteral("--clear-groups")} +
            command;
    const QString program = uid >= 0 ? QStringLiteral("setpriv") : command.takeFirst();
    // Without setpriv the first word, the Python interpreter, becomes the program. The clients
    // count as in place only once they print "ready".
    return clients.start(program, command + arguments) && !clients.waitForLine("ready").isEmpty();
}

void addRefusedClientRows()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("count");
    // Each is refused once its time is up (400), and holds its connection open.
    QTest::newRow("cut-short bodies") << "cut-body" << 250;
    // Each is refused at once (414), goes on sending and connects again once closed.
    QTest::newRow("over-long request lines") << "long-line" << 40;
}

qint64 slowestCommandBesideRefusedClients(const QString& mode, int count, int uid)
{
    // Uses command, and so curl, as the sender.
    return slowestCommandBesideRefusedClients(mode, count, command, uid);
}

qint64 slowestCommandBesideRefusedClients(const QString& mode, int count,
                                          const std::function<HttpReply(const QByteArray&)>& send,
                                          int uid)
{
    HandMadeSentamo sentamo;
    ChildProcess clients;
    if (!sentamo.start() || !startSlowClients(clients, {mode, QString::number(count)}, uid))
        return -1;
    QElapsedTimer total;
    total.start();
    qint64 slowest = 0;
    // The loop runs 3 s past the server's request deadline, so some commands overlap the moment
    // the clients' requests run out and are refused.
    while (total.elapsed() < HttpRequestReader::kDeadlineMs + 3000) {
        QElapsedTimer clock;
        clock.start();
        const HttpReply reply = send("{\"MainType\":99}");
        slowest = qMax(slowest, clock.elapsed());
        // Each MainType 99 reply must carry the web-socket port in its JSON "port" field. Any
        // other answer, or none, ends the measurement with -1.
        if (QJsonDocument::fromJson(reply.body).object().value("port").toInt() !=
            HandMadeSentamo::kWebSocketPort)
            return -1;
    }
    return slowest;
}

int openSockets(qint64 pid)
{
    // A netlink socket is no connection: Sentamo keeps one per thread for its kernel queries.
    QSet<QByteArray> netlink;
    QFile netlinkTable(QStringLiteral("/proc/%1/net/netlink").arg(pid));
    if (netlinkTable.open(QIODevice::ReadOnly))
        for (const QByteArray& line : netlinkTable.readAll().split('\n'))
            netlink.insert(line.simplified().split(' ').last());
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    int sockets = 0;
    for (const QFileInfo& entry : descriptors.entryInfoList(QDir::System)) {
        const QString target = entry.symLinkTarget();
        // A descriptor link reads like "socket:[12345]", and the text between the brackets is
        // compared with the netlink inodes.
        sockets += target.contains(QLatin1String("socket:")) &&
                   !netlink.contains(target.section('[', 1).section(']', 0, 0).toLatin1());
    }
    return sockets;
}

QByteArray decryptWithOpenssl(const QString& base64, const QByteArray& key)
{
    // The key is cut or zero-padded to exactly 16 bytes, so a 10-byte key gets 6 zero bytes. It is
    // then given to openssl as 32 hex digits, and the vector as 32 zero digits.
    QByteArray keyBytes = key.left(16);
    keyBytes.append(QByteArray(16 - keyBytes.size(), '\0'));
    QProcess openssl;
    openssl.start("openssl", {"enc", "-d", "-aes-128-cbc", "-nopad", "-K",
                              QString::fromLatin1(keyBytes.toHex()), "-iv", QString(32, '0')});
    openssl.write(QByteArray::fromBase64(base64.toLatin1()));
    openssl.closeWriteChannel();
    openssl.waitForFinished(30000);
    const QByteArray plain = openssl.readAllStandardOutput();
    // -nopad leaves the zero padding in the output, so the text ends at the first NUL byte. Output
    // without a NUL is returned whole.
    return plain.left(plain.indexOf('\0'));
}

bool RawWebSocket::open(const QByteArray& origin, quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    if (!m_socket.waitForConnected(5000))
        return false;
    QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    // An empty origin sends no Origin header at all.
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    m_socket.write(request + "\r\n");
    while (!m_buffer.contains("\r\n\r\n")) {
        if (!m_socket.waitForReadyRead(10000))
            return false;
        m_buffer += m_socket.readAll();
    }
    const int headEnd = m_buffer.indexOf("\r\n\r\n") + 4;
    const bool upgraded = m_buffer.startsWith("HTTP/1.1 101 ");
    // Only the head is removed, and any frame bytes that came with it stay in m_buffer for next.
    m_buffer.remove(0, headEnd);
    return upgraded;
}

QByteArray RawWebSocket::frame(int opcode, const QByteArray& payload, bool fin)
{
    QByteArray bytes;
    // The first byte holds FIN in its top bit and the opcode in the low four bits, so a final text
    // frame (opcode 1) gives 0x81.
    bytes.append(char((fin ? 0x80 : 0) | opcode));
    const quint64 length = quint64(payload.size());
    // The mask bit 0x80 is set in every case. A 300-byte payload uses the 126 form, giving 0xFE
    // followed by 0x01 0x2C.
    if (length <= 125) {
        bytes.append(char(0x80 | length));
    } else if (length <= 0xffff) {
        bytes.append(char(0x80 | 126));
        bytes.append(char(length >> 8)).append(char(length & 0xff));
    } else {
        bytes.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            bytes.append(char((length >> (8 * i)) & 0xff));
    }
    // A new random key is used for each frame, and every payload byte is XORed with key byte i %
    // 4.
    const quint32 maskValue = QRandomGenerator::global()->generate();
    const char mask[4] = {char(maskValue), char(maskValue >> 8), char(maskValue >> 16),
                          char(maskValue >> 24)};
    bytes.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        bytes.append(char(payload.at(i) ^ mask[i % 4]));
    return bytes;
}

void RawWebSocket::write(const QByteArray& bytes)
{
    m_socket.write(bytes);
    m_socket.waitForBytesWritten(5000);
}

RawWebSocket::Frame RawWebSocket::next(int timeoutMs)
{
    Frame frame;
    for (;;) {
        if (m_buffer.size() >= 2) {
            int offset = 2;
            // Server frames are read as unmasked, so only the low seven bits hold the length and
            // no mask key follows the header.
            quint64 length = quint8(m_buffer.at(1)) & 0x7f;
            const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
            // Each check waits for more bytes until the extended length and then the whole payload
            // are buffered. A 5-byte payload with a 2-byte header needs 7 bytes.
            if (m_buffer.size() >= offset + extra) {
                if (extra) {
                    length = 0;
                    for (int i = 0; i < extra; ++i)
                        length = (length << 8) | quint8(m_buffer.at(offset + i));
                    offset += extra;
                }
                if (quint64(m_buffer.size()) >= offset + length) {
                    frame.opcode = quint8(m_buffer.at(0)) & 0x0f;
                    frame.header = m_buffer.left(offset);
                    frame.payload = m_buffer.mid(offset, int(length));
                    m_buffer.remove(0, offset + int(length));
                    return frame;
                }
            }
        }
        // On time-out or close the default Frame is returned with opcode -1, and the partial bytes
        // stay buffered.
        if (!m_socket.waitForReadyRead(timeoutMs))
            return frame;
        m_buffer += m_socket.readAll();
    }
}

bool RawWebSocket::staysSilent(int timeoutMs)
{
    // Bytes already buffered count as something having arrived.
    if (!m_buffer.isEmpty())
        return false;
    return !m_socket.waitForReadyRead(timeoutMs);
}

bool RawWebSocket::waitForClose(int timeoutMs)
{
    while (m_socket.state() == QAbstractSocket::ConnectedState) {
        // Data that arrives before the close is buffered. A quiet connection gives false unless it
        // has meanwhile been closed.
        if (!m_socket.waitForReadyRead(timeoutMs))
            return m_socket.state() != QAbstractSocket::ConnectedState;
        m_buffer += m_socket.readAll();
    }
    return true;
}
