#pragma once

#include <map>
#include <memory>
#include <utility>

#include <QString>

// A one-sheet workbook of text cells with row heights (points) and column widths
// (characters), saved as an old binary workbook (.xls, BIFF8) or an XML workbook (.xlsx).
class CSheetBook
{
public:
    enum Format { BinaryXls, XmlXlsx };

    static std::unique_ptr<CSheetBook> create(Format format);
    virtual ~CSheetBook() = default;

    // False for a name a workbook cannot hold (empty, longer than 31 characters, or with
    // one of []:*?/\); errorMessage() says why.
    bool addSheet(const QString& name);
    void writeStr(int row, int col, const QString& text);
    void setRow(int row, double height);
    // Columns first to last; a range that ends before it starts sets nothing.
    void setCol(int first, int last, double width);
    // False when the file cannot be written; errorMessage() says why.
    virtual bool save(const QString& path) = 0;
    QString errorMessage() const { return m_strError; }

protected:
    using Cell = std::pair<int, int>; // row, column

    QString m_strSheet;
    std::map<Cell, QString> m_cells;
    std::map<int, double> m_rowHeights;
    std::map<int, double> m_colWidths;
    QString m_strError;
};
