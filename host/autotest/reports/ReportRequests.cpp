#include "ReportRequests.h"

#include <cstdio>
#include <functional>

#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include "CSheetBook.h"
#include "common/SaveWhole.h"
#include "common/WriteTarget.h"
#include "host/autotest/OwnFolder.h"
#include "host/autotest/requests/AutoTestFolders.h"
#include "host/autotest/requests/AutoTestKeys.h"

namespace {

constexpr int kFieldWidth = 10;
constexpr double kRowHeight = 30.0;
constexpr double kColumnWidth = 25.0;
constexpr double kLastColumnWidth = 55.0;

enum FileType { TextFile = 0, CsvFile = 1, XlsFile = 2, XlsxFile = 3 };

// Texts go out in the local 8-bit encoding, UTF-8 on this system.
void useLocalEncoding(QTextStream& stream)
{
    stream.setCodec("UTF-8");
}

void writeField(QTextStream& stream, const QString& text)
{
    stream << qSetFieldWidth(kFieldWidth) << Qt::left << text << qSetFieldWidth(0);
}

void writeHeadingLine(QTextStream& stream, const QStringList& heads)
{
    for (const QString& head : heads)
        writeField(stream, head);
    stream << '\n';
}

void writeResultLine(QTextStream& stream, const TestCaseResult& result)
{
    writeField(stream, result.Module);
    writeField(stream, result.Cases);
    writeField(stream, result.CasesLevel);
    stream << result.TestResult << '\n';
}

// "SheetHead" as texts; a key of another kind throws, before anything is written.
QStringList sheetHeadOf(const Json::Value& request)
{
    QStringList heads;
    if (!request.isMember("SheetHead"))
        return heads;
    const Json::Value& value = request["SheetHead"];
    if (!value.isArray())
        throw std::invalid_argument("key SheetHead is not an array");
    for (const Json::Value& entry : value) {
        if (!entry.isString())
            throw std::invalid_argument("key SheetHead holds a value that is not a text");
        heads << QString::fromStdString(entry.asString());
    }
    return heads;
}

// Makes the temporary report with its heading line; false when it cannot be opened.
bool createTempReport(AutoTestState& state, const Json::Value& request, const QStringList& heads)
{
    // Without a report folder the path would name the file-system root; and another account
    // must not be able to put the folder elsewhere.
    if (state.m_strExportTestResultPath.isEmpty() ||
        !OwnFolder::check(state.m_strExportTestResultPath))
        return false;
    state.m_strTempReportPath =
        state.m_strExportTestResultPath +
        AutoTestFolders::clockFileName(QStringLiteral("/Temp_TestRepot_%1_%2_%3.txt"));
    QFile& file = *state.m_fileTempReport;
    file.close();
    file.setFileName(state.m_strTempReportPath);
    if (!openWriteTarget(file, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    if (!request.isMember("SheetHead"))
        return true;
    QTextStream stream(&file);
    useLocalEncoding(stream);
    writeHeadingLine(stream, heads);
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.flush()) {
        file.close();
        file.remove();
        state.m_strTempReportPath.clear();
        return false;
    }
    // The report's headings: a later report of the same test does not add them again.
    state.m_vecSheetHead = heads;
    return true;
}

// Writes the result's line at the end of the temporary report; false, leaving the report as
// it was, when the line does not reach the disk whole.
bool appendResultLine(QFile& file, const TestCaseResult& result)
{
    const qint64 before = file.size();
    QTextStream stream(&file);
    useLocalEncoding(stream);
    writeResultLine(stream, result);
    stream.flush();
    if (stream.status() == QTextStream::Ok && file.flush())
        return true;
    // Closing drops what did not reach the disk; the next result opens the report again.
    file.close();
    QFile::resize(file.fileName(), before);
    return false;
}

// Writes `path` whole or not at all (an earlier file there stays as it was): 100, 401016 when
// it cannot be opened, 401017 when it could not be written.
int writeWhole(const QString& path, const std::function<void(QTextStream&)>& write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return AUTOTEST_OPEN_FAILED;
    QTextStream stream(&file);
    useLocalEncoding(stream);
    write(stream);
    stream.flush();
    return stream.status() == QTextStream::Ok && commitWhole(file) ? AUTOTEST_OK
                                                                   : AUTOTEST_WRITE_FAILED;
}

// The text report of every result, as the temporary report writes it.
void writeText(const AutoTestState& state, QTextStream& stream)
{
    writeHeadingLine(stream, state.m_vecSheetHead);
    for (const TestCaseResult& result : state.m_vecTestResult)
        writeResultLine(stream, result);
}

QString csvField(const QString& text)
{
    static const QString kSpecial = QStringLiteral(",\"\r\n");
    for (const QChar c : text) {
        if (kSpecial.contains(c)) {
            QString quoted = text;
            return QLatin1Char('"') + quoted.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                   QLatin1Char('"');
        }
    }
    return text;
}

void writeCsv(const AutoTestState& state, QTextStream& stream)
{
    QStringList heads;
    for (const QString& head : state.m_vecSheetHead)
        heads << csvField(head);
    stream << heads.join(QLatin1Char(',')) << '\n';
    QStringList lines;
    for (const TestCaseResult& result : state.m_vecTestResult)
        lines << QStringList{csvField(result.Module), csvField(result.Cases),
                             csvField(result.CasesLevel), csvField(result.TestResult)}
                     .join(QLatin1Char(','));
    stream << lines.join(QLatin1Char('\n'));
}

// The written report replaces the temporary one; a temporary report that stays is a warning.
void removeTempReport(AutoTestRequest& request)
{
    const QString temp = request.state.m_strTempReportPath;
    if (QFileInfo::exists(temp) && !QFile::remove(temp))
        request.answer["Warn"] = AUTOTEST_REPORT_NOT_DELETED;
}

void writeSheet(AutoTestRequest& request, int fileType, const QString& path)
{
    const AutoTestState& state = request.state;
    const auto book =
        CSheetBook::create(fileType == XlsFile ? CSheetBook::BinaryXls : CSheetBook::XmlXlsx);
    if (!book) {
        request.setRet(AUTOTEST_BOOK_FAILED);
        return;
    }
    if (!book->addSheet(QStringLiteral("Sheet1"))) {
        request.setRet(AUTOTEST_SHEET_ADD_FAILED);
        request.answer["XlsError"] = book->errorMessage().toStdString();
        return;
    }
    const int headings = state.m_vecSheetHead.size();
    for (int c = 0; c < headings; ++c)
        book->writeStr(1, c, state.m_vecSheetHead.at(c));
    book->setRow(1, kRowHeight);
    book->setCol(0, headings - 2, kColumnWidth);
    book->setCol(headings - 1, headings - 1, kLastColumnWidth);
    int row = 2;
    for (const TestCaseResult& result : state.m_vecTestResult) {
        book->setRow(row, kRowHeight);
        book->writeStr(row, 0, result.Module);
        book->writeStr(row, 1, result.Cases);
        book->writeStr(row, 2, result.CasesLevel);
        book->writeStr(row, 3, result.TestResult);
        ++row;
    }
    // Saved beside and renamed into place: a workbook cut short never takes the name. The
    // name beside is ours: a link or a pipe someone put there goes first, as the workbook
    // writer would follow the one and wait on the other.
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    if (!book->save(partial) || std::rename(QFile::encodeName(partial).constData(),
                                            QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partial);
        request.setRet(AUTOTEST_SHEET_SAVE_FAILED);
        request.answer["XlsError"] = book->errorMessage().isEmpty()
                                         ? std::string("the workbook could not be written")
                                         : book->errorMessage().toStdString();
        return;
    }
    removeTempReport(request);
    request.answer["FilePath"] = path.toStdString();
}

QString withSuffix(const QString& target, const char* suffix)
{
    return target.left(target.size() - 3) + QLatin1String(suffix);
}

} // namespace

void addTestResult(AutoTestRequest& request)
{
    const Json::Value& json = request.request;
    const QString level = AutoTestKeys::text(json, "CasesLevel").value_or(QString());
    const QString outcome = AutoTestKeys::text(json, "TestResult").value_or(QString());
    const QStringList heads = sheetHeadOf(json);
    if (level.isEmpty() || outcome.isEmpty() || request.strModule.isEmpty() ||
        request.strCases.isEmpty()) {
        request.setRet(AUTOTEST_BAD_REQUEST);
        return;
    }
    AutoTestState& state = request.state;
    const TestCaseResult result{request.strModule, request.strCases, level, outcome};

    // A result is kept only once its line is in the temporary report: one answered as failed
    // never turns up in a later export.
    QFile& file = *state.m_fileTempReport;
    if (state.m_strTempReportPath.isEmpty() || !QFileInfo::exists(state.m_strTempReportPath)) {
        if (!createTempReport(state, json, heads)) {
            request.setRet(AUTOTEST_OPEN_FAILED);
            return;
        }
    } else if (!file.isOpen() &&
               !openWriteTarget(file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        // Reopened after an export that left it: the earlier lines stay.
        request.setRet(AUTOTEST_OPEN_FAILED);
        return;
    }
    if (!appendResultLine(file, result)) {
        request.setRet(AUTOTEST_WRITE_FAILED);
        return;
    }
    state.m_vecTestResult.append(result);
}

void exportTestReport(AutoTestRequest& request)
{
    const auto fileType = AutoTestKeys::integer(request.request, "FileType");
    const auto filePath = AutoTestKeys::text(request.request, "FilePath");
    if (!fileType || *fileType < TextFile || *fileType > XlsxFile || !filePath) {
        request.setRet(AUTOTEST_BAD_REQUEST);
        return;
    }
    AutoTestState& state = request.state;
    if (state.m_vecTestResult.isEmpty() || state.m_vecSheetHead.isEmpty()) {
        request.setRet(AUTOTEST_NOTHING_TO_EXPORT);
        return;
    }
    state.m_fileTempReport->close();

    const QFileInfo temp(state.m_strTempReportPath);
    const QString name = temp.fileName().mid(5); // without "Temp_"
    // The report goes only into a folder no other account can put elsewhere; a folder the page
    // names is made when missing.
    const QString folder = filePath->isEmpty() ? temp.absolutePath() : *filePath;
    if (!(filePath->isEmpty() ? OwnFolder::check(folder) : OwnFolder::make(folder))) {
        request.setRet(AUTOTEST_MKDIR_FAILED);
        return;
    }
    const QString target = folder + QLatin1Char('/') + name;

    // Every export writes the results as they are now, also over the file of an earlier one.
    switch (*fileType) {
    case TextFile:
    case CsvFile: {
        const QString path = *fileType == TextFile ? target : withSuffix(target, "csv");
        const int written = writeWhole(path, [&](QTextStream& stream) {
            if (*fileType == TextFile)
                writeText(state, stream);
            else
                writeCsv(state, stream);
        });
        if (written != AUTOTEST_OK) {
            request.setRet(written);
            return;
        }
        removeTempReport(request);
        request.answer["FilePath"] = path.toStdString();
        break;
    }
    default:
        writeSheet(request, *fileType, withSuffix(target, *fileType == XlsFile ? "xls" : "xlsx"));
        break;
    }
}
