/*
 * Runs the server; when ServerMain reports failure, exits with StartExitCode.
 */
#include "host/ServerMain.h"

int main(int argc, char* argv[]) { return ServerMain(argc, argv) ? 0 : StartExitCode; }
