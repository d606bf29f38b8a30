#include "r_interrupt.h"

#include <Rcpp.h>
#include <R_ext/Utils.h>

namespace {

// Long enough that polling between cheap stages costs nothing measurable,
// short next to what a user notices.
const std::chrono::milliseconds poll_interval(10);

// Under R_ToplevelExec an interrupt ends this function, not the engine:
// R_ToplevelExec then returns FALSE.
void check_interrupt(void* /* unused */) { R_CheckUserInterrupt(); }

}  // namespace

RInterruptPoll::RInterruptPoll()
    : owner_(std::this_thread::get_id()),
      next_(std::chrono::steady_clock::now() + poll_interval) {}

bool RInterruptPoll::requested() {
    if (seen_) return true;
    if (std::this_thread::get_id() != owner_) return false;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + poll_interval;
    seen_ = R_ToplevelExec(check_interrupt, nullptr) == FALSE;
    return seen_;
}

void RInterruptPoll::raise() { throw Rcpp::internal::InterruptedException(); }
