#pragma once
// dorders/uHTTPDbxRoutes.h: the discount-order routes. The list is served from the
// document's text; every read and mark goes through the executor (503 at once when
// MaxWaiters requests wait for it already).
//
// The reads and the marks answer 400 when the parameter list is not exactly "order" and
// "position" with values; the marks also when either value is not an id
// (PositionIdOfText), the batch when its body is not an object with a list "positions"
// (IsPositionList). Every 400 comes before anything is posted. The marks and the batch
// then answer 403 when the caller has no account; the marker is always the caller's own
// account.

class RequestFrame;

// GET discount/orders: 200 with the document.
void HandleDiscountOrders(RequestFrame& frame);
// GET discount/order/position?order=...&position=...: the position, or 200
// {"error":"finished"} for none (the texts are compared as they are).
void HandleDiscountOrderPosition(RequestFrame& frame);
// POST discount/order/position/found, .../checked, .../not-found, .../not-checked.
void HandlePositionFound(RequestFrame& frame);
void HandlePositionChecked(RequestFrame& frame);
void HandlePositionNotFound(RequestFrame& frame);
void HandlePositionNotChecked(RequestFrame& frame);
// POST discount/order/positions with {"positions":[{"order":...,"position":...},...]}.
void HandleDiscountOrderPositions(RequestFrame& frame);
