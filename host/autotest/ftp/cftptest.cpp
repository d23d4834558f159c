/*
 * Runs the FTP picture-upload test on top of the CFtpServer singleton. startTest gives the server
 * the account and a callback, then makes a picture folder named after the device's start stamp.
 * Each upload the server reports reaches copyPicture through onPictureSaved and is copied there
 * under a flattened name from copyNameOf. checkPicture counts the copies whose stamp lies between
 * the start stamp and the check's stamp, and its first nonzero count stops further copying.
 */
#include "cftptest.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include "CFtpServer.h"
#include "host/autotest/DateTimeStamp.h"
#include "host/autotest/OwnFolder.h"

namespace {

cftptest* s_instance = nullptr;

constexpr int kStampLength = 14;
constexpr int kStampFromEnd = 22; // a picture's stamp starts this many characters before its end

} // namespace

cftptest* cftptest::getInstance()
{
    if (!s_instance)
        s_instance = new cftptest;
    return s_instance;
}

void cftptest::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

cftptest::~cftptest()
{
    CFtpServer::destroyInstance();
}

int cftptest::startTest(const QString& user, const QString& password, const QString& address,
                        int port, const QString& pictureBase, const QString& ftpRoot,
                        const QString& deviceDateTime)
{
    // Cleared first, so uploads arriving after a restart are copied again even if an earlier check
    // stopped copying.
    m_bStopCopy = false;
    const QString startStamp = dateTimeStamp(deviceDateTime);

    CFtpServer* server = CFtpServer::getInstance();
    server->setUserInfo(user.toLocal8Bit(), password.toLocal8Bit());
    server->setPictureCallback(&cftptest::onPictureSaved, this);
    // A test whose server cannot listen would wait in vain for uploads: report it.
    if (server->startServer(address.toLocal8Bit(), port, ftpRoot.toLocal8Bit()) != 1)
        return FTPTEST_START_FAILED;

    m_strPictureBase = pictureBase;
    m_strFtpRoot = ftpRoot;
    m_bStarted = true;
    m_strStartStamp = startStamp;
    m_strPicturePath = pictureBase + QLatin1Char('/') + startStamp;
    // Reached with the server already listening and m_bStarted set, so this failure leaves the
    // test running.
    if (!OwnFolder::make(m_strPicturePath))
        return FTPTEST_NO_PICTURE_DIR;
    return FTPTEST_OK;
}

void cftptest::stopTest()
{
    CFtpServer::getInstance()->stopServer();
    m_bStarted = false;
}

void cftptest::onPictureSaved(const QByteArray& path, void* user)
{
    static_cast<cftptest*>(user)->copyPicture(QString::fromLocal8Bit(path));
}

QString cftptest::copyNameOf(const QString& storedPath)
{
    const QString file = storedPath.section(QLatin1Char('/'), -1);
    const QString folder = storedPath.section(QLatin1Char('/'), -2, -2);
    QString day = storedPath.section(QLatin1Char('/'), -3, -3);
    day.remove(QLatin1Char('-'));
    QString device = storedPath.section(QLatin1Char('/'), -4, -4);
    // Drops the last '_' part of the device folder. For .../cam_1_x/ab-cd/pic/p.jpg the device is
    // cam_1, the day is abcd and the copy is named cam_1_pic_abcdp.jpg; a folder without '_' is
    // kept whole.
    const int cut = device.lastIndexOf(QLatin1Char('_'));
    if (cut >= 0)
        device.truncate(cut);
    return device + QLatin1Char('_') + folder + QLatin1Char('_') + day + file;
}

void cftptest::copyPicture(const QString& storedPath)
{
    if (m_bStopCopy)
        return;
    qDebug().noquote() << "picture uploaded:" << storedPath;
    if (!storedPath.contains(QLatin1String("jpg")))
        return;
    const QString target = m_strPicturePath + QLatin1Char('/') + copyNameOf(storedPath);
    // QFile::copy does not overwrite, so an earlier copy under the same name is removed first and
    // the newest upload wins.
    QFile::remove(target);
    QFile::copy(storedPath, target); // a picture that cannot be copied is not counted
}

int cftptest::checkPicture(const QString& pattern, const QString& dateTime)
{
    const QString endStamp = dateTimeStamp(dateTime);
    // Stamps are compared as text and the window is open at both ends: a picture stamped exactly
    // at the start or at the check time is not counted.
    if (m_strStartStamp >= endStamp)
        return FTPTEST_WINDOW_INVALID;
    const QDir folder(m_strPicturePath);
    if (m_strPicturePath.isEmpty() || !folder.exists())
        return FTPTEST_NO_PICTURE_DIR;

    int count = 0;
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile())
            continue;
        const QString name = entry.fileName();
        // For a name of length n this takes characters n-22 through n-9, dropping the last eight.
        const QString stamp = name.right(kStampFromEnd).left(kStampLength);
        if (name.contains(QLatin1String("jpg")) && name.contains(pattern) &&
            m_strStartStamp < stamp && stamp < endStamp)
            ++count;
    }
    if (count == 0)
        return FTPTEST_NO_PICTURE;
    // Only a nonzero count freezes the folder; a check that found nothing leaves copying on for a
    // later retry.
    m_bStopCopy = true;
    return count;
}
