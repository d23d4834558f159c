/*
 * Picks the writer class from the record type and opens it on the path, reporting
 * PICTOR_ERR_PARAMETER for an empty path or unknown type and PICTOR_ERR_FILE when opening fails.
 */
#include "RecordWriter.h"

#include "AviRecordWriter.h"
#include "BlockRecordWriter.h"
#include "Pictor.h"

namespace {

// `error` is left as it was when the file opens.
template <typename Writer> std::unique_ptr<RecordWriter> openWriter(const QString& path, int& error)
{
    auto writer = std::make_unique<Writer>();
    if (!writer->open(path)) {
        error = PICTOR_ERR_FILE;
        return nullptr;
    }
    return writer;
}

} // namespace

std::unique_ptr<RecordWriter> RecordWriter::create(int type, const QString& path, int& error)
{
    if (path.isEmpty()) {
        error = PICTOR_ERR_PARAMETER;
        return nullptr;
    }
    switch (type) {
    case PICTOR_RECORD_BLOCKS:
        return openWriter<BlockRecordWriter>(path, error);
    case PICTOR_RECORD_AVI:
        return openWriter<AviRecordWriter>(path, error);
    default:
        error = PICTOR_ERR_PARAMETER;
        return nullptr;
    }
}
