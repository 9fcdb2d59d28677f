#include "api/PasswordHash.h"

#include <sodium.h>

#include <algorithm>
#include <semaphore>
#include <stdexcept>
#include <thread>

namespace {

// The library is started once, by the first caller (sodium_init is safe to call from
// several threads).
void StartSodium() {
  static const bool started = sodium_init() >= 0;
  if (!started) throw std::runtime_error("libsodium: cannot start");
}

// At most one hash computation per core at a time.
constexpr std::ptrdiff_t MaxHashSlots = 64;
std::counting_semaphore<MaxHashSlots>& HashSlots = *new std::counting_semaphore<MaxHashSlots>(
    std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency(), 1, MaxHashSlots));

// Holds one of HashSlots for its lifetime.
class THashSlot {
 public:
  THashSlot() { HashSlots.acquire(); }
  ~THashSlot() { HashSlots.release(); }
  THashSlot(const THashSlot&) = delete;
  THashSlot& operator=(const THashSlot&) = delete;
};

// The key of VerificationProof: random, made once, never leaves the process.
const unsigned char* ProofKey() {
  static const auto key = [] {
    StartSodium();
    std::string bytes(crypto_generichash_KEYBYTES, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
  }();
  return reinterpret_cast<const unsigned char*>(key.data());
}

}  // namespace

std::string HashPassword(std::string_view password) {
  StartSodium();
  char hash[crypto_pwhash_STRBYTES];
  THashSlot slot;
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), PasswordHashPasses,
                            PasswordHashMemory, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("libsodium: no memory for a password hash");
  return hash;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  StartSodium();
  THashSlot slot;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string VerificationProof(const std::string& hash, std::string_view password) {
  const unsigned char* key = ProofKey();
  crypto_generichash_state state;
  crypto_generichash_init(&state, key, crypto_generichash_KEYBYTES, crypto_generichash_BYTES);
  // The hash text never holds a NUL byte, so the NUL ends it unambiguously.
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(hash.c_str()),
                            hash.size() + 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                            password.size());
  std::string proof(crypto_generichash_BYTES, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(proof.data()), proof.size());
  return proof;
}

bool SameProof(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}
