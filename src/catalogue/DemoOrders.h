#pragma once
// catalogue/DemoOrders.h: the four demonstration orders that start-up puts into the
// order store.

#include <vector>

#include "catalogue/uHTTPOrders.h"

// The demonstration orders, in store order. Managers' names come from the loaded
// accounts (found by Id); buyers' names and phones from the demonstration buyers' own
// table (found by card), which is there before the buyers' store is loaded.
std::vector<TOrder> DemoOrders();
