#include "shell/startup.h"

int main() { nimbrel::shell::run(); }
