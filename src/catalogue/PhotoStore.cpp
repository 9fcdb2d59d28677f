#include "catalogue/PhotoStore.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CodePage1251.h"
#include "platform/FileDescriptor.h"
#include "platform/Files.h"
#include "platform/ThreadPriority.h"
#include "support/ImportFile.h"
#include "support/ServerLog.h"
#include "support/Snapshot.h"

struct TPhotoSet {
  TFileDescriptor folder;  // the open photos folder; -1 for the embedded photos
  std::map<std::string, std::string> files;  // photo id in lower case -> the name of its file
};

namespace {

constexpr const char* PhotosName = "photos";
constexpr const char* NewPhotosName = "photos.new";
constexpr const char* OldPhotosName = "photos.old";
constexpr std::string_view PhotoExtension = ".jpg";
// How long an import waits for the requests that still read the set it replaced, so as to
// remove it; a request reads one file of at most MaxPhotoSize bytes.
constexpr auto ReplacedSetWait = std::chrono::seconds(10);
constexpr auto ReplacedSetPoll = std::chrono::milliseconds(10);

// Never destroyed, like every store a request can reach: a request thread may outlive the
// server at exit.
TSnapshot<TPhotoSet>& Photos = *new TSnapshot<TPhotoSet>(EmbeddedPhotoSet());

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The photo id of the file name "<id>.jpg" (the extension in any case); empty for any
// other name.
std::string PhotoIdOfFile(std::string_view name) {
  if (name.size() <= PhotoExtension.size() ||
      !SameTextAscii(name.substr(name.size() - PhotoExtension.size()), PhotoExtension))
    return {};
  const std::string_view id = name.substr(0, name.size() - PhotoExtension.size());
  return IsPhotoId(id) ? std::string(id) : std::string();
}

// A JPEG file begins with the start-of-image marker and the next marker's first byte.
bool LooksLikeJpeg(std::string_view bytes) { return bytes.starts_with("\xFF\xD8\xFF"); }

// "<what>: <the system's message>"; what names a folder in the data folder (plain ASCII).
[[noreturn]] void FailWith(const std::string& what, std::error_code error) {
  throw std::runtime_error(what + ": " + Utf8ToAnsi(error.message()));
}

void Rename(const std::filesystem::path& folder, const char* from, const char* to) {
  std::error_code error;
  std::filesystem::rename(folder / from, folder / to, error);
  if (error) FailWith(std::string(from), error);
}

void RemoveAll(const std::filesystem::path& folder, const char* name) {
  std::error_code error;
  std::filesystem::remove_all(folder / name, error);
  if (error) FailWith(name, error);
}

bool Present(const std::filesystem::path& folder, const char* name) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(folder / name, error));
}

// A new set, built in photos.new of the data folder and then put in place as photos; a set
// that is not put in place is removed.
class TPhotoSetBuilder {
 public:
  explicit TPhotoSetBuilder(std::filesystem::path dataFolder)
      : dataFolder_(std::move(dataFolder)), set_(std::make_shared<TPhotoSet>()) {
    RemoveAll(dataFolder_, NewPhotosName);
    RemoveAll(dataFolder_, OldPhotosName);  // what a replaced set's readers held too long
    std::error_code error;
    std::filesystem::create_directory(dataFolder_ / NewPhotosName, error);
    if (error) FailWith(NewPhotosName, error);
    if (const int failed = OpenFolder((dataFolder_ / NewPhotosName).string(), set_->folder))
      FailWith(NewPhotosName, std::error_code(failed, std::generic_category()));
  }
  ~TPhotoSetBuilder() {
    std::error_code ignored;  // a start or an import after this one removes what stays
    if (!placed_) std::filesystem::remove_all(dataFolder_ / NewPhotosName, ignored);
  }
  TPhotoSetBuilder(const TPhotoSetBuilder&) = delete;
  TPhotoSetBuilder& operator=(const TPhotoSetBuilder&) = delete;

  void Add(const std::string& id, std::string_view bytes) {
    const std::string name = id + std::string(PhotoExtension);
    if (const int failed = WriteFolderFile(set_->folder.Get(), name, bytes))
      FailWith(NewPhotosName, std::error_code(failed, std::generic_category()));
    set_->files.emplace(LowerAscii(id), name);
  }

  // The set, on the disk under the name photos; the set it replaces, if any, is then
  // photos.old.
  std::shared_ptr<const TPhotoSet> PutInPlace() {
    if (const int failed = SyncFolder(set_->folder.Get()))
      FailWith(NewPhotosName, std::error_code(failed, std::generic_category()));
    const bool replacing = Present(dataFolder_, PhotosName);
    if (replacing) Rename(dataFolder_, PhotosName, OldPhotosName);
    try {
      Rename(dataFolder_, NewPhotosName, PhotosName);
    } catch (const std::exception&) {
      std::error_code ignored;  // else the next start puts it back
      if (replacing) std::filesystem::rename(dataFolder_ / OldPhotosName, dataFolder_ / PhotosName, ignored);
      throw;
    }
    placed_ = true;
    // The renames are done and the set is in use from here on; should the data folder's
    // entries not reach the disk now, they do with its next write.
    TFileDescriptor folder;
    if (OpenFolder(dataFolder_.string(), folder) == 0) SyncFolder(folder.Get());
    return set_;
  }

 private:
  std::filesystem::path dataFolder_;
  std::shared_ptr<TPhotoSet> set_;
  bool placed_ = false;
};

// The set of the photos folder at path: its regular files named "<id>.jpg"; of two whose
// ids differ only in case, the first by name.
std::shared_ptr<const TPhotoSet> IndexPhotoFolder(const std::filesystem::path& path) {
  auto set = std::make_shared<TPhotoSet>();
  std::vector<TFolderEntry> entries;
  int failed = OpenFolder(path.string(), set->folder);
  if (failed == 0) failed = ListFolder(set->folder.Get(), entries);
  if (failed != 0) FailWith(PhotosName, std::error_code(failed, std::generic_category()));
  std::sort(entries.begin(), entries.end(), [](const TFolderEntry& a, const TFolderEntry& b) { return a.name < b.name; });
  for (const TFolderEntry& entry : entries)
    if (const std::string id = PhotoIdOfFile(entry.name); entry.regularFile && !id.empty())
      set->files.emplace(LowerAscii(id), entry.name);
  return set;
}

// "файл "<name>": " for a message about one file of an import.
std::string FileLabel(const std::string& name) { return "файл \""_cp + ShownText(name) + "\": "; }

}  // namespace

bool IsPhotoId(std::string_view id) {
  return !id.empty() && id.size() <= MaxPhotoIdLength && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  });
}

std::shared_ptr<const TPhotoSet> EmbeddedPhotoSet() { return std::make_shared<const TPhotoSet>(); }

std::shared_ptr<const TPhotoSet> OpenPhotoFolder(const std::string& dataFolder) {
  const std::filesystem::path folder(dataFolder);
  try {
    if (!Present(folder, PhotosName) && Present(folder, OldPhotosName))
      Rename(folder, OldPhotosName, PhotosName);  // an import stopped between its renames
    RemoveAll(folder, NewPhotosName);
    RemoveAll(folder, OldPhotosName);
    if (Present(folder, PhotosName)) return IndexPhotoFolder(folder / PhotosName);
    TPhotoSetBuilder builder(folder);
    for (const TEmbeddedPhoto* photo = EmbeddedPhotos; photo->id != nullptr; ++photo)
      builder.Add(photo->id, std::string_view(reinterpret_cast<const char*>(photo->bytes), photo->size));
    return builder.PutInPlace();
  } catch (const std::exception& e) {
    throw std::runtime_error("фотографии: "_cp + e.what());
  }
}

void LoadPhotos(std::shared_ptr<const TPhotoSet> set) { Photos.Store(std::move(set)); }

std::optional<std::string> OpenPhoto(std::string_view id) {
  if (!IsPhotoId(id)) return std::nullopt;
  const std::shared_ptr<const TPhotoSet> set = Photos.Load();
  if (set->folder.Get() < 0) {
    for (const TEmbeddedPhoto* photo = EmbeddedPhotos; photo->id != nullptr; ++photo)
      if (SameTextAscii(photo->id, id)) return std::string(reinterpret_cast<const char*>(photo->bytes), photo->size);
    return std::nullopt;
  }
  const auto found = set->files.find(LowerAscii(id));
  if (found == set->files.end()) return std::nullopt;
  TFolderFile file = ReadFolderFile(set->folder.Get(), found->second, MaxPhotoSize);
  if (file.result != TFileReadResult::Read || !LooksLikeJpeg(file.bytes)) return std::nullopt;
  return std::move(file.bytes);
}

std::size_t ImportPhotos(const std::string& source, const std::string& dataFolder) {
  TBackgroundWork background;  // reading, checking and copying yield to the requests
  TFileDescriptor from;
  std::vector<TFolderEntry> entries;
  int failed = OpenFolder(source, from);
  if (failed == 0) failed = ListFolder(from.Get(), entries);
  if (failed != 0) throw std::runtime_error(UnreadableReason(failed, true));
  std::sort(entries.begin(), entries.end(), [](const TFolderEntry& a, const TFolderEntry& b) { return a.name < b.name; });

  // Every name first, so that a wrong one is found before anything is copied.
  std::map<std::string, std::string> ids;  // photo id in lower case -> its file
  for (const TFolderEntry& entry : entries) {
    if (!entry.regularFile) throw std::runtime_error(FileLabel(entry.name) + "это не обычный файл"_cp);
    const std::string id = PhotoIdOfFile(entry.name);
    if (id.empty())
      throw std::runtime_error(FileLabel(entry.name) + "имя должно быть кодом фотографии с расширением .jpg "
                               "(код: латинские буквы, цифры, \"-\" и \"_\", до "_cp +
                               std::to_string(MaxPhotoIdLength) + " знаков)"_cp);
    const auto [first, added] = ids.emplace(LowerAscii(id), entry.name);
    if (!added)
      throw std::runtime_error(FileLabel(entry.name) + "у файла \""_cp + ShownText(first->second) +
                               "\" тот же код фотографии"_cp);
  }

  TPhotoSetBuilder builder{std::filesystem::path(dataFolder)};
  for (const TFolderEntry& entry : entries) {
    const TFolderFile file = ReadFolderFile(from.Get(), entry.name, MaxPhotoSize);
    switch (file.result) {
      case TFileReadResult::Read:
        break;
      case TFileReadResult::NotRegular:
        throw std::runtime_error(FileLabel(entry.name) + "это не обычный файл"_cp);
      case TFileReadResult::TooLarge:
        throw std::runtime_error(FileLabel(entry.name) + "больше "_cp + std::to_string(MaxPhotoSize) + " байт"_cp);
      case TFileReadResult::Failed:
        throw std::runtime_error(FileLabel(entry.name) + UnreadableReason(file.error, false));
    }
    if (!LooksLikeJpeg(file.bytes)) throw std::runtime_error(FileLabel(entry.name) + "это не изображение JPEG"_cp);
    builder.Add(PhotoIdOfFile(entry.name), file.bytes);
  }

  const std::weak_ptr<const TPhotoSet> replaced = Photos.Load();
  Photos.Store(builder.PutInPlace());
  // The replaced set's folder is removed once the requests that loaded it have read their
  // photos; one that stays (or cannot be removed now) goes with the next import or start.
  const auto giveUp = std::chrono::steady_clock::now() + ReplacedSetWait;
  while (!replaced.expired() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(ReplacedSetPoll);
  std::error_code ignored;
  if (replaced.expired()) std::filesystem::remove_all(std::filesystem::path(dataFolder) / OldPhotosName, ignored);
  return entries.size();
}
