#pragma once

#include <memory>

#include <QString>

#include "EncodedFrame.h"

// Writes what a port decodes into a file, from the first key picture on.
class RecordWriter
{
public:
    virtual ~RecordWriter() = default;
    // False once the file cannot be written any more; the file then keeps only what plays,
    // or goes when nothing does.
    virtual bool write(const EncodedFrame& frame) = 0;
    // Completes the file; false when anything could not be written (as for write).
    virtual bool finish() = 0;

    // PICTOR_RECORD_BLOCKS or PICTOR_RECORD_AVI; null (and `error` set) when the type is
    // unknown or the file cannot be created.
    static std::unique_ptr<RecordWriter> create(int type, const QString& path, int& error);
};
