#include "Session.h"

#include "Frame.h"
#include "MapSummary.h"

namespace yv::server {
namespace {

// A window costs the asker one action for each this many chunks it spans.
constexpr double SUMMARY_CHUNKS_PER_ACTION = 256;

}  // namespace

// The board after a join first, then the chunks that came into the area, then the map's
// windows, then the whole board asked for; empty when nothing is owed.
std::string Session::next_feed_batch(const Board& board, ActionBudget& budgets) {
    if (feed) {
        std::string batch = feed->next_batch(board);
        if (feed->done()) feed.reset();
        if (!batch.empty()) return batch;
    }
    if (std::string batch = area_feed.next_batch(board); !batch.empty()) return batch;
    if (!summaries.empty()) {
        const message::ChunkRequest request = summaries.front();
        summaries.erase(summaries.begin());
        const message::MessageWrapper answer = MapSummary::answer(board, request);
        const auto& summary = answer.chunksummary();
        budgets.charge_actions(*budget, summary.width() * summary.height() / SUMMARY_CHUNKS_PER_ACTION);
        std::string batch;
        append_frame(batch, answer);
        return batch;
    }
    if (whole_board) {
        std::string batch = whole_board->next_batch(board);
        if (whole_board->done()) {
            whole_board.reset();
            message::MessageWrapper done;
            done.set_type(message::MessageWrapper::CHUNK_REQUEST);
            done.mutable_boardfeedstate()->set_done(true);
            append_frame(batch, done);
        }
        return batch;
    }
    return {};
}

}  // namespace yv::server
