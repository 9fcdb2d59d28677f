#pragma once
// catalogue/DemoOrders.h: the four demonstration orders that start-up puts into the
// order store.

#include <vector>

#include "api/uHTTPUser.h"
#include "catalogue/uHTTPOrdersJson.h"

// The demonstration orders, in store order. A manager's name is the display name of the
// account in users with that Id; a buyer's name and phone are those of the row in buyers
// with that card (both stay empty when there is none).
std::vector<TOrder> DemoOrders(const std::vector<TUser>& users,
                               const std::vector<TBuyer>& buyers);
