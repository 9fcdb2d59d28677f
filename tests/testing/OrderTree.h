#pragma once
// tests/testing/OrderTree.h: an order as a JSON tree, built member by member from the
// record and the catalogue the way answers were built before the order texts were
// written straight: the reference the written texts are compared with, byte for byte.

#include <memory>

#include "catalogue/uHTTPOrdersJson.h"
#include "support/uJsonValue.h"

std::unique_ptr<TJsonObject> OrderTree(const TOrder& order);
