// Stop requests on Windows: console control events and the end of standard input.
#ifdef _WIN32

#include <thread>

#include "platform/stop_request.h"
#include "platform/windows_api.h"

namespace nimbrel::platform {

namespace {

// Manual-reset, so that every waiter sees it; never closed.
HANDLE stop_event() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI on_console_control(DWORD type) {
    SetEvent(stop_event());
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // Returning would end the process at once; the program ends it itself once it has
        // stopped (the system allows a few seconds).
        Sleep(INFINITE);
    }
    return TRUE;
}

// Reads standard input to its end, discarding what comes, then asks for the stop.
void watch_standard_input(HANDLE input) {
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    SetEvent(stop_event());
}

}  // namespace

void prepare_stop_requests() {
    (void)stop_event();
    SetConsoleCtrlHandler(on_console_control, TRUE);
    // A program started without standard input waits for a console event alone.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input != nullptr && input != INVALID_HANDLE_VALUE) std::thread(watch_standard_input, input).detach();
}

void wait_for_stop_request() { WaitForSingleObject(stop_event(), INFINITE); }

}  // namespace nimbrel::platform

#endif  // _WIN32
