#pragma once
// <windows.h> as the Windows implementations include it: lean, because the full header
// brings winsock 1, which clashes with the winsock 2 that Asio includes.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
