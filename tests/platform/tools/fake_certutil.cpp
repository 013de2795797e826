// A stand-in for the system's certificate tool, for tests: it writes the arguments it
// received, as the C runtime split them, to the file named by NIMBREL_FAKE_CERTUTIL_LOG (each
// followed by a NUL byte, in UTF-8) and exits with the code in NIMBREL_FAKE_CERTUTIL_EXIT
// (0 when unset), after sleeping NIMBREL_FAKE_CERTUTIL_SLEEP_MS milliseconds when that is set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include "platform/utf16.h"
#endif

namespace {

int finish(const std::string& recorded) {
    if (const char* sleep = std::getenv("NIMBREL_FAKE_CERTUTIL_SLEEP_MS"); sleep != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
    }
    if (const char* log = std::getenv("NIMBREL_FAKE_CERTUTIL_LOG"); log != nullptr && *log != '\0') {
        if (std::FILE* file = std::fopen(log, "wb")) {
            std::fwrite(recorded.data(), 1, recorded.size(), file);
            std::fclose(file);
        }
    }
    const char* code = std::getenv("NIMBREL_FAKE_CERTUTIL_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::string recorded;
    for (int i = 1; i < argc; ++i) {
        recorded += nimbrel::platform::utf8_text(argv[i]);
        recorded += '\0';
    }
    return finish(recorded);
}
#else
int main(int argc, char** argv) {
    std::string recorded;
    for (int i = 1; i < argc; ++i) {
        recorded += argv[i];
        recorded += '\0';
    }
    return finish(recorded);
}
#endif
