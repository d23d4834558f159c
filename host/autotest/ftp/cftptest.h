#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The FTP picture-upload test: runs the built-in FTP server with the test's account, copies
// every picture a device uploads into a picture folder of the test under a name that keeps the
// device and folder it came from, and counts the pictures of one device inside a time window.
// Lives and is called on the browser web-socket server's thread, where the FTP server also
// delivers its picture callback; the FTP test's requests stop its server off that thread.
class cftptest : public QObject
{
    Q_OBJECT
public:
    enum Result {
        FTPTEST_OK = 100,
        FTPTEST_START_FAILED = 402001,   // the FTP server could not listen
        FTPTEST_NO_PICTURE = 402004,     // no picture of the device inside the window
        FTPTEST_WINDOW_INVALID = 402007, // the check's date-time is not after the start
        FTPTEST_NO_PICTURE_DIR = 402008, // the picture folder cannot be made or is missing
    };

    static cftptest* getInstance();
    // Deletes the tester and with it the FTP server and all its sessions.
    static void destroyInstance();

    int startTest(const QString& user, const QString& password, const QString& address, int port,
                  const QString& pictureBase, const QString& ftpRoot,
                  const QString& deviceDateTime);
    // The number of pictures (1 or more), or 402004, 402007, 402008.
    int checkPicture(const QString& pattern, const QString& dateTime);
    void stopTest();

    bool isStarted() const { return m_bStarted; }
    QString getPicturePath() const { return m_strPicturePath; }
    QString getFtpRoot() const { return m_strFtpRoot; }
    void setStopCopy(bool stop) { m_bStopCopy = stop; }
    // The browser session that started the test; -1 for none.
    void setSessionId(int nSessionID) { m_nSessionId = nSessionID; }
    int getSessionId() const { return m_nSessionId; }

    // The FTP server's picture callback; `user` is the tester.
    static void onPictureSaved(const QByteArray& path, void* user);

    // The copy's name for an upload stored as .../<device>_<address>/<day>/<folder>/<file>:
    // <device>_<folder>_<day without "-"><file>.
    static QString copyNameOf(const QString& storedPath);

private:
    cftptest() = default;
    ~cftptest() override;

    void copyPicture(const QString& storedPath);

    bool m_bStarted = false;
    bool m_bStopCopy = false;
    QString m_strPictureBase;
    QString m_strFtpRoot;
    QString m_strPicturePath;
    QString m_strStartStamp;
    int m_nSessionId = -1;
};
