/*
 * Writes a one-sheet binary workbook from the cells, column widths and row heights held in
 * CSheetBook. workbookStream builds the record stream in two parts. The globals part holds fonts,
 * formats, the sheet entry and a table of each distinct cell text. The sheet part holds column,
 * dimension, row and text-cell records whose cells point into that table. save checks the cell
 * range, wraps the stream with compoundFile and writes the file, setting m_strError on each
 * failure.
 */
#include "XlsBook.h"

#include <QFile>
#include <QMap>
#include <QVector>
#include <QtEndian>

#include "common/SaveWhole.h"
#include "common/WriteTarget.h"

namespace {

// BIFF8 record types.
enum : quint16 {
    kEof = 0x000A,
    kWindow1 = 0x003D,
    kCodePage = 0x0042,
    kFont = 0x0031,
    kColInfo = 0x007D,
    kBoundSheet = 0x0085,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kContinue = 0x003C,
    kDimensions = 0x0200,
    kRow = 0x0208,
    kWindow2 = 0x023E,
    kStyle = 0x0293,
    kBof = 0x0809,
};

// The largest body one record gets here; sharedStrings starts a CONTINUE record rather than pass
// it.
constexpr int kMaxRecordData = 8224;
constexpr quint16 kCellXf = 15; // the first cell format follows the 15 style formats
constexpr int kRowsPerBlock = 32;
// Zero-based limits; save refuses any cell with a row above 65535 or a column above 255.
constexpr int kMaxRow = 65535;
constexpr int kMaxCol = 255;

// Appends little-endian integers and UTF-16 code units to one byte array; each call returns the
// builder, so calls chain.
class Bytes
{
public:
    Bytes& u8(quint8 value)
    {
        m_data.append(char(value));
        return *this;
    }
    Bytes& u16(quint16 value)
    {
        char raw[2];
        qToLittleEndian(value, raw);
        m_data.append(raw, 2);
        return *this;
    }
    Bytes& u32(quint32 value)
    {
        char raw[4];
        qToLittleEndian(value, raw);
        m_data.append(raw, 4);
        return *this;
    }
    Bytes& utf16(const QString& text)
    {
        for (const QChar c : text)
            u16(c.unicode());
        return *this;
    }
    Bytes& raw(const QByteArray& bytes)
    {
        m_data.append(bytes);
        return *this;
    }
    int size() const { return m_data.size(); }
    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

// Frames a body with its 16-bit type and 16-bit length, so a body's size must fit in 16 bits.
void record(Bytes& stream, quint16 type, const Bytes& body)
{
    stream.u16(type).u16(quint16(body.size())).raw(body.data());
}

Bytes bof(quint16 kind)
{
    return Bytes().u16(0x0600).u16(kind).u16(0x0DBB).u16(0x07CC).u32(0).u32(0x06);
}

// A short text with a one-byte length and 16-bit characters.
Bytes shortText(const QString& text)
{
    // The length byte counts characters, not bytes, so a five-character name takes 1 + 1 + 10
    // bytes.
    return Bytes().u8(quint8(text.size())).u8(0x01).utf16(text);
}

Bytes font()
{
    return Bytes().u16(200).u16(0).u16(0x7FFF).u16(400).u16(0).u8(0).u8(0).u8(0).u8(0).raw(
        shortText(QStringLiteral("Arial")).data());
}

Bytes xf(bool bStyle)
{
    return Bytes()
        .u16(0)                        // font
        .u16(0)                        // number format: General
        .u16(bStyle ? 0xFFF5 : 0x0001) // locked; style formats have no parent
        .u8(0x20)                      // bottom aligned
        .u8(0)                         // rotation
        .u8(0)                         // indent
        .u8(bStyle ? 0xF4 : 0x00)      // attributes a style leaves to its cells
        .u32(0)                        // borders
        .u32(0)                        // border colours
        .u16(0x20C0);                  // pattern colours
}

// The shared-string table, split into CONTINUE records where it outgrows one record; a
// string's characters may go on in the next record after a repeated option byte.
void sharedStrings(Bytes& stream, const QVector<QString>& strings, int total)
{
    QVector<Bytes> records(1);
    records[0].u32(quint32(total)).u32(quint32(strings.size()));
    // Bytes still free in the record being filled.
    auto room = [&] { return kMaxRecordData - records.last().size(); };
    for (const QString& text : strings) {
        // A string's length and option byte take 3 bytes and its first character 2 more, so with
        // fewer than 5 bytes free the string starts in a new record.
        if (room() < 5)
            records.append(Bytes());
        records.last().u16(quint16(text.size())).u8(0x01);
        int done = 0;
        while (done < text.size()) {
            // Only whole 2-byte characters are split across records. With 7 bytes free after the
            // header, a 10-character string puts 3 characters here, leaving 1 byte. The other 7 go
            // into a CONTINUE record after its repeated option byte.
            if (room() < 2) {
                records.append(Bytes());
                records.last().u8(0x01);
            }
            const int count = qMin(text.size() - done, room() / 2);
            records.last().utf16(text.mid(done, count));
            done += count;
        }
    }
    // The first record is the SST, and each later one its CONTINUE, in order.
    for (int i = 0; i < records.size(); ++i)
        record(stream, i == 0 ? kSst : kContinue, records[i]);
}

// Compound file: 512-byte sectors holding the stream, one directory sector, then the
// allocation table; the stream is padded so that it never needs the small-stream area.
QByteArray compoundFile(QByteArray stream)
{
    constexpr int kSector = 512;
    constexpr quint32 kEndOfChain = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kFree = 0xFFFFFFFF;
    // A stream shorter than 4096 bytes is padded up to it, the same cutoff the header carries.
    if (stream.size() < 4096)
        stream.append(QByteArray(4096 - stream.size(), '\0'));
    const quint32 streamSize = quint32(stream.size());
    // The size written in the directory is taken before this sector padding but after the 4096
    // padding.
    stream.append(QByteArray((kSector - stream.size() % kSector) % kSector, '\0'));
    const int dataSectors = stream.size() / kSector;
    int fatSectors = 1;
    // Each allocation sector lists 128 sectors, and it must cover the data, the directory and
    // itself. With 200 data sectors, 1 gives 128 < 202 and 2 gives 256 >= 203, so 2.
    while (fatSectors * (kSector / 4) < dataSectors + 1 + fatSectors)
        ++fatSectors;
    // The header has room for 109 allocation-sector numbers; a larger stream yields an empty
    // result, which save reports as too large.
    if (fatSectors > 109)
        return {};
    // Data sectors come first, then the one directory sector, then the allocation sectors.
    const int directorySector = dataSectors;
    const int firstFatSector = dataSectors + 1;

    Bytes header;
    header.raw(QByteArray::fromHex("D0CF11E0A1B11AE1")).raw(QByteArray(16, '\0'));
    header.u16(0x003E).u16(0x0003).u16(0xFFFE).u16(9).u16(6).raw(QByteArray(6, '\0'));
    header.u32(0).u32(quint32(fatSectors)).u32(quint32(directorySector)).u32(0).u32(4096);
    header.u32(kEndOfChain).u32(0).u32(kEndOfChain).u32(0);
    for (int i = 0; i < 109; ++i)
        header.u32(i < fatSectors ? quint32(firstFatSector + i) : kFree);

    auto entry = [](const QString& name, quint8 type, quint32 child, quint32 start, quint32 size) {
        Bytes e;
        QByteArray nameBytes = Bytes().utf16(name).data();
        // The name length counts bytes including a two-byte terminator: "Workbook" gives 16 + 2 =
        // 18.
        const quint16 nameLength = name.isEmpty() ? 0 : quint16(nameBytes.size() + 2);
        nameBytes.append(QByteArray(64 - nameBytes.size(), '\0'));
        e.raw(nameBytes).u16(nameLength).u8(type).u8(type ? 1 : 0);
        e.u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(child).raw(QByteArray(16 + 4 + 16, '\0'));
        e.u32(start).u32(size).u32(0);
        return e;
    };
    Bytes directory;
    // The root's child 1 is the Workbook entry. The two empty entries bring the directory to 4 ×
    // 128 bytes, one sector.
    directory.raw(entry(QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0).data());
    directory.raw(entry(QStringLiteral("Workbook"), 2, 0xFFFFFFFF, 0, streamSize).data());
    directory.raw(entry(QString(), 0, 0xFFFFFFFF, 0, 0).data());
    directory.raw(entry(QString(), 0, 0xFFFFFFFF, 0, 0).data());

    Bytes fat;
    for (int i = 0; i < dataSectors; ++i)
        fat.u32(i + 1 < dataSectors ? quint32(i + 1) : kEndOfChain);
    fat.u32(kEndOfChain);
    for (int i = 0; i < fatSectors; ++i)
        fat.u32(kFatSector);
    while (fat.size() < fatSectors * kSector)
        fat.u32(kFree);

    // The header is 512 bytes, so sector i starts at byte 512 × (i + 1).
    return header.data() + stream + directory.data() + fat.data();
}

} // namespace

QByteArray XlsBook::workbookStream() const
{
    // Texts are numbered in the order of m_cells, row then column. A repeated text keeps its first
    // index, so three cells reading "a", "b", "a" give strings a, b and indexes 0, 1, 0.
    QVector<QString> strings;
    QMap<QString, int> index;
    for (const auto& cell : m_cells) {
        if (!index.contains(cell.second)) {
            index.insert(cell.second, strings.size());
            strings.append(cell.second);
        }
    }

    Bytes globals;
    record(globals, kBof, bof(0x0005));
    record(globals, kCodePage, Bytes().u16(1200));
    record(globals, kWindow1,
           Bytes().u16(0).u16(0).u16(0x4000).u16(0x2000).u16(0x38).u16(0).u16(0).u16(1).u16(0x258));
    for (int i = 0; i < 5; ++i) // index 4 is never used, but four records must come before it
        record(globals, kFont, font());
    for (int i = 0; i < 15; ++i)
        record(globals, kXf, xf(true));
    record(globals, kXf, xf(false));
    record(globals, kStyle, Bytes().u16(0x8000).u8(0).u8(0xFF));
    // The 4 skips the record's type and length to reach the sheet-offset placeholder, which is
    // patched once globals is complete.
    const int sheetOffsetAt = globals.size() + 4;
    record(globals, kBoundSheet, Bytes().u32(0).u8(0).u8(0).raw(shortText(m_strSheet).data()));
    // The first count is every cell and the second the distinct texts.
    sharedStrings(globals, strings, int(m_cells.size()));
    record(globals, kEof, Bytes());

    // With no cells or heights both stay -1: DIMENSIONS then says 0 rows and 0 columns, and the
    // block loop does not run.
    int lastRow = -1, lastCol = -1;
    for (const auto& cell : m_cells) {
        lastRow = qMax(lastRow, cell.first.first);
        lastCol = qMax(lastCol, cell.first.second);
    }
    for (const auto& row : m_rowHeights)
        lastRow = qMax(lastRow, row.first);

    Bytes sheet;
    record(sheet, kBof, bof(0x0010));
    for (const auto& col : m_colWidths)
        record(sheet, kColInfo,
               Bytes()
                   .u16(quint16(col.first))
                   .u16(quint16(col.first))
                   .u16(quint16(qRound(col.second * 256)))
                   .u16(kCellXf)
                   .u16(0)
                   .u16(0));
    record(sheet, kDimensions,
           Bytes().u32(0).u32(quint32(lastRow + 1)).u16(0).u16(quint16(lastCol + 1)).u16(0));
    // Rows go in blocks of 32: the ROW records for the block's rows that have a height, then the
    // block's cells.
    for (int first = 0; first <= lastRow; first += kRowsPerBlock) {
        const int last = qMin(lastRow, first + kRowsPerBlock - 1);
        for (int row = first; row <= last; ++row) {
            const auto height = m_rowHeights.find(row);
            if (height == m_rowHeights.end())
                continue;
            record(sheet, kRow,
                   Bytes()
                       .u16(quint16(row))
                       .u16(0)
                       .u16(quint16(lastCol + 1))
                       .u16(quint16(qRound(height->second * 20)))
                       .u16(0)
                       .u16(0)
                       .u32(0x00000140 | (quint32(kCellXf) << 16)));
        }
        // lower_bound on (first, 0) finds the block's first cell, and the loop stops at the first
        // cell past the block's last row.
        for (auto cell = m_cells.lower_bound({first, 0});
             cell != m_cells.end() && cell->first.first <= last; ++cell)
            record(sheet, kLabelSst,
                   Bytes()
                       .u16(quint16(cell->first.first))
                       .u16(quint16(cell->first.second))
                       .u16(kCellXf)
                       .u32(quint32(index.value(cell->second))));
    }
    record(sheet, kWindow2, Bytes().u16(0x06B6).u16(0).u16(0).u32(64).u16(0).u16(0).u32(0));
    record(sheet, kEof, Bytes());

    QByteArray stream = globals.data() + sheet.data();
    // The sheet's BOF directly follows globals, so its offset is the size of globals.
    qToLittleEndian(quint32(globals.size()), stream.data() + sheetOffsetAt);
    return stream;
}

bool XlsBook::save(const QString& path)
{
    // Only cells are checked against the limits.
    for (const auto& cell : m_cells) {
        if (cell.first.first > kMaxRow || cell.first.second > kMaxCol) {
            m_strError = QStringLiteral("the sheet has more rows or columns than the format holds");
            return false;
        }
    }
    const QByteArray file = compoundFile(workbookStream());
    if (file.isEmpty()) {
        m_strError = QStringLiteral("the workbook is too large");
        return false;
    }
    QFile out(path);
    if (!openWriteTarget(out, QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_strError = QStringLiteral("cannot write %1: no file of its own").arg(path);
        return false;
    }
    // A short write or a failed close removes the partial file.
    if (out.write(file) != file.size() || !closeWhole(out)) {
        m_strError = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        out.close();
        out.remove();
        return false;
    }
    return true;
}
