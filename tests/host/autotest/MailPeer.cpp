/*
 * Drives the Python POP3 fixture through its standard input: start runs it, deliver writes each
 * mail to a file in a private outbox and sends a DELIVER line naming it, and stop closes the input
 * so the fixture ends; the destructor calls stop. alarmMail builds mails to deliver, and autoLog
 * gathers the host's log text for a test to check.
 */
#include "MailPeer.h"

#include <QDir>
#include <QFile>

#include "tests/support/TestPaths.h"

MailPeer::~MailPeer()
{
    stop();
}

bool MailPeer::start(const QString& user, const QString& password, int port)
{
    return m_peer.start(TestPaths::fixture(QStringLiteral("mail/pop3_peer.py")),
                        {QStringLiteral("--user"), user, QStringLiteral("--password"), password,
                         QStringLiteral("--port"), QString::number(port)});
}

int MailPeer::deliver(const QByteArray& mail)
{
    // The counter rises before use, so the first mail is mail1.eml and a failed write never reuses
    // a name.
    const QString path = m_outbox.filePath(QStringLiteral("mail%1.eml").arg(++m_nSent));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(mail) != mail.size())
        return -1;
    file.close();
    m_peer.process().write("DELIVER " + QFile::encodeName(path) + "\n");
    const QString count = m_peer.waitForLine(QStringLiteral("DELIVERED "));
    // The text after the "DELIVERED " line is read as the count: none gives -1, and a text that is
    // not a number reads as 0.
    return count.isEmpty() ? -1 : count.toInt();
}

void MailPeer::stop()
{
    // Closing its input lets the peer stop Dovecot and remove its folder.
    if (m_peer.process().state() == QProcess::Running) {
        m_peer.process().closeWriteChannel();
        m_peer.waitForExit();
    }
}

QByteArray alarmMail(const QString& event, const QString& time, const QString& address,
                     const QString& attachmentName, const QByteArray& attachment)
{
    const QByteArray text = QStringLiteral("Alarm Event: %1\r\nAlarm Time: %2\r\nDevice: %3\r\n")
                                .arg(event, time, address)
                                .toUtf8();
    // The boundary is fixed, and toBase64 gives each part as one line without breaks.
    QByteArray mail = "From: camera@device.test\r\n"
                      "To: alarms@host.test\r\n"
                      "Subject: Alarm\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b0undary\"\r\n"
                      "\r\n"
                      "--b0undary\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "\r\n" +
                      text.toBase64() + "\r\n";
    if (!attachmentName.isEmpty())
        mail += "--b0undary\r\n"
                "Content-Type: image/jpeg; name=\"" +
                attachmentName.toUtf8() +
                "\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"" +
                attachmentName.toUtf8() + "\"\r\n\r\n" + attachment.toBase64() + "\r\n";
    // The closing delimiter ends the multipart body whether or not an attachment was added.
    return mail + "--b0undary--\r\n";
}

QByteArray autoLog(const QString& logRoot)
{
    QByteArray text;
    const QDir folder(logRoot + QStringLiteral("/Auto"));
    // Files are read in name order and concatenated; a missing folder gives an empty text and an
    // unreadable file is skipped.
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}
