/*
 * Indexes a raw stream once at open and then serves pictures from the mapped file. open maps the
 * file and runs buildIndex, which feeds the bytes to libavcodec's parser and records the offset,
 * size and key flag of each picture it reports; a file that yields no picture is a format error.
 * next copies the picture at the cursor into a frame with the stream-wide size and the fixed rate,
 * and seekToKeyBefore moves that cursor.
 */
#include "AnnexBFileSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Pictor.h"

namespace {

constexpr size_t kParseChunk = 65536;
// Raw streams carry no frame rate that the parser reports; devices mostly send 25.
constexpr int kRawFrameRate = 25;

} // namespace

std::unique_ptr<FileSource> AnnexBFileSource::open(const QString& path, int codecId, int& error)
{
    std::unique_ptr<AnnexBFileSource> source(new AnnexBFileSource);
    source->m_nCodecId = codecId;
    error = source->m_file.open(path);
    if (error != PICTOR_NOERROR)
        return nullptr;
    if (!source->buildIndex() || source->m_pictures.empty()) {
        error = PICTOR_ERR_FORMAT;
        return nullptr;
    }
    return source;
}

bool AnnexBFileSource::buildIndex()
{
    AVCodecParserContext* parser = av_parser_init(m_nCodecId);
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AVCodecID(m_nCodecId)));
    // If either allocation failed, both are released; the FFmpeg free calls accept null.
    if (!parser || !context) {
        av_parser_close(parser);
        avcodec_free_context(&context);
        return false;
    }
    size_t position = 0;
    // The loop runs once more after the data ends, passing no data so that the parser gives out
    // the picture it still holds; that pass sets flushed and ends the loop.
    for (bool flushed = false; !flushed;) {
        flushed = position >= m_file.size();
        const int chunk = flushed ? 0 : int(std::min(kParseChunk, m_file.size() - position));
        uint8_t* picture = nullptr;
        int pictureSize = 0;
        const int used = av_parser_parse2(parser, context, &picture, &pictureSize,
                                          flushed ? nullptr : m_file.data() + position, chunk,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        // A negative return is counted as zero bytes used.
        position += size_t(std::max(used, 0));
        // The parser counts offsets over every byte passed in, so frame_offset places the
        // picture in the file.
        const int64_t offset = parser->frame_offset;
        // A picture whose reported place falls outside the file is left out of the index.
        if (pictureSize > 0 && offset >= 0 &&
            size_t(offset) + size_t(pictureSize) <= m_file.size()) {
            m_pictures.push_back({size_t(offset), size_t(pictureSize), parser->key_frame == 1});
            // The last size the parser reported is given to every frame of the file.
            if (parser->width > 0 && parser->height > 0) {
                m_nWidth = parser->width;
                m_nHeight = parser->height;
            }
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return true;
}

bool AnnexBFileSource::next(EncodedFrame& frame)
{
    if (m_nCursor >= m_pictures.size())
        return false;
    const Picture& picture = m_pictures[m_nCursor];
    frame = EncodedFrame();
    frame.codecId = m_nCodecId;
    frame.key = picture.key;
    frame.frameRate = kRawFrameRate;
    frame.width = m_nWidth;
    frame.height = m_nHeight;
    // The index is the picture's position in m_pictures, the same count that seekToKeyBefore
    // takes.
    frame.index = int64_t(m_nCursor);
    frame.payload.assign(m_file.data() + picture.offset,
                         m_file.data() + picture.offset + picture.size);
    ++m_nCursor;
    return true;
}

void AnnexBFileSource::seekToKeyBefore(int64_t index)
{
    m_nCursor = lastKeyAtOrBefore(m_pictures.size(), index,
                                  [this](size_t picture) { return m_pictures[picture].key; });
}
