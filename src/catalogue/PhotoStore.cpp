#include "catalogue/PhotoStore.h"

#include "platform/CodePage1251.h"

std::optional<std::string_view> OpenPhoto(std::string_view id) {
  // Photo ids ignore the case of ASCII letters, so a client that changes the case of the
  // leading "I" still gets the photo; the ids in use differ in their digits, so no two of
  // them become one.
  for (const TEmbeddedPhoto* photo = EmbeddedPhotos; photo->id != nullptr; ++photo)
    if (SameTextAscii(photo->id, id)) return std::string_view(reinterpret_cast<const char*>(photo->bytes), photo->size);
  return std::nullopt;
}
