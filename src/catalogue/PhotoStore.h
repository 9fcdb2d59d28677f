#pragma once
// catalogue/PhotoStore.h: the photos of the goods, embedded into the executable at build
// time from src/assets/photos/<id>.jpg (see cmake/GeneratePhotos.cmake).
//
// Read-only; safe from any thread.

#include <cstddef>
#include <optional>
#include <string_view>

struct TEmbeddedPhoto {
  const char* id;                // the file name without ".jpg"
  const unsigned char* bytes;
  std::size_t size;
};

// Every embedded photo, ended by an entry whose id is null.
extern const TEmbeddedPhoto EmbeddedPhotos[];

// The JPEG bytes stored under id, which is compared without regard to the case of ASCII
// letters ("i2109800015585" finds "I2109800015585"); empty when there is no such photo.
std::optional<std::string_view> OpenPhoto(std::string_view id);
