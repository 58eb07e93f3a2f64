#pragma once

#include <cstdint>
#include <string>

namespace yv::hash {

// 32-bit FNV-1a over a NUL-terminated string, the NUL included.
class Hash {
public:
    explicit Hash(const char* str);
    operator unsigned int() const;

private:
    static const unsigned int FNV_PRIME = 16777619u;
    static const unsigned int OFFSET_BASIS = 2166136261u;

    unsigned int hash(const char* str);

    int hash_value;
};

// The ID of the player at `address` and `port`: the hash of the address text followed by
// the port in decimal, read as a signed value.
int32_t player_id(const std::string& address, unsigned short port);

}  // namespace yv::hash
