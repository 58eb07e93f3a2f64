/*
 * Loads a save by reading to its end the descriptor that yv::load_save_file hands over, parsing it
 * as one JSON document and turning the members of its "chunks" object into a ChunkList. Unreadable
 * input, bad JSON, a top level that is not an object, or a bad chunk member each raise
 * MalformedSave with a message. A version that yv::is_current_version rejects gives std::nullopt
 * instead.
 */
#include "WholeDocumentLoader.h"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "SaveFormat.h"
#include "Utils.h"

namespace yvtest {

using json = nlohmann::json;
using yv::ChunkList;
using yv::MalformedSave;

std::optional<yv::Game> WholeDocumentLoader::loadGame(const std::string& filename) {
    return yv::load_save_file(filename, [](int fd) -> std::optional<ChunkList> {
        std::string text;
        if (!yv::utils::read_all(fd, text)) throw MalformedSave(std::string("cannot be read: ") + std::strerror(errno));
        json document;
        try {
            document = json::parse(text);
        } catch (const json::parse_error& e) {
            throw MalformedSave(std::string("not valid JSON: ") + e.what());
        }
        if (!document.is_object()) throw MalformedSave("the top level is not a JSON object");
        const auto version = document.find("version");
        // An absent "version" is passed as a null pointer, so is_current_version decides that case
        // too.
        if (!yv::is_current_version(version == document.end() ? nullptr : &*version)) return std::nullopt;

        ChunkList chunks;
        const auto chunk_map = document.find("chunks");
        // A save with no "chunks" member is not an error: it loads with no chunks.
        if (chunk_map == document.end()) return chunks;
        if (!chunk_map->is_object()) throw MalformedSave("\"chunks\" is not an object");
        chunks.reserve(chunk_map->size());
        // Members come in ascending key order; a later key naming the same chunk wins.
        for (const auto& [key, value] : chunk_map->get_ref<const json::object_t&>()) {
            yv::Coordinates at;
            yv::Chunk chunk;
            // A value that is not a string reaches read_chunk_member as null, which leaves it to
            // accept or reject that value.
            const std::string* string = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
            if (auto error = yv::read_chunk_member(key, string, at, chunk)) throw MalformedSave(*error);
            chunks.insert_or_assign(at, chunk);
        }
        return chunks;
    });
}

}  // namespace yvtest
