/*
 * Registers the cross-thread function and region types with Qt's meta-type system.
 */
#include "CrossThreadTypes.h"

void registerCrossThreadTypes()
{
    qRegisterMetaType<std::function<void(void)>>("std::function<void(void)>");
    qRegisterMetaType<PluginRegion>("PluginRegion");
}
