// A program Wine cannot start: it imports a function from a library that is built apart from
// it and never put where the loader looks.
__declspec(dllimport) int absent_function();

int main() { return absent_function(); }
