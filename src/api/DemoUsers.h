#pragma once
// api/DemoUsers.h: the five demonstration accounts of the managers.

#include <vector>

#include "api/uHTTPUser.h"

// The accounts in load order, for LoadUsers, their passwords hashed.
std::vector<TUser> DemoUsers();
