#pragma once

#include <QByteArray>

#include "CSheetBook.h"

// The old binary workbook (.xls): BIFF8 records in a "Workbook" stream of a compound file.
// Written here because no Debian library writes this format; cells are shared strings.
class XlsBook : public CSheetBook
{
public:
    bool save(const QString& path) override;

    // The "Workbook" stream: globals, then the sheet.
    QByteArray workbookStream() const;
};
