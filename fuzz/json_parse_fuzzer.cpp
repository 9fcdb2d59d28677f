// Feeds arbitrary bytes to the JSON parser. Whatever parses must generate, parse again and
// generate the same bytes, and every object must find each of its names at the first
// member that bears it. The sanitizers catch crashes, leaks and undefined behaviour.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/uJsonValue.h"

namespace {

void CheckNames(const TJsonBase& node) {
  if (const auto* object = dynamic_cast<const TJsonObject*>(&node)) {
    for (int i = 0; i < object->Count(); ++i) {
      const TJsonMember* member = object->Member(i);
      const TJsonBase* found = object->Find(member->Name());
      int first = 0;
      while (object->Member(first)->Name() != member->Name()) ++first;
      if (found != object->Member(first)->Node()) std::abort();
    }
  }
  for (int i = 0; i < node.Count(); ++i) {
    const TJsonBase* child = node.Child(i);
    if (const auto* member = dynamic_cast<const TJsonMember*>(child)) child = member->Node();
    CheckNames(*child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TJsonBase> root = TJsonCodec::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!root) return 0;
  CheckNames(*root);
  std::string text = TJsonCodec::Generate(root.get());
  std::unique_ptr<TJsonBase> again = TJsonCodec::Parse(text);
  if (!again || TJsonCodec::Generate(again.get()) != text) std::abort();
  return 0;
}
