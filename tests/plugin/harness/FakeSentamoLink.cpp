/*
 * Plays the host's side of the local-socket link for tests. The constructor listens under a name
 * unique to the process and instance; startPlugin writes optional device-library settings to a
 * file only the owner may read and write, launches the plug-in from the scratch x64 folder with
 * session id, server name, work folder, window handle and that file's path, then waits for it to
 * connect. send frames payloads with encodePipeFrame, while nextMessage feeds raw reads through
 * the PipeFrameReader into a queue and hands messages out one at a time.
 */
#include "FakeSentamoLink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include "tests/support/ScratchBin.h"

namespace {

// Local server names are files shared by every test running on the machine.
QString uniqueServerName()
{
    // The process id keeps names apart between test processes, and the counter between links in
    // one process.
    static int counter = 0;
    return QStringLiteral("PluginServer_test_%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

} // namespace

FakeSentamoLink::FakeSentamoLink(const ScratchBin& bin) : m_bin(bin)
{
    const QString name = uniqueServerName();
    // Clears a leftover entry of the same name so that listen can bind it.
    QLocalServer::removeServer(name);
    m_server.listen(name);
}

FakeSentamoLink::~FakeSentamoLink()
{
    m_plugin.kill();
}

QString FakeSentamoLink::programPath() const
{
    return m_bin.filePath(QStringLiteral("x64/Lorimex_x64"));
}

QString FakeSentamoLink::workFolder() const
{
    return m_bin.filePath(QStringLiteral("x64"));
}

bool FakeSentamoLink::startPlugin(int sessionId, const QString& wndHandle, const QString& sdkInfo)
{
    QString sdkInfoFile;
    if (!sdkInfo.isEmpty()) {
        sdkInfoFile = sdkInfoFileOf(sessionId);
        if (!m_bin.writeFile(sdkInfoFile, sdkInfo.toUtf8()))
            return false;
        // The relative name was needed for writing; the command line gets the absolute path, or an
        // empty argument when no settings were given.
        sdkInfoFile = m_bin.filePath(sdkInfoFile);
        QFile::setPermissions(sdkInfoFile, QFile::ReadOwner | QFile::WriteOwner);
    }
    return startPluginWith(
               {QString::number(sessionId), serverName(), workFolder(), wndHandle, sdkInfoFile}) &&
           waitForConnection();
}

QString FakeSentamoLink::sdkInfoFileOf(int sessionId)
{
    return QStringLiteral("SdkInfo_%1").arg(sessionId);
}

bool FakeSentamoLink::startPluginWith(const QStringList& arguments)
{
    return m_plugin.start(programPath(), arguments, workFolder());
}

bool FakeSentamoLink::waitForConnection(int timeoutMs)
{
    if (!m_server.waitForNewConnection(timeoutMs))
        return false;
    m_pSocket.reset(m_server.nextPendingConnection());
    if (!m_pSocket)
        return false;
    // The unique_ptr owns the socket, so the server must no longer delete it as its parent.
    m_pSocket->setParent(nullptr);
    return true;
}

void FakeSentamoLink::send(const QByteArray& payload)
{
    sendRaw(encodePipeFrame(payload));
}

void FakeSentamoLink::sendRaw(const QByteArray& bytes)
{
    m_pSocket->write(bytes);
    m_pSocket->flush();
}

QByteArray FakeSentamoLink::nextMessage(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // One read can yield several messages; the extras stay queued for later calls, and the loop
    // ends on the deadline, a reader error or a closed link.
    while (m_received.isEmpty() && m_pSocket) {
        if (m_pSocket->bytesAvailable() == 0 &&
            !m_pSocket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (m_reader.feed(m_pSocket->readAll(), m_received) != PipeFrameReader::Status::Ok)
            break;
        if (deadline.hasExpired())
            break;
    }
    return m_received.isEmpty() ? QByteArray() : m_received.takeFirst();
}

void FakeSentamoLink::closeLink()
{
    if (m_pSocket)
        m_pSocket->close();
    m_pSocket.reset();
}
