#ifndef QOR_TESTS_EXAMPLE_TEXTS_H
#define QOR_TESTS_EXAMPLE_TEXTS_H
/* What the example program shows, to the letter, and the keys a user
   presses. */

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace example {

inline constexpr char cCtrlC = 0x03;
inline constexpr char cCtrlD = 0x04;
inline constexpr char cCtrlE = 0x05;
inline constexpr char cCtrlF = 0x06;
inline constexpr char cCtrlZ = 0x1a; /* the terminal's stop key, not a break */
inline constexpr char cEnter = '\r';

inline const std::string cBanner = "libqor++.a example";
inline const std::string cOnEntry = "MyThread::OnEntry";
inline const std::vector<std::string> cPrompts = {
    "Press CTRL-E to send message to the thread.",
    "Press CTRL-F to send (forward) a signal to the thread.",
    "Press CTRL-C to quit.",
    "Press (Receive) CTRL-D from thread at timeout (5sec).",
};

inline const std::string cGotCtrlE = "Got a CTRL-E signal. Send a message to the thread.";
inline const std::string cHookCalled = "Hook called! Hook<MyHook> with message 'BounceBack!'";
inline const std::string cMessageSignal = "MyThread reveived a message signal.";
inline const std::string cSyncReceived = "Synchronous Message received: BounceBack!";
inline const std::string cAsyncReceived = "Asynchronous Message received: BounceBack!";
inline const std::string cRebound = "Got a \"rebound\" message. Signal thread and get a CTRL-E back!";
inline const std::string cWorkerCtrlE = "MyThread reveived a CTRL-E signal.";
inline const std::string cGotCtrlD = "Got a CTRL-D signal. Most probably a timeout message from the thread!";
inline const std::string cGotCtrlC = "Got CTRL-C. Exiting!";
inline const std::string cWorkerCtrlC = "MyThread reveived a CTRL-C signal.";
inline const std::string cOnExit = "MyThread::OnExit()";

/* The closing requester. */
inline const std::string cExitTitle = "Note! We got an Exception.";
inline const std::string cExitButton = "I know!";
/* The worker's requester when its start fails. */
inline const std::string cWorkerTitle = "QOR Error";
inline const std::string cWorkerButton = "Quit";

/* The number of the line of the example's source that throws the
   exception with message (0 when there is none): the line that its
   exception reports. The example writes each throw on one line. */
inline int SourceLineOf(std::string_view message)
{
    const std::string quoted = "\"" + std::string(message) + "\"";
    std::ifstream source(QOR_EXAMPLE_SOURCE);
    std::string line;
    for (int number = 1; std::getline(source, line); ++number)
    {
        if (line.find("throw QOR_Exception(") != std::string::npos && line.find(quoted) != std::string::npos)
            return number;
    }
    return 0;
}

/* The requester text of an exception of the example, as the exception
   composes it, line by line. */
inline std::vector<std::string> RequesterText(const std::string& file, int line, const std::string& message)
{
    return {"File: " + file + " @ Line: " + std::to_string(line), "Exception: " + message,
            "Error Code: 65536 (ERR_USER)"};
}

} // namespace example

#endif
