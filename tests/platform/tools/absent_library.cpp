// The library missing_import.exe imports from; only its import library is used.
__declspec(dllexport) int absent_function() { return 0; }
