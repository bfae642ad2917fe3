/* hosted::RequesterCapture: the live captures form a stack under one
   lock; the latest records and answers. */

#include "src/requester/requester_capture.h"

#include <algorithm>
#include <mutex>

namespace hosted {

namespace {

// Each capture's constructor pushes a heap-allocated record, CaptureRequester appends to the last
// one and hands out its answer, and the destructor unlinks and frees it. Shown returns a copy made
// under the same lock.
struct Record
{
    int answer;
    std::vector<ShownRequester> shown;
};

std::mutex& CaptureLock()
{
    // Never deleted, so a capture that ends during static destruction can still lock it.
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

/* The live captures, oldest first. Under CaptureLock. */
std::vector<Record*>& Captures()
{
    static auto* const captures = new std::vector<Record*>;
    return *captures;
}

} // namespace

struct RequesterCapture::State : Record
{};

RequesterCapture::RequesterCapture(int answer) : m_State(new State{{answer, {}}})
{
    std::lock_guard<std::mutex> held(CaptureLock());
    Captures().push_back(m_State);
}

RequesterCapture::~RequesterCapture()
{
    {
        std::lock_guard<std::mutex> held(CaptureLock());
        auto& captures = Captures();
        // Found by pointer, not popped, since captures may end in any order: with A then B live,
        // ending A leaves B answering.
        captures.erase(std::find(captures.begin(), captures.end(), m_State));
    }
    delete m_State;
}

std::vector<ShownRequester> RequesterCapture::Shown() const
{
    std::lock_guard<std::mutex> held(CaptureLock());
    return m_State->shown;
}

namespace detail {

bool CaptureRequester(const ShownRequester& shown, int32* answer)
{
    std::lock_guard<std::mutex> held(CaptureLock());
    auto& captures = Captures();
    if (captures.empty())
        return false;
    // The lock stays held here, so the destructor cannot unlink and free this record midway.
    captures.back()->shown.push_back(shown);
    *answer = captures.back()->answer;
    return true;
}

} // namespace detail

} // namespace hosted
