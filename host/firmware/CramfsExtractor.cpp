/*
 * Unpacks a cramfs image into a folder tree while charging every folder, file and byte to a
 * CUnpackBudget. run finds the superblock at byte 0 or after a 512-byte pad and checks the root
 * inode, then walkFolder recurses through the entry lists, and writeFile copies each regular file
 * page by page through the CCramfsImage window and the zlib inflater. During the walk it records
 * where folder data and file data start and end, and checkLayout then checks those bounds against
 * each other and against the stated size. The first failure is kept in m_nResult, stops the walk,
 * and makes run remove everything recorded in m_written.
 */
#include "CramfsExtractor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>

#include "CramfsImage.h"
#include "UnpackTarget.h"

namespace {

// Compared with the first word of the superblock at byte 0 and, when that differs, at byte 512.
constexpr uint32_t kMagic = 0x28CD3D45;
constexpr uint32_t kFlagVersion2 = 0x1;
constexpr uint32_t kFlagShiftedRootOffset = 0x400;
// Any of these flag bits set makes the superblock bad.
constexpr uint32_t kUnsupportedFlags = 0xFFFFF800;
// The root inode is the last 12 bytes of the superblock, at 64..75.
constexpr uint64_t kSuperblockSize = 76;
constexpr uint64_t kPadSize = 512;
constexpr uint32_t kMinFileSystemSize = 4096;
constexpr uint32_t kPageSize = 4096;
constexpr size_t kInodeSize = 12;
// Start bounds begin here so the first std::min takes the first real offset, and "still kNone"
// means no file data was seen.
constexpr uint64_t kNone = UINT64_MAX;
// Real trees are far shallower; the bound keeps a hostile chain of folders off the stack.
constexpr int kMaxFolderDepth = 1024;

struct CramfsInode {
    uint32_t mode = 0;
    uint32_t size = 0;
    uint32_t nameLength = 0; // bytes, a multiple of 4
    uint32_t offset = 0;     // bytes from the start of the image file

    explicit CramfsInode(const uint8_t* raw)
    {
        mode = CramfsWord(raw) & 0xFFFF;
        size = CramfsWord(raw + 4) & 0xFFFFFF;
        const uint32_t word = CramfsWord(raw + 8);
        // The third word packs the name length and the data offset, both in 4-byte units. Example:
        // word 0x143 gives nameLength (0x143 & 0x3F) * 4 = 12 and offset (0x143 >> 6) * 4 = 20.
        nameLength = (word & 0x3F) * 4;
        offset = (word >> 6) * 4;
    }
    uint32_t type() const { return mode & S_IFMT; }
};

// Only the words at bytes 0, 4, 8 and 44 of the superblock are kept.
struct CramfsSuperblock {
    uint32_t magic = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t files = 0;
};

class CCramfsExtractor
{
public:
    explicit CCramfsExtractor(CUnpackBudget& budget) : m_budget(budget) {}
    int run(const char* imagePath, const char* rootFolder);

private:
    int readSuperblock();
    bool readSuperblockAt(uint64_t offset);
    int checkLayout() const;

    // The first trouble ends the walk; its result is the extraction's.
    void fail(int result, const char* what, const std::string& path);
    bool failed() const { return m_nResult != 0; }
    void noteFileData(const CramfsInode& inode, const std::string& path);

    void walk(const CramfsInode& inode, const std::string& path, int depth);
    void walkFolder(const CramfsInode& inode, const std::string& path, int depth);
    void writeFile(const CramfsInode& inode, const std::string& path);
    void copyBlocks(int fd, const CramfsInode& inode, const std::string& path);
    void noteLinkData(const CramfsInode& inode, const std::string& path);

    CUnpackBudget& m_budget;
    CCramfsImage m_image;
    CCramfsInflater m_inflater;
    // 0, or 512 when the superblock was found after the pad; noteFileData measures the
    // superblock's end from here.
    uint64_t m_nStart = 0;
    CramfsSuperblock m_super;
    std::array<uint8_t, kInodeSize> m_rootInode{};

    // Lowest entry-list offset and furthest entry end seen, then lowest file or link data offset
    // and furthest block end; checkLayout compares them after the walk.
    uint64_t m_nStartFolderData = kNone;
    uint64_t m_nEndFolderData = 0;
    uint64_t m_nStartFileData = kNone;
    uint64_t m_nEndFileData = 0;

    // Entry-list offsets already walked, so a list reached twice ends the walk as damaged.
    std::unordered_set<uint32_t> m_walkedFolders;
    CWrittenEntries m_written;
    int m_nResult = 0;
};

int CCramfsExtractor::run(const char* imagePath, const char* rootFolder)
{
    struct stat status;
    // The length comes from stat, so CCramfsImage can refuse any read past the end.
    if (stat(imagePath, &status) != 0)
        return kCramfsNoLength;
    const CUniqueFd image(open(imagePath, O_RDONLY | O_CLOEXEC));
    if (!image.isValid())
        return kCramfsCannotOpen;
    // The descriptor is owned by `image`, so m_image only borrows it for the length of this call.
    m_image.attach(image.get(), uint64_t(status.st_size));

    const int superblockResult = readSuperblock();
    if (superblockResult != 0)
        return superblockResult;
    const CramfsInode root(m_rootInode.data());
    // Without the shifted-root flag the root's entries must start right after the superblock: at
    // 76, or at 588 after the pad.
    const bool rootAtUsualPlace =
        root.offset == kSuperblockSize || root.offset == kPadSize + kSuperblockSize;
    if (root.type() != S_IFDIR || (!(m_super.flags & kFlagShiftedRootOffset) && !rootAtUsualPlace))
        return kCramfsBadSuperblock;

    // The caller names the root (it may exist already); only what lies below comes from the
    // image and is checked.
    bool created = false;
    if (!MakeFolder(rootFolder, &created))
        return kCramfsWriteFailed;
    if (created)
        m_written.add(rootFolder);
    // Depth 0 marks the root, which is neither charged to the budget nor created again.
    walkFolder(root, rootFolder, 0);
    // The layout is checked only after a walk that ended without failure.
    const int result = failed() ? m_nResult : checkLayout();
    // On any failure, including a layout failure, every file and folder written is removed again.
    if (result != 0)
        m_written.removeAll();
    return result;
}

int CCramfsExtractor::readSuperblock()
{
    if (m_image.length() < kSuperblockSize)
        return kCramfsTooShort;
    if (!readSuperblockAt(0))
        return kCramfsNoSuperblock;
    // The pad is tried only when byte 0 lacks the magic and the image holds at least 588 bytes;
    // m_nStart moves only when the magic is found there.
    if (m_super.magic != kMagic && m_image.length() >= kPadSize + kSuperblockSize) {
        if (!readSuperblockAt(kPadSize))
            return kCramfsNoSuperblock;
        if (m_super.magic == kMagic)
            m_nStart = kPadSize;
    }
    if (m_super.magic != kMagic || (m_super.flags & kUnsupportedFlags) ||
        m_super.size < kMinFileSystemSize)
        return kCramfsBadSuperblock;
    // Old-format images skip the file count and size checks, and checkLayout skips its size check
    // too.
    if (!(m_super.flags & kFlagVersion2)) {
        fprintf(stderr, "warning: old cramfs format\n");
        return 0;
    }
    // A version 2 image must list files and be at least as long as the size it states.
    if (m_super.files == 0 || m_image.length() < m_super.size)
        return kCramfsBadSuperblock;
    if (m_image.length() > m_super.size)
        fprintf(stderr, "warning: file extends past end of filesystem\n");
    return 0;
}

// Each read overwrites m_super and the root inode, so a read at the pad replaces the one at 0.
bool CCramfsExtractor::readSuperblockAt(uint64_t offset)
{
    const uint8_t* raw = m_image.at(offset, kSuperblockSize);
    if (!raw)
        return false;
    m_super.magic = CramfsWord(raw);
    m_super.size = CramfsWord(raw + 4);
    m_super.flags = CramfsWord(raw + 8);
    m_super.files = CramfsWord(raw + 44);
    std::memcpy(m_rootInode.data(), raw + 64, kInodeSize);
    return true;
}

int CCramfsExtractor::checkLayout() const
{
    // The folder data must end exactly where the file data begins. Example: entries ending at 200
    // with the first file data at 204 give kCramfsLayoutGap.
    if (m_nStartFileData != kNone && m_nEndFolderData != m_nStartFileData)
        return kCramfsLayoutGap;
    if ((m_super.flags & kFlagVersion2) && m_nEndFileData > m_super.size)
        return kCramfsPastSize;
    return 0;
}

void CCramfsExtractor::fail(int result, const char* what, const std::string& path)
{
    // Only the first failure is printed and kept; later calls return at once.
    if (failed())
        return;
    fprintf(stderr, "%s: %s\n", what, path.c_str());
    m_nResult = result;
}

// File and link data lie after the superblock, and their start bounds the folder data.
void CCramfsExtractor::noteFileData(const CramfsInode& inode, const std::string& path)
{
    // Example: with the pad, m_nStart is 512, so data at any offset below 588 fails.
    if (inode.offset < m_nStart + kSuperblockSize)
        return fail(kCramfsDataInSuperblock, "data inside the superblock", path);
    m_nStartFileData = std::min<uint64_t>(m_nStartFileData, inode.offset);
}

void CCramfsExtractor::walk(const CramfsInode& inode, const std::string& path, int depth)
{
    switch (inode.type()) {
    case S_IFDIR:
        walkFolder(inode, path, depth);
        break;
    case S_IFREG:
        writeFile(inode, path);
        break;
    case S_IFLNK:
        noteLinkData(inode, path);
        break;
    default: // devices, pipes and sockets are not created
        break;
    }
}

void CCramfsExtractor::walkFolder(const CramfsInode& inode, const std::string& path, int depth)
{
    uint64_t offset = inode.offset;
    int64_t remaining = inode.size;
    // An offset of 0 is allowed only for an empty folder.
    if (offset == 0 && remaining != 0)
        return fail(kCramfsDamaged, "folder without its entries", path);
    if (offset != 0 && offset < m_nStartFolderData)
        m_nStartFolderData = offset;
    if (depth > 0) {
        // Each folder below the root costs one file of the budget before it is made.
        if (!m_budget.takeFiles())
            return fail(kCramfsOverLimit, "file limit reached at", path);
        bool created = false;
        if (!MakeFolder(path, &created))
            return fail(kCramfsWriteFailed, "cannot create", path);
        if (created)
            m_written.add(path);
    }
    if (remaining == 0)
        return;
    // A damaged image can list a folder inside itself; each entry list is walked once.
    if (depth >= kMaxFolderDepth || !m_walkedFolders.insert(inode.offset).second)
        return fail(kCramfsDamaged, "folder inside itself", path);

    // Each entry is a 12-byte inode plus its name padded to 4 bytes. Example: a folder of 32 bytes
    // with names of 8 and 4 bytes uses 20, leaving 12, then 16, leaving -4, so it fails as cut
    // short.
    while (remaining > 0 && !failed()) {
        if (m_budget.expired())
            return fail(kCramfsTimeUp, "time limit reached at", path);
        const uint8_t* raw = m_image.at(offset, kInodeSize);
        if (!raw)
            return fail(kCramfsDamaged, "folder cut short", path);
        const CramfsInode child(raw);
        remaining -= int64_t(kInodeSize + child.nameLength);
        const char* name =
            reinterpret_cast<const char*>(m_image.at(offset + kInodeSize, child.nameLength));
        if (!name || child.nameLength == 0 || remaining < 0)
            return fail(kCramfsDamaged, "folder cut short", path);
        // The name may end in at most 3 padding zeros. Example: nameLength 8 holding "ab" gives 2
        // + 3 < 8 and fails.
        const size_t textLength = strnlen(name, child.nameLength);
        if (textLength + 3 < child.nameLength)
            return fail(kCramfsDamaged, "bad entry name in", path);
        const std::string childName(name, textLength);
        // A refused name ends the walk and prints the name rather than the path.
        if (!IsSafeEntryName(childName))
            return fail(kCramfsNameRefused, "refused entry name", childName);
        walk(child, path + '/' + childName, depth + 1);

        offset += kInodeSize + child.nameLength;
        if (offset <= m_nStartFolderData)
            return fail(kCramfsDamaged, "folder entries out of place in", path);
        // The folder data ends at the furthest entry end read in any folder.
        m_nEndFolderData = std::max(m_nEndFolderData, offset);
    }
}

void CCramfsExtractor::writeFile(const CramfsInode& inode, const std::string& path)
{
    // Offset and size must both be zero or both nonzero.
    if ((inode.offset == 0) != (inode.size == 0))
        return fail(kCramfsDamaged, "file without its data", path);
    if (inode.offset != 0) {
        noteFileData(inode, path);
        if (failed())
            return;
    }
    // The file and all of its bytes are taken from the budget before anything is created.
    if (!m_budget.takeFiles() || !m_budget.takeBytes(inode.size))
        return fail(kCramfsOverLimit, "output limit reached at", path);
    CUniqueFd output(CreateOutputFile(path, inode.mode));
    if (!output.isValid())
        return fail(kCramfsWriteFailed, "cannot create", path);
    // The file is recorded before its data is written, so a later failure removes a partial copy.
    m_written.add(path);
    if (inode.size != 0)
        copyBlocks(output.get(), inode, path);
    // Closing is checked so that a late write error also counts as a failure.
    if (!failed() && !output.close())
        return fail(kCramfsWriteFailed, "cannot write", path);
}

void CCramfsExtractor::copyBlocks(int fd, const CramfsInode& inode, const std::string& path)
{
    static const std::array<uint8_t, kPageSize> zeros{};
    // A table of one 4-byte end offset per page starts at the inode's offset, and the first block
    // follows the table. Example: size 10000 gives 3 blocks, the first starting 12 bytes after the
    // offset, with pages of 4096, 4096 and 1808 bytes.
    const uint32_t blockCount = (inode.size + kPageSize - 1) / kPageSize;
    uint64_t blockStart = uint64_t(inode.offset) + 4 * uint64_t(blockCount);
    uint32_t left = inode.size;
    for (uint32_t block = 0; block < blockCount; ++block) {
        if (m_budget.expired())
            return fail(kCramfsTimeUp, "time limit reached at", path);
        const uint8_t* entry = m_image.at(inode.offset + 4 * uint64_t(block), 4);
        if (!entry)
            return fail(kCramfsDamaged, "file cut short", path);
        const uint64_t blockEnd = CramfsWord(entry);
        m_nEndFileData = std::max(m_nEndFileData, blockEnd);
        const uint32_t pageBytes = std::min(left, kPageSize);
        const uint8_t* page = zeros.data();
        // A block that ends where it starts is a hole, written as a page of zeros.
        if (blockEnd != blockStart) {
            // A block longer than two pages is none that mkfs makes, and is not read.
            const uint8_t* packed = blockEnd > blockStart
                                        ? m_image.at(blockStart, size_t(blockEnd - blockStart))
                                        : nullptr;
            if (!packed)
                return fail(kCramfsDamaged, "file cut short", path);
            // The page must inflate to exactly its expected length: 4096, or what remains for the
            // last page.
            if (m_inflater.inflateBlock(packed, size_t(blockEnd - blockStart)) != int(pageBytes))
                return fail(kCramfsDamaged, "damaged page in", path);
            page = m_inflater.page();
        }
        if (!WriteAll(fd, page, pageBytes))
            return fail(kCramfsWriteFailed, "cannot write", path);
        left -= pageBytes;
        blockStart = blockEnd;
    }
}

// Links are not created, but their data lies among the file data and counts for its bounds.
void CCramfsExtractor::noteLinkData(const CramfsInode& inode, const std::string& path)
{
    // A link without data leaves no mark on the bounds. Its block table is read only to extend
    // m_nEndFileData.
    if (inode.offset == 0 || inode.size == 0)
        return;
    noteFileData(inode, path);
    const uint32_t blockCount = (inode.size + kPageSize - 1) / kPageSize;
    for (uint32_t block = 0; block < blockCount && !failed(); ++block) {
        const uint8_t* entry = m_image.at(inode.offset + 4 * uint64_t(block), 4);
        if (!entry)
            return fail(kCramfsDamaged, "link cut short", path);
        m_nEndFileData = std::max<uint64_t>(m_nEndFileData, CramfsWord(entry));
    }
}

} // namespace

int ExtractCramfsImage(const char* imagePath, const char* rootFolder, CUnpackBudget& budget)
{
    // Null paths give the same result as an image whose length cannot be read.
    if (!imagePath || !rootFolder)
        return kCramfsNoLength;
    CCramfsExtractor extractor(budget);
    return extractor.run(imagePath, rootFolder);
}

int ExtractCramfsImage(const char* imagePath, const char* rootFolder, uint64_t maxOutputBytes)
{
    // This budget bounds only the bytes.
    CUnpackBudget budget(maxOutputBytes);
    return ExtractCramfsImage(imagePath, rootFolder, budget);
}
