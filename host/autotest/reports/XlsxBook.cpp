/*
 * Writes the workbook through libxlsxwriter: one sheet named m_strSheet, then column widths, row
 * heights and every cell as a string. The workbook is always closed, even after a failure, and the
 * first error reported is kept in m_strError.
 */
#include "XlsxBook.h"

#include <xlsxwriter.h>

bool XlsxBook::save(const QString& path)
{
    lxw_workbook* workbook = workbook_new(path.toUtf8().constData());
    if (!workbook) {
        m_strError = QStringLiteral("the workbook could not be created");
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, m_strSheet.toUtf8().constData());
    // A missing sheet skips every loop but still reaches workbook_close.
    lxw_error error = sheet ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
    for (auto it = m_colWidths.begin(); sheet && it != m_colWidths.end(); ++it)
        worksheet_set_column(sheet, lxw_col_t(it->first), lxw_col_t(it->first), it->second,
                             nullptr);
    for (auto it = m_rowHeights.begin(); sheet && it != m_rowHeights.end(); ++it)
        worksheet_set_row(sheet, lxw_row_t(it->first), it->second, nullptr);
    // Writing stops at the first failing cell.
    for (auto it = m_cells.begin(); sheet && error == LXW_NO_ERROR && it != m_cells.end(); ++it)
        error =
            worksheet_write_string(sheet, lxw_row_t(it->first.first), lxw_col_t(it->first.second),
                                   it->second.toUtf8().constData(), nullptr);
    const lxw_error closed = workbook_close(workbook);
    // A close error is reported only when the writes succeeded.
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR) {
        m_strError = QString::fromUtf8(lxw_strerror(error));
        return false;
    }
    return true;
}
