#pragma once

#include <unordered_map>
#include <vector>

#include "Area.h"
#include "PairHash.h"

namespace yv::server {

// Finds the areas that hold a chunk without looking at every area: each one is filed
// under the region of its centre, a square of REGION_CHUNKS chunks a side. An area
// reaches less than a region from its centre, so the areas holding a chunk are among
// those filed in the chunk's region and the eight around it.
template <typename Member>
class InterestGrid {
public:
    static constexpr int REGION_SHIFT = 6;
    static_assert((1 << REGION_SHIFT) > ViewSize::MAX_SIDE / 16 + 2, "an area must fit in a region's reach");

    // Files `member` under `area`, or moves it there.
    void place(Member* member, const Area& area) {
        const Coordinates region = region_of(area.centre());
        if (const auto it = filed.find(member); it != filed.end()) {
            it->second.area = area;
            if (it->second.region == region) return;
            take_out(member, it->second.region);
            it->second.region = region;
        } else {
            filed.emplace(member, Entry{area, region});
        }
        regions[region].push_back(member);
    }

    void remove(Member* member) {
        const auto it = filed.find(member);
        if (it == filed.end()) return;
        take_out(member, it->second.region);
        filed.erase(it);
    }

    // Calls fn(member) for every member whose area holds `chunk`.
    template <typename F>
    void for_each_holding(const Coordinates& chunk, F&& fn) const {
        const Coordinates centre = region_of(chunk);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const auto region = regions.find(Coordinates(region_step(centre.x(), dx), region_step(centre.y(), dy)));
                if (region == regions.end()) continue;
                for (Member* member : region->second)
                    if (filed.at(member).area.holds(chunk)) fn(*member);
            }
        }
    }

    size_t size() const { return filed.size(); }

private:
    struct Entry {
        Area area;
        Coordinates region;
    };

    // Regions span the bits chunk coordinates have left, and wrap as they do.
    static constexpr int REGION_BITS = 28 - REGION_SHIFT;
    static int region_step(int region, int d) {
        const uint32_t moved = (static_cast<uint32_t>(region) + static_cast<uint32_t>(d)) << (32 - REGION_BITS);
        return static_cast<int>(moved) >> (32 - REGION_BITS);
    }
    static Coordinates region_of(const Coordinates& chunk) {
        return Coordinates(chunk.x() >> REGION_SHIFT, chunk.y() >> REGION_SHIFT);
    }

    void take_out(Member* member, const Coordinates& region) {
        const auto it = regions.find(region);
        auto& members = it->second;
        for (auto& m : members) {
            if (m != member) continue;
            m = members.back();
            members.pop_back();
            break;
        }
        if (members.empty()) regions.erase(it);
    }

    std::unordered_map<Member*, Entry> filed;
    std::unordered_map<Coordinates, std::vector<Member*>, int_pair_hash<Coordinates>> regions;
};

}  // namespace yv::server
