/*
 * Indexes a file of device media blocks once at open and then serves frames from the mapped file.
 * buildIndex walks the blocks, keeping an entry for each usable one with its frame described by a
 * BlockSequence, plus a list of which entries are pictures; a file with no picture is a format
 * error. next walks all entries, audio included, while pictureCount and seekToKeyBefore count
 * pictures only.
 */
#include "BlockFileSource.h"

#include "BlockSequence.h"
#include "Pictor.h"
#include "platform/mediaformat/StreamBuffer.h"

using namespace DeviceMedia;

bool BlockFileSource::recognises(const uchar* data, qint64 size)
{
    BlockInfo info;
    return parseHeader(data, size_t(size), info) == ParseResult::Ok;
}

std::unique_ptr<FileSource> BlockFileSource::open(const QString& path, int& error)
{
    std::unique_ptr<BlockFileSource> source(new BlockFileSource);
    error = source->m_file.open(path);
    if (error != PICTOR_NOERROR)
        return nullptr;
    source->buildIndex();
    if (source->m_pictures.empty()) {
        error = PICTOR_ERR_FORMAT;
        return nullptr;
    }
    return source;
}

void BlockFileSource::buildIndex()
{
    BlockSequence sequence;
    size_t offset = 0;
    bool gap = false;
    while (offset < m_file.size()) {
        BlockInfo info;
        size_t skip = 0;
        const ScanResult result =
            scanBlock(m_file.data() + offset, m_file.size() - offset, m_file.size(), info, skip);
        // The remaining bytes hold no whole block, so the index ends there.
        if (result == ScanResult::NeedMore)
            break; // a cut tail
        if (result == ScanResult::Skip) {
            offset += skip;
            gap = true;
            continue;
        }
        Entry entry{offset, info.headerSize, info.payloadSize, EncodedFrame()};
        const uchar* payload = m_file.data() + offset + info.headerSize;
        // Annex B is checked before describe, so a rejected picture leaves the sequence's key
        // state as it was.
        const bool usable =
            (info.kind == BlockKind::Audio || BlockSequence::isAnnexB(payload, info.payloadSize)) &&
            sequence.describe(info, entry.frame);
        // Skipped or unusable bytes set gap, which marks the next usable frame as afterGap and is
        // then cleared.
        if (!usable) {
            gap = true;
        } else {
            entry.frame.afterGap = gap;
            gap = false;
            if (entry.frame.isVideo())
                m_pictures.push_back(m_entries.size());
            m_entries.push_back(std::move(entry));
        }
        offset += info.blockSize();
    }
}

bool BlockFileSource::next(EncodedFrame& frame)
{
    if (m_nCursor >= m_entries.size())
        return false;
    const Entry& entry = m_entries[m_nCursor++];
    const uchar* payload = m_file.data() + entry.offset + entry.headerSize;
    frame = entry.frame;
    frame.payload.assign(payload, payload + entry.payloadSize);
    return true;
}

void BlockFileSource::seekToKeyBefore(int64_t index)
{
    if (m_pictures.empty())
        return;
    const size_t picture = lastKeyAtOrBefore(m_pictures.size(), index, [this](size_t picture) {
        return m_entries[m_pictures[picture]].frame.key;
    });
    // The chosen picture number is turned back into its entry, so next() resumes there and returns
    // the audio after it too.
    m_nCursor = m_pictures[picture];
}
