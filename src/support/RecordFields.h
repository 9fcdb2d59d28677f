#pragma once
// support/RecordFields.h: the description of a flat record of texts, one entry per field.
//
// A record type (a good, a buyer, ...) describes its fields once, in the order of its JSON
// object: the member name, which is also its CSV column and its database column, the
// field, and the longest text an import takes for it. Its JSON writer, its database table
// and statements, and the import's checks all read that one description.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

template <class TRecord>
struct TRecordField {
  std::string_view member;
  std::string TRecord::*field;
  std::size_t maxLength = 255;
};

// The member names of fields, in order.
template <class TFields>
std::vector<std::string_view> MemberNames(const TFields& fields) {
  std::vector<std::string_view> names;
  for (const auto& field : fields) names.push_back(field.member);
  return names;
}
