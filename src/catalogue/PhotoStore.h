#pragma once
// catalogue/PhotoStore.h: the photos of the goods, embedded into the executable at build
// time from src/assets/photos/<id>.jpg (see cmake/GeneratePhotos.cmake).
//
// Read-only; safe from any thread.

#include <cstddef>

struct TEmbeddedPhoto {
  const char* id;                // the file name without ".jpg"
  const unsigned char* bytes;
  std::size_t size;
};

// Every embedded photo, ended by an entry whose id is null.
extern const TEmbeddedPhoto EmbeddedPhotos[];
