#include "chess/novelty.h"

namespace tarvenel::chess {

asio::awaitable<Result<bool>> is_position_in_reference(AppState& state, std::string db_path,
                                                        std::string fen) {
    // Game databases cannot be searched by position yet: the check answers as a search that
    // was stopped, so a novelty is never claimed without evidence.
    (void)state;
    (void)db_path;
    (void)fen;
    co_return Error(ErrorKind::SearchStopped);
}

}  // namespace tarvenel::chess
