#pragma once

#include "CSheetBook.h"

// The XML workbook (.xlsx), written with libxlsxwriter.
class XlsxBook : public CSheetBook
{
public:
    bool save(const QString& path) override;
};
