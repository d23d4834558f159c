/*
 * Reads cramfs images through a 16 KiB window aligned on 8 KiB and inflates single zlib blocks
 * into a page buffer. at() reads with pread only when the requested offset lies in another 8 KiB
 * block than the window holds. The inflater reuses one z_stream and resets it for each block.
 */
#include "CramfsImage.h"

#include <cerrno>
#include <unistd.h>

void CCramfsImage::attach(int fd, uint64_t length)
{
    m_nFd = fd;
    m_nLength = length;
    m_nWindowBlock = kNoBlock;
    m_nWindowFill = 0;
}

const uint8_t* CCramfsImage::at(uint64_t offset, size_t size)
{
    // The size is compared with the room left rather than with offset + size, which cannot
    // overflow.
    if (size > kMaxItem || offset > m_nLength || size > m_nLength - offset)
        return nullptr;
    const uint64_t block = offset / kMaxItem;
    if (block != m_nWindowBlock) {
        m_nWindowBlock = kNoBlock;
        m_nWindowFill = 0;
        const off_t start = off_t(block * kMaxItem);
        // The window is filled until it is full or the file ends, and an EINTR is retried. Near
        // the end of the file the fill is short.
        while (m_nWindowFill < m_window.size()) {
            const ssize_t got =
                pread(m_nFd, m_window.data() + m_nWindowFill, m_window.size() - m_nWindowFill,
                      start + off_t(m_nWindowFill));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            m_nWindowFill += size_t(got);
        }
        m_nWindowBlock = block;
    }
    const size_t inWindow = size_t(offset % kMaxItem);
    // An item of up to 8192 bytes starting in the first half always fits in the window. Example:
    // offset 8190, size 12 gives block 0 and needs 8202 of 16384 bytes; only a short fill fails
    // here.
    if (inWindow + size > m_nWindowFill)
        return nullptr;
    return m_window.data() + inWindow;
}

CCramfsInflater::CCramfsInflater()
{
    m_bReady = inflateInit(&m_stream) == Z_OK;
}

CCramfsInflater::~CCramfsInflater()
{
    if (m_bReady)
        inflateEnd(&m_stream);
}

int CCramfsInflater::inflateBlock(const uint8_t* data, size_t size)
{
    if (!m_bReady || size > m_page.size() || inflateReset(&m_stream) != Z_OK)
        return -1;
    m_stream.next_in = const_cast<Bytef*>(data);
    m_stream.avail_in = uInt(size);
    m_stream.next_out = m_page.data();
    m_stream.avail_out = uInt(m_page.size());
    // Z_FINISH demands one whole stream, so input that is cut short, or that yields more than 8192
    // bytes, gives -1.
    if (inflate(&m_stream, Z_FINISH) != Z_STREAM_END)
        return -1;
    return int(m_page.size() - m_stream.avail_out);
}
