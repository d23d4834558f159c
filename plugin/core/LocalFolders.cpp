/*
 * Converts the local settings' three folder paths from the local 8-bit encoding to UTF-8 and puts
 * them into an answer's JSON.
 */
#include "LocalFolders.h"

#include <QString>

#include "plugin/media/LocalInfo.h"

std::string utf8FromLocal(const char* text)
{
    return QString::fromLocal8Bit(text).toStdString();
}

void putLocalFolders(const LocalInfo& info, Json::Value& answer)
{
    answer["RecPath"] = utf8FromLocal(info.RecPath);
    answer["CapPath"] = utf8FromLocal(info.CapPath);
    answer["DownPath"] = utf8FromLocal(info.DownPath);
}
