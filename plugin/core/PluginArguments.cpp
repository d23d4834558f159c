/*
 * Turns argv into PluginArguments, reading each argument in the local 8-bit encoding; the three
 * after the program name are required, the last two optional.
 */
#include "PluginArguments.h"

PluginArguments parsePluginArguments(int argc, const char* const argv[])
{
    if (argc < 4)
        throw PluginArgumentError("plugin argc incorrect");
    PluginArguments arguments;
    bool ok = false;
    // Base 10 only: text such as "0x1A" or an empty argument leaves ok false.
    arguments.nSessionID = QString::fromLocal8Bit(argv[1]).toInt(&ok, 10);
    if (!ok)
        throw PluginArgumentError("sessionID incorrect");
    arguments.strServerName = QString::fromLocal8Bit(argv[2]);
    if (arguments.strServerName.isEmpty())
        throw PluginArgumentError("serverName incorrect");
    arguments.strWorkFolder = QString::fromLocal8Bit(argv[3]);
    if (argc > 4)
        arguments.strWndHandle = QString::fromLocal8Bit(argv[4]);
    if (argc > 5)
        arguments.strSdkInfoFile = QString::fromLocal8Bit(argv[5]);
    return arguments;
}
