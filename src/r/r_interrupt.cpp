#include "r_interrupt.h"

#include <R_ext/Utils.h>

namespace {

// Long enough that polling between cheap stages costs nothing measurable,
// short next to what a user notices.
const std::chrono::milliseconds poll_interval(10);

}  // namespace

RInterruptPoll::RInterruptPoll()
    : owner_(std::this_thread::get_id()),
      next_(std::chrono::steady_clock::now() + poll_interval) {}

RInterruptPoll::~RInterruptPoll() {
    if (seen_ && !raised_) R_ReleaseObject(jump_);
}

bool RInterruptPoll::requested() {
    if (seen_) return true;
    if (std::this_thread::get_id() != owner_) return false;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + poll_interval;
    try {
        // Rcpp preserves the jump's token for the exception.
        Rcpp::unwindProtect([]() -> SEXP {
            R_CheckUserInterrupt();
            return R_NilValue;
        });
    } catch (Rcpp::LongjumpException& jump) {
        jump_ = jump.token;
        seen_ = true;
    }
    return seen_;
}

void RInterruptPoll::raise() {
    raised_ = true;
    throw Rcpp::LongjumpException(jump_);
}
