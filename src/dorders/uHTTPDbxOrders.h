#pragma once
// dorders/uHTTPDbxOrders.h: the discount orders, their position marks, and the requests
// through which the executor (dorders/uHTTPDbx.h) reads and changes them.
//
// The document ({"discountOrders":[orders with their "positions"]}) is read and changed
// only by the actions below, which run on the executor's thread (the main thread) through
// RunDiscountOrderRequest; only "found", "whoFound", "checked" and "whoChecked" of a
// position ever change. GET discount/orders is served from the document's text, which is
// regenerated after every change and swapped in under DiscountOrdersTextLock: a list never
// shows a document halfway through a change.
//
// Requests are JSON objects, member "request" their kind:
//   "read_dorder_position"               "order", "position" (texts)   ReadPosition
//   "write_dorder_positions"             "positions", "user_code"      MarkPositions
//   "write_dorder_position_found"        "order", "position",          MarkPosition
//   "write_dorder_position_checked"        "user_code", "is_admin"     MarkPosition
//   "write_dorder_position_noy_found"      ("1" or "0")                UnmarkPosition
//   "write_dorder_position_not_checked"                                UnmarkPosition
//   "replace_dorders"                    (none)                        ReplaceDiscountOrders
// The marks take "order" and "position" as ids (PositionIdOfText).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TDiscountOrdersDb;
class TJsonBase;
class TJsonObject;

// The id of an order or a position written as text: decimal digits only (leading zeros
// allowed) for a value within 32 bits, 0 to 2147483647; nothing for any other text.
std::optional<std::int32_t> PositionIdOfText(std::string_view text);

// Whether positions is a batch's list: a list whose every element is an object with an
// "order" and a "position", each a string or a number that is an id (PositionIdOfText).
bool IsPositionList(const TJsonBase& positions);

// Replaces the document by document. With db, every change of marks is first committed
// there: an action whose commit fails throws (the executor's "exec") and leaves the
// document as it was. Start-up, on the main thread, before the server listens.
void InitDiscountOrders(std::unique_ptr<TJsonObject> document, TDiscountOrdersDb* db = nullptr);

// Replaces the document by document through the executor and waits for it (request
// "replace_dorders", which carries no members: the document is handed over beside the
// queue). A position that was there before (the same order "address", the same position
// "address", the first of that address) keeps its marks ("found", "whoFound", "checked",
// "whoChecked"), and with a database the new document is committed before it replaces
// the old one. Throws std::runtime_error when it was not replaced (the console and the log
// have a database's reason). Any thread but the executor's.
void ReplaceDiscountOrders(std::unique_ptr<TJsonObject> document);

// The text that GET discount/orders sends; empty while there is no document. Any thread.
std::string DiscountOrdersText();

// The executor's runner: the answer of one request of the kinds above, empty for another
// kind. Throws std::runtime_error when a member it needs is missing or does not convert.
std::string RunDiscountOrderRequest(const TJsonObject& request);

// The actions, each returning its answer text. The executor's thread only.
// A position is named by its order's "address" and its own; when the first order of that
// address lacks it, later orders of the same address are searched too. {"error":"finished"}
// when there is no such position.
enum class TMark { Found, Checked };
// The position object as it stands.
std::string ReadPosition(const std::string& order, const std::string& position);
// Found: an unfound position becomes found by userCode. Checked: a found, unchecked one
// becomes checked by userCode. The position object afterwards, changed or not.
std::string MarkPosition(std::int32_t order, std::int32_t position, const std::string& userCode,
                         TMark which);
// Found: a found, unchecked position becomes open again, when userCode found it or admin.
// Checked: a checked one becomes found again, when userCode checked it or admin.
std::string UnmarkPosition(std::int32_t order, std::int32_t position, const std::string& userCode,
                           TMark which, bool admin);
// For each element {"order","position"} of the list: the first such position that is not
// both found and checked gets what it lacks of the two marks, by userCode. Answers {}.
// Throws, marking nothing, when positions is not IsPositionList.
std::string MarkPositions(const TJsonBase& positions, const std::string& userCode);
