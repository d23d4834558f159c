#pragma once

#include <utility>

#include <QByteArray>
#include <QString>

// A file an FTP session stores, written with the system's own calls so that the cause of a
// failed write or close is known: a full disk is answered otherwise than any other fault. An
// upload that did not reach the disk whole is removed (`discard`), never left cut short.
class StoreFile
{
public:
    explicit StoreFile(QString path) : m_strPath(std::move(path)) {}
    ~StoreFile() { close(); }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    // Opens the file for appending, created when missing.
    bool open();
    bool write(const char* data, qint64 size);
    // False when the file was not open or the system reports that its data did not reach it.
    bool close();
    // Closes and removes the file.
    void discard();

    // The reply to a store whose file failed: 452 for a full disk or an exhausted quota, 451
    // for any other fault of writing, `otherwise` when nothing was written yet.
    QByteArray failureReply(const QByteArray& otherwise) const;

private:
    bool fail();

    const QString m_strPath;
    int m_fd = -1;
    int m_nError = 0; // errno of the first failure
    bool m_bWriteFailed = false;
};
