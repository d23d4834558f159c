#pragma once

#include <QFileDevice>
#include <QSaveFile>

// Puts a QSaveFile in its place only when everything written reached the disk. Qt's commit()
// does not see a failure of its own last flush (a full disk) and would put a cut file in
// place, so the flush is asked first; on false the file is not written and an older one stays.
inline bool commitWhole(QSaveFile& file)
{
    if (!file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Closes `file` and tells whether everything written to it reached the disk: a buffered tail
// that a full disk refuses, or a failed close, counts as much as a failed write.
inline bool closeWhole(QFileDevice& file)
{
    const bool flushed = file.flush();
    const bool clean = file.error() == QFileDevice::NoError;
    file.close();
    return flushed && clean && file.error() == QFileDevice::NoError;
}
