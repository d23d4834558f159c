#include "CaseFileRequests.h"

#include <QSaveFile>
#include <QUrl>

#include "AutoTestFolders.h"
#include "AutoTestKeys.h"
#include "common/PlainName.h"
#include "common/SaveWhole.h"
#include "host/core/CHttpClient.h"

namespace {

bool hasCase(const AutoTestRequest& request)
{
    return !request.strModule.isEmpty() && !request.strCases.isEmpty();
}

// Only web addresses: a page must not make the host copy its own files around.
bool isWebUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

int writeCaseFile(const AutoTestRequest& request, const QString& fileName, const std::string& data,
                  int length, QString& path)
{
    QString folder;
    const int ret = AutoTestFolders::ensureCaseFolder(request, folder);
    if (ret != AUTOTEST_OK)
        return ret;
    path = folder + QLatin1Char('/') + fileName;
    // Replaced whole or not at all: a full disk leaves no cut file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return AUTOTEST_OPEN_FAILED;
    if (file.write(data.data(), length) != length || !commitWhole(file))
        return AUTOTEST_WRITE_FAILED;
    return AUTOTEST_OK;
}

} // namespace

void writeBinaryData(AutoTestRequest& request)
{
    const Json::Value& json = request.request;
    const auto fileName = AutoTestKeys::text(json, "FileName");
    const auto length = AutoTestKeys::integer(json, "Length");
    const bool bHasData = json.isMember("BinaryData") && json["BinaryData"].isString();
    const std::string data = bHasData ? json["BinaryData"].asString() : std::string();

    QString path;
    int ret = AUTOTEST_BAD_REQUEST;
    // The file name is the page's: it must stay one file inside the case folder, and the
    // length must not reach beyond the data that came.
    if (bHasData && fileName && isPlainName(*fileName) && hasCase(request) && length &&
        *length >= 0 && size_t(*length) <= data.size())
        ret = writeCaseFile(request, *fileName, data, *length, path);
    request.setRet(ret);
    request.answer["ExportPath"] = ret == AUTOTEST_OK ? path.toStdString() : std::string();
}

void downloadCaseFile(AutoTestRequest& request)
{
    const auto url = AutoTestKeys::text(request.request, "URL");
    const auto timeout = AutoTestKeys::integer(request.request, "Timeout");
    request.answer["Path"] = "";
    if (!url || !isWebUrl(*url) || !hasCase(request) || !timeout || *timeout < 1) {
        request.setRet(AUTOTEST_BAD_REQUEST);
        return;
    }
    QString folder;
    const int ret = AutoTestFolders::ensureCaseFolder(request, folder);
    if (ret != AUTOTEST_OK) {
        request.setRet(ret);
        return;
    }
    const QString file = QStringLiteral("%1/Sentamo.exe").arg(folder);
    // A server may take the whole time-out to answer.
    request.answerOffThread([url = *url, file, timeout = *timeout](Json::Value& answer) {
        CHttpClient client;
        const int code = client.downloadFile(url, file, timeout);
        if (code != CHttpClient::Success)
            answer["Ret"] = AUTOTEST_DOWNLOAD_FAILED_BASE + code;
        else
            answer["Path"] = file.toStdString();
    });
}
