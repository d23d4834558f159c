/*
 * Program entry: passes the command line to runSentamo and returns its exit code.
 */
#include "HostMain.h"

int main(int argc, char* argv[])
{
    return runSentamo(argc, argv);
}
