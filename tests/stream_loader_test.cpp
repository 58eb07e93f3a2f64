// The streaming (SAX) load gives the very result and messages of loading the whole
// document, on the fuzz corpus, on malformed files and on damaged copies of a save.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "ServerProcess.h"
#include "TestSupport.h"
#include "StreamLoader.h"
#include "WholeDocumentLoader.h"

namespace {

// What one load produced; expect_same_load compares these three fields separately between the two
// loaders.
struct Outcome {
    bool loaded = false;
    yv::ChunkList chunks;
    std::vector<std::string> messages;
};

// Takes any callable from path to an optional game, so the streaming and the whole-document
// loaders share one harness.
template <typename Load>
Outcome run(Load load, const std::string& path) {
    yvtest::LogCapture log;
    Outcome outcome;
    auto game = load(path);
    outcome.loaded = game.has_value();
    // Chunks are read only after a successful load, so two failed loads compare equal on chunks
    // with empty lists.
    if (game) outcome.chunks = game->board.get_chunks();
    // The loader's own records; the board it makes generates a chunk of random mines.
    for (const auto& message : log.messages())
        if (message.rfind("[Loader]", 0) == 0) outcome.messages.push_back(message);
    return outcome;
}

// Each field is checked on its own with `what` attached, so a failure names the case and shows
// which of result, chunks or messages differs.
void expect_same_load(const std::string& path, const std::string& what) {
    const Outcome streamed = run(yv::Loader::loadGame, path);
    const Outcome whole = run(yvtest::WholeDocumentLoader::loadGame, path);
    EXPECT_EQ(streamed.loaded, whole.loaded) << what;
    EXPECT_TRUE(streamed.chunks == whole.chunks) << what;
    EXPECT_EQ(streamed.messages, whole.messages) << what;
}

// Chunk text of full length (256 bytes), so the malformed cases can differ from a well-formed
// chunk only in the part they damage, unlike the short "abc" case.
std::string chunk_text(char c) {
    return std::string(256, c);
}

}  // namespace

TEST(StreamLoader, LoadsAsTheWholeDocumentDoesOnTheFuzzCorpus) {
    yvtest::TempDir dir;
    size_t files = 0;
    // Both the corpus and the regression folder are walked; either may be absent.
    for (const char* sub : {"/fuzz/corpus/saveload", "/fuzz/regressions/saveload"}) {
        const std::string folder = std::string(YARV_SOURCE_DIR) + sub;
        if (!std::filesystem::exists(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            expect_same_load(entry.path(), entry.path());
            ++files;
        }
    }
    // At least one file must have been compared in all, so missing folders cannot make the test
    // pass on nothing.
    EXPECT_GT(files, 0u);
}

TEST(StreamLoader, LoadsAsTheWholeDocumentDoesOnMalformedFiles) {
    yvtest::TempDir dir;
    const std::string full = chunk_text('!');
    // Cases span non-object roots, truncation, version values of every JSON type, repeated keys,
    // malformed chunk keys, short chunks, a non-Latin-1 escape, a raw 0xff byte and trailing text.
    const std::string cases[] = {
        "", "   ", "[]", "[1,2]", "5", "\"text\"", "null", "{", "{\"version\":1", "{\"version\":1}",
        "{\"version\":1,}", "{\"chunks\":{}}", "{\"version\":\"1\"}", "{\"version\":1.5}", "{\"version\":1.0}",
        "{\"version\":2}", "{\"version\":2.0}", "{\"version\":1e400}", "{\"version\":-1}", "{\"version\":null}",
        "{\"version\":[1]}", "{\"version\":{\"a\":1}}", "{\"version\":true}", "{\"version\":2,\"version\":1}",
        "{\"version\":1,\"version\":2}", "{\"chunks\":[],\"version\":1}", "{\"chunks\":5,\"version\":1}",
        "{\"chunks\":{\"0:0\":5},\"version\":1}", "{\"chunks\":{\"0:0\":{\"a\":[1,\"x\"]}},\"version\":1}",
        "{\"chunks\":{\"00\":\"" + full + "\"},\"version\":1}", "{\"chunks\":{\"a:1\":\"" + full + "\"},\"version\":1}",
        "{\"chunks\":{\"1:2:3\":\"" + full + "\"},\"version\":1}", "{\"chunks\":{\"1:\":\"" + full + "\"},\"version\":1}",
        "{\"chunks\":{\"9999999999:0\":\"" + full + "\"},\"version\":1}",
        "{\"chunks\":{\"0:0\":\"abc\"},\"version\":1}",
        "{\"chunks\":{\"0:0\":\"\\u0100" + full + "\"},\"version\":1}",
        "{\"chunks\":{\"-01:2\":\"" + full + "xyz\"},\"version\":1.0}",
        // Repeated keys: the last value counts; two keys for one chunk, the later key wins.
        "{\"chunks\":{\"0:0\":5,\"0:0\":\"" + full + "\"},\"version\":1}",
        "{\"chunks\":{\"0:0\":\"" + full + "\",\"0:0\":5},\"version\":1}",
        "{\"chunks\":{\"1:2\":\"" + chunk_text('1') + "\",\"01:2\":\"" + chunk_text('2') + "\"},\"version\":1}",
        "{\"chunks\":{\"01:2\":\"" + chunk_text('2') + "\",\"1:2\":\"" + chunk_text('1') + "\"},\"version\":1}",
        "{\"chunks\":{\"b:1\":1,\"a:1\":2,\"0:0\":3},\"version\":1}",
        "{\"chunks\":5,\"chunks\":{\"0:0\":\"" + full + "\"},\"version\":1}",
        "{\"chunks\":{\"0:0\":\"" + full + "\"},\"chunks\":[],\"version\":1}",
        "{\"other\":{\"chunks\":5,\"version\":2},\"chunks\":{},\"version\":1}",
        "{\"chunks\":{\"0:0\":\"" + full + "\"},\"version\":1} trailing",
        "{\"chunks\":{\"0:0\":\"\xff" + full + "\"},\"version\":1}",
    };
    for (const std::string& text : cases) {
        yvtest::write_file(dir.file("case.yv"), text);
        // The label is cut to 80 characters because many cases carry 256-character chunk strings.
        expect_same_load(dir.file("case.yv"), text.substr(0, 80));
    }
    // A path that does not exist and a directory must fail the same way, with the same messages,
    // in both loaders.
    expect_same_load(dir.file("missing.yv"), "missing");
    expect_same_load(dir.path(), "a directory");
}

TEST(StreamLoader, LoadsAsTheWholeDocumentDoesOnDamagedSaves) {
    yvtest::TempDir dir;
    std::string squares;
    // The bytes cycle with i % 3: i=0 gives 0x08, i=1 gives 0x21, i=2 gives 0x02, then the cycle
    // repeats.
    for (int i = 0; i < 256; ++i) squares.push_back(static_cast<char>(i % 3 == 0 ? 0x08 : i % 3 == 1 ? 0x21 : 0x02));
    // Three chunks, including a negative coordinate and an all-zero chunk.
    const std::string save = yvtest::save_file({{{0, 0}, squares}, {{-1, 0}, squares}, {{3, -7}, chunk_text('\0')}});
    // A fixed seed makes the 300 damaged copies the same on every run.
    std::mt19937 rng(12);
    for (int round = 0; round < 300; ++round) {
        std::string text = save;
        // Rounds 0, 3, 6… truncate; rng() % size is at most size - 1, so the text always gets
        // shorter and may become empty.
        if (round % 3 == 0) {
            text.resize(rng() % text.size());
        } else {
            // Here round % 3 is 1 or 2, so 2 or 3 random bytes are overwritten, possibly at the
            // same position twice.
            for (int flips = 1 + round % 3; flips > 0; --flips) text[rng() % text.size()] = static_cast<char>(rng());
        }
        yvtest::write_file(dir.file("damaged.yv"), text);
        expect_same_load(dir.file("damaged.yv"), "round " + std::to_string(round));
    }
}
