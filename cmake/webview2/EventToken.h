// WebView2.h includes "EventToken.h"; MinGW-w64 ships the same header only in lower case, which
// a case-sensitive file system does not find under the SDK's spelling.
#include <eventtoken.h>
