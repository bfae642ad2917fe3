#ifndef HOSTED_REQUESTER_H
#define HOSTED_REQUESTER_H
/* Captures requesters (IIntuition->EasyRequest), for tests. While a
   RequesterCapture lives, every requester of any task is recorded with
   its formats filled in and answered at once with the given answer,
   instead of being shown. */

#include <string>
#include <vector>

namespace hosted {

struct ShownRequester
{
    std::string title, text;
    std::vector<std::string> buttons;
};

class RequesterCapture
{
public:
    explicit RequesterCapture(int answer);
    ~RequesterCapture();
    RequesterCapture(const RequesterCapture&) = delete;
    RequesterCapture& operator=(const RequesterCapture&) = delete;

    std::vector<ShownRequester> Shown() const;

private:
    struct State;
    State* m_State;
};

} // namespace hosted

#endif
