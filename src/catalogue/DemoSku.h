#pragma once
// catalogue/DemoSku.h: the demonstration catalogue of fourteen goods.

#include <vector>

#include "catalogue/uHTTPDef.h"

// The fourteen demonstration goods in load order, for LoadSku.
std::vector<TSku> DemoSku();
