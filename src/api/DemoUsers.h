#pragma once
// api/DemoUsers.h: the five demonstration accounts of the managers.

#include <vector>

#include "api/uHTTPUser.h"

// The accounts in load order, for LoadUsers.
std::vector<TUser> DemoUsers();
