#include "Hash.h"

#include <cstring>

namespace yv::hash {

Hash::Hash(const char* str) : hash_value(static_cast<int>(hash(str))) {}

Hash::operator unsigned int() const {
    return static_cast<unsigned int>(hash_value);
}

unsigned int Hash::hash(const char* str) {
    const size_t length = std::strlen(str);
    unsigned int h = OFFSET_BASIS;
    for (size_t i = 0; i <= length; ++i) {
        // Characters take part as signed bytes, sign-extended: IDs of existing players
        // depend on it.
        h ^= static_cast<unsigned int>(static_cast<int32_t>(static_cast<signed char>(str[i])));
        h *= FNV_PRIME;
    }
    return h;
}

int32_t player_id(const std::string& address, unsigned short port) {
    const std::string key = address + std::to_string(port);
    return static_cast<int32_t>(static_cast<unsigned int>(Hash(key.c_str())));
}

}  // namespace yv::hash
