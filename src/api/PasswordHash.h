#pragma once
// api/PasswordHash.h: the salted slow hash that accounts keep in place of a password.
//
// A hash is the self-describing text of Argon2id (algorithm, version, cost, salt and
// digest, "$argon2id$v=19$m=...,t=...,p=1$<salt>$<digest>"), made with a fresh random
// salt each time, so two accounts with the same password keep different texts. The cost
// is fixed here (PasswordHashMemory, PasswordHashPasses); a hash keeps the cost it was
// made with and still verifies after the cost changes.
// Hashing and verifying each take PasswordHashMemory of memory and tens of milliseconds
// of one core; at most one per core runs at a time, further callers wait their turn, so
// a burst of logins can neither exhaust memory nor starve the other requests.
// Safe to call from any thread. Throws std::runtime_error when the hash cannot be made
// (the cryptographic library failed to start or had no memory).

#include <cstddef>
#include <string>
#include <string_view>

// Argon2id at 19 MiB of memory and two passes over it.
constexpr std::size_t PasswordHashMemory = std::size_t{19} << 20;
constexpr unsigned long long PasswordHashPasses = 2;

// The hash of password with a new random salt.
std::string HashPassword(std::string_view password);

// True when password is the one hash was made from; false for any other password and for
// a text that is no hash. The comparison takes the same time wherever the digests differ.
bool VerifyPassword(const std::string& hash, std::string_view password);

// A quick keyed digest of hash and password (keyed with a random key made once per
// process), for remembering that this password was verified against this hash without
// keeping the password: equal proofs mean the same password and the same hash.
std::string VerificationProof(const std::string& hash, std::string_view password);

// Whether two proofs are equal, compared in constant time.
bool SameProof(const std::string& a, const std::string& b);
