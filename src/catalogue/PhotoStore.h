#pragma once
// catalogue/PhotoStore.h: the photos of the goods, each a JPEG image under its photo id.
//
// A photo id is 1 to MaxPhotoIdLength Latin letters, digits, "-" and "_", and is looked
// up without regard to the case of its letters ("i2109800015585" finds "I2109800015585").
// Any other id (one holding "/", ".", a NUL, a blank, a letter of another alphabet, or
// too long) names no photo, so an id from a request never becomes a path.
//
// Without a data folder the photos are the ones embedded into the executable at build
// time from src/assets/photos/<id>.jpg (see cmake/GeneratePhotos.cmake). With one they
// are the files of its folder "photos", one "<id>.jpg" per photo (the extension in any
// case); OpenPhotoFolder seeds a data folder without one with the embedded photos, and
// ImportPhotos replaces the set with the files of another folder. The data folder holds,
// besides "photos":
//   photos.new  a set being built; left only by a start or an import cut short, and
//               removed by the next start;
//   photos.old  the set an import has just replaced, removed once no request reads it.
// A set is written out to the disk before it takes the name "photos", so a crash leaves
// the old set or the new one there, whole. An import moves the old set aside and then
// the new one in: a crash in between leaves no "photos" but "photos.old", which the next
// start puts back (the import had not answered yet).
//
// The current set (the embedded photos, or an open photos folder with the index of its
// files taken when it was opened) is an immutable snapshot (support/Snapshot): OpenPhoto
// reads a photo whole through the set it loaded, so a request that runs while an import
// puts another set in place gets the photo of the old set or of the new one, and never
// waits for the import. A photo is read only when it is a regular file (not a link) of at
// most MaxPhotoSize bytes that begins as a JPEG image does; otherwise it is missing.
//
// Every function may be called from any thread; OpenPhotoFolder runs at start-up and
// ImportPhotos on the thread of the import command, one at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct TEmbeddedPhoto {
  const char* id;                // the file name without ".jpg"
  const unsigned char* bytes;
  std::size_t size;
};

// Every embedded photo, ended by an entry whose id is null.
extern const TEmbeddedPhoto EmbeddedPhotos[];

constexpr std::size_t MaxPhotoIdLength = 128;  // as long as a good's "photo" member may be
// What one photo may cost in memory while it is sent: a photo for the hand-held device's
// screen is far smaller.
constexpr std::size_t MaxPhotoSize = 1024 * 1024;

// Whether id is a photo id.
bool IsPhotoId(std::string_view id);

// One set of photos; never changed once made.
struct TPhotoSet;

// The embedded photos as a set.
std::shared_ptr<const TPhotoSet> EmbeddedPhotoSet();

// The photos folder of the data folder dataFolder (UTF-8 path): a start or an import cut
// short is settled first (see above), then a data folder without photos gets the
// embedded ones. Start-up, before the server listens. Throws std::runtime_error (code page
// 1251) naming what failed.
std::shared_ptr<const TPhotoSet> OpenPhotoFolder(const std::string& dataFolder);

// Makes set the photos that requests get.
void LoadPhotos(std::shared_ptr<const TPhotoSet> set);

// The JPEG bytes of the photo id; empty when there is none.
std::optional<std::string> OpenPhoto(std::string_view id);

// Replaces the photos of the data folder dataFolder with the files of the folder source
// (UTF-8 paths) and returns how many there are. Every entry of source must be a regular
// file named "<photo id>.jpg", readable, of at most MaxPhotoSize bytes, a JPEG image, and
// no two may have the same id; the first one that is not throws std::runtime_error naming
// the file and the reason (code page 1251), and so does a source folder the server cannot
// read or a set that cannot be written; nothing has changed then. Otherwise the new set is
// on the disk and in use when it returns, and the old one is removed.
std::size_t ImportPhotos(const std::string& source, const std::string& dataFolder);
