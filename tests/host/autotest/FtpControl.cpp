#include "FtpControl.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpServer>

bool FtpControl::open(quint16 port, int timeoutMs, const QHostAddress& server)
{
    m_socket.connectToHost(server, port);
    return m_socket.waitForConnected(timeoutMs);
}

QByteArray FtpControl::reply(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_socket.canReadLine()) {
        if (deadline.hasExpired())
            return QByteArray();
        if (!m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) &&
            !m_socket.canReadLine())
            return QByteArray();
    }
    return m_socket.readLine().trimmed();
}

QByteArray FtpControl::command(const QByteArray& line)
{
    m_socket.write(line + "\r\n");
    m_socket.flush();
    return reply();
}

bool FtpControl::logIn(const QByteArray& user, const QByteArray& password)
{
    return command("USER " + user).startsWith("331") &&
           command("PASS " + password).startsWith("230");
}

int FtpControl::passive()
{
    static const QRegularExpression numbers(
        QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)"));
    const QRegularExpressionMatch match = numbers.match(QString::fromLatin1(command("PASV")));
    if (!match.hasMatch())
        return 0;
    m_passiveAddress = QHostAddress(
        QStringLiteral("%1.%2.%3.%4")
            .arg(match.captured(1), match.captured(2), match.captured(3), match.captured(4)));
    return match.captured(5).toInt() * 256 + match.captured(6).toInt();
}

bool FtpControl::waitForClose(int timeoutMs)
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    return m_socket.waitForDisconnected(timeoutMs);
}

quint16 FtpControl::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool connectData(QTcpSocket& socket, int port, const QHostAddress& source)
{
    if (!source.isNull())
        socket.bind(source);
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(kTestWaitMs);
}
