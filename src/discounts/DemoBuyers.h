#pragma once
// discounts/DemoBuyers.h: the ten demonstration buyers with their discount cards.

#include <vector>

#include "catalogue/uHTTPDef.h"

// The buyers in load order, for LoadBuyers. Three of them hold the cards that the
// demonstration orders name.
std::vector<TBuyer> DemoBuyers();
