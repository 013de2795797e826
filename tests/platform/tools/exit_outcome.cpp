// A program whose ending the Wine runner's tests choose: "silent N" exits with code N without
// writing a byte, "speak N" first writes one line on standard output and one on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "speak") == 0) {
        std::fputs("own output\n", stdout);
        std::fputs("own error\n", stderr);
    }
    return std::atoi(argv[2]);
}
