/*
 * Hands the command line to runLorimex, whose result becomes the exit status.
 */
#include "PluginMain.h"

int main(int argc, char* argv[])
{
    return runLorimex(argc, argv);
}
