#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yv {

// The secret that shows a player owns a name: 256 random bits written as 64 lowercase hex
// digits. The server hands it to the first player of a name and keeps only its hash; the
// player sends it with the name on every join.
inline constexpr std::size_t NAME_SECRET_CHARACTERS = 64;

// A new secret from the system's random generator; "" when it has none to give.
std::string make_name_secret();
// Whether `text` has the form of a secret. Checked before anything else is done with
// what a peer sent.
bool is_name_secret(std::string_view text);
// The SHA-256 of a secret, in lowercase hex: what the server keeps.
std::string hash_name_secret(std::string_view secret);
// Whether `text` has the form of such a hash.
bool is_name_secret_hash(std::string_view text);
// Whether `secret` is well formed and hashes to `hash`, compared in constant time.
bool name_secret_matches(std::string_view secret, std::string_view hash);

}  // namespace yv
