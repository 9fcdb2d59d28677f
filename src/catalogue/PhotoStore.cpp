#include "catalogue/PhotoStore.h"

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Photo ids ignore the case of ASCII letters, so a client that changes the case of the
// leading "I" still gets the photo; the ids in use differ in their digits, so no two of
// them become one.
bool SameId(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

std::optional<std::string_view> OpenPhoto(std::string_view id) {
  for (const TEmbeddedPhoto* photo = EmbeddedPhotos; photo->id != nullptr; ++photo)
    if (SameId(photo->id, id)) return std::string_view(reinterpret_cast<const char*>(photo->bytes), photo->size);
  return std::nullopt;
}
