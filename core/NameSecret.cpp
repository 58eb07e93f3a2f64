/*
 * Makes, checks and hashes name secrets with OpenSSL. A secret is random bytes from RAND_bytes
 * written as lowercase hex, and what is kept is its SHA-256 digest in the same hex. A join is
 * checked by hashing the sent secret and comparing that with the kept hash in constant time. Both
 * forms must have their exact length and digit set before anything is hashed or compared.
 */
#include "NameSecret.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace yv {

namespace {

// Two hex digits per byte, so 64 digits come from 32 random bytes.
constexpr std::size_t SECRET_BYTES = NAME_SECRET_CHARACTERS / 2;
// A SHA-256 digest is 32 bytes, so 64 hex digits.
constexpr std::size_t HASH_CHARACTERS = 64;

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: the byte 0xA7 gives "a7".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string make_name_secret() {
    std::array<unsigned char, SECRET_BYTES> bytes{};
    // No partial secret leaves on failure; the "" returned has length 0, so is_name_secret refuses
    // it.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return "";
    return to_hex(bytes.data(), bytes.size());
}

bool is_name_secret(std::string_view text) { return is_lower_hex(text, NAME_SECRET_CHARACTERS); }

bool is_name_secret_hash(std::string_view text) { return is_lower_hex(text, HASH_CHARACTERS); }

std::string hash_name_secret(std::string_view secret) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(secret.data(), secret.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return "";
    return to_hex(digest.data(), size);
}

bool name_secret_matches(std::string_view secret, std::string_view hash) {
    if (!is_name_secret(secret) || !is_name_secret_hash(hash)) return false;
    const std::string actual = hash_name_secret(secret);
    // The size check comes first because CRYPTO_memcmp reads hash.size() bytes of both; the "" of
    // a failed digest therefore never matches.
    return actual.size() == hash.size() && CRYPTO_memcmp(actual.data(), hash.data(), hash.size()) == 0;
}

}  // namespace yv
