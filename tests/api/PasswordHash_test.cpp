/*
 * Checks that HashPassword makes salted Argon2id strings which VerifyPassword accepts only for the
 * exact password. It also checks that VerificationProof gives values that SameProof calls equal
 * only when both the password and the stored hash are the same.
 */
#include "api/PasswordHash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string Password = "240915";

}  // namespace

TEST(HashPassword, SaltedArgon2idThatKeepsNoPassword) {
  const std::string first = HashPassword(Password);
  const std::string second = HashPassword(Password);
  // Two hashes of one password must differ, and each must still verify on its own.
  EXPECT_NE(first, second);  // a fresh salt every time
  EXPECT_TRUE(first.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << first;
  EXPECT_EQ(first.find(Password), std::string::npos);
  EXPECT_TRUE(VerifyPassword(first, Password));
  EXPECT_TRUE(VerifyPassword(second, Password));
}

TEST(VerifyPassword, RefusesEveryOtherPasswordAndTextsThatAreNoHash) {
  // Bytes outside ASCII check that hashing and verification work on raw bytes as given, with no
  // text decoding.
  const std::string hash = HashPassword("\xAF\xE0\xA8\xA2\xA5\xE2");  // Cyrillic, code page 866
  EXPECT_TRUE(VerifyPassword(hash, "\xAF\xE0\xA8\xA2\xA5\xE2"));
  const struct {
    const char* name;
    std::string hash, password;
  } bad[] = {
      {"one byte more", hash, std::string("\xAF\xE0\xA8\xA2\xA5\xE2") + "1"},
      {"one byte less", hash, "\xAF\xE0\xA8\xA2\xA5"},
      {"empty password", hash, ""},
      {"the password as its hash", Password, Password},  // an old plain-text field
      {"empty hash", "", ""},
      {"hash cut short", hash.substr(0, hash.size() - 4), "\xAF\xE0\xA8\xA2\xA5\xE2"},
  };
  // Each pair must give false rather than throw, since an exception would also fail the
  // expectation.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(VerifyPassword(c.hash, c.password));
  }
}

TEST(VerificationProof, EqualOnlyForTheSamePasswordAndHash) {
  const std::string hash = HashPassword(Password);
  const std::string other = HashPassword(Password);
  // The proof depends on both inputs: repeating it matches, but changing the password, the hash or
  // comparing with an empty text does not.
  const std::string proof = VerificationProof(hash, Password);
  EXPECT_TRUE(SameProof(proof, VerificationProof(hash, Password)));
  EXPECT_EQ(proof.find(Password), std::string::npos);
  EXPECT_FALSE(SameProof(proof, VerificationProof(hash, "240916")));
  EXPECT_FALSE(SameProof(proof, VerificationProof(other, Password)));  // the account changed
  EXPECT_FALSE(SameProof(proof, ""));
}
