// Linked into the standalone program only. The framework quits cleanly on a keyboard break
// but lets SIGTERM (what a desktop session or a service manager sends) kill the process
// without shutting down; hand SIGTERM to the same path.

#include <csignal>

namespace
{
void forwardTerminationToKeyboardBreak (int)
{
    std::raise (SIGINT);
}

const bool terminationHandlerInstalled = []
{
    struct sigaction action
    {
    };
    sigemptyset (&action.sa_mask);
    action.sa_handler = forwardTerminationToKeyboardBreak;
    return sigaction (SIGTERM, &action, nullptr) == 0;
}();
} // namespace
