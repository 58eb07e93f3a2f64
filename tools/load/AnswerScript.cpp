/*
 * Keeps, for each chunk an open landed in, the chunk coordinates sent in answer, and saves or
 * loads that map as text; read rebuilds a script by calling record once per line.
 */
#include "AnswerScript.h"

#include <fstream>

namespace yvload {

void AnswerScript::record(const yv::Coordinates& open_chunk, const yv::Coordinates& sent_chunk) {
    answers[open_chunk].push_back(sent_chunk);
    ++frame_count;
}

const std::vector<yv::Coordinates>* AnswerScript::answers_to(const yv::Coordinates& open_chunk) const {
    auto it = answers.find(open_chunk);
    return it == answers.end() ? nullptr : &it->second;
}

bool AnswerScript::write(const std::string& path) const {
    std::ofstream out(path);
    for (const auto& [open, sent] : answers)
        for (const auto& c : sent) out << open.x() << ' ' << open.y() << ' ' << c.x() << ' ' << c.y() << '\n';
    // Flushing returns the stream, so a failed open or write comes back as false.
    return static_cast<bool>(out.flush());
}

std::optional<AnswerScript> AnswerScript::read(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    AnswerScript script;
    int ox, oy, sx, sy;
    while (in >> ox >> oy >> sx >> sy) script.record(yv::Coordinates(ox, oy), yv::Coordinates(sx, sy));
    // Reading stops at the first line that fails to parse; only reaching end of file counts as
    // success.
    if (!in.eof()) return std::nullopt;
    return script;
}

}  // namespace yvload
