/*
 * Picks the writer for the requested format and keeps the sheet name, text cells, row heights and
 * column widths in protected maps, with any rejection reason in m_strError.
 */
#include "CSheetBook.h"

#include "XlsBook.h"
#include "XlsxBook.h"

std::unique_ptr<CSheetBook> CSheetBook::create(Format format)
{
    // Any format other than BinaryXls gets the XML writer.
    if (format == BinaryXls)
        return std::make_unique<XlsBook>();
    return std::make_unique<XlsxBook>();
}

bool CSheetBook::addSheet(const QString& name)
{
    static const QString kForbidden = QStringLiteral("[]:*?/\\");
    bool bValid = !name.isEmpty() && name.size() <= 31;
    for (const QChar c : name)
        bValid = bValid && !kForbidden.contains(c);
    if (!bValid) {
        m_strError = QStringLiteral("invalid sheet name: %1").arg(name);
        return false;
    }
    m_strSheet = name;
    return true;
}

void CSheetBook::writeStr(int row, int col, const QString& text)
{
    // A second write to the same row and column replaces the earlier text.
    m_cells[{row, col}] = text;
}

void CSheetBook::setRow(int row, double height)
{
    m_rowHeights[row] = height;
}

void CSheetBook::setCol(int first, int last, double width)
{
    // For first 0 and last -1 (one heading in writeSheet) the loop never runs.
    for (int col = first; col <= last; ++col)
        m_colWidths[col] = width;
}
