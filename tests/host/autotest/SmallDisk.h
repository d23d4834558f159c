#pragma once

#include <QString>

// A small file system of the test's own (tmpfs) that a test can fill, to see what a full
// disk does. It lives in a mount namespace of this process: enterPrivateMounts must run first
// thing in main, before any thread starts. As root the namespace is made directly; otherwise
// in a user namespace of its own that keeps the user's ids and rights, so the test meets the
// file permissions that user meets.
bool enterPrivateMounts();

class SmallDisk
{
public:
    SmallDisk() = default;
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Mounts a file system of `bytes` on `folder` (made when missing).
    bool mount(const QString& folder, qint64 bytes);
    // Takes every free byte with a filler file but `leaveBytes`: from then on no write finds
    // more room than that. Called again, it takes what was freed meanwhile.
    bool fill(qint64 leaveBytes = 0);
    QString folder() const { return m_strFolder; }

private:
    QString m_strFolder;
};
