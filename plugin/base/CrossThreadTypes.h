#pragma once

#include <functional>

#include <QMetaType>

// Work handed from one thread to another: a function without arguments or result.
Q_DECLARE_METATYPE(std::function<void(void)>)

// A rectangle of the plug-in window in pixels, copied bytewise.
struct PluginRegion {
    int nLeft;
    int nTop;
    int nWidth;
    int nHeight;
};
static_assert(sizeof(PluginRegion) == 16, "PluginRegion is a 16-byte value");
Q_DECLARE_METATYPE(PluginRegion)

// Registers both types under the names that queued connections use.
void registerCrossThreadTypes();
