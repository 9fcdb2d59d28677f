#pragma once
// dorders/DemoDiscountOrders.h: the demonstration discount orders.

#include <memory>

class TJsonObject;

// A new document {"discountOrders":[...]}: two orders of seven positions each, nothing
// marked. Start-up hands it to InitDiscountOrders.
std::unique_ptr<TJsonObject> BuildDemoDiscountOrders();
