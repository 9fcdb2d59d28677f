#include "host/ServerMain.h"

// Start-up is not built yet: every start fails.
int StartExitCode = 1000;

bool ServerMain(int, char*[]) { return false; }
