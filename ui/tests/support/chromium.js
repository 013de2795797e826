// The switches of every headless Chromium the tests and the benchmarks start: no sandbox (the
// tests may run as root), no GPU, and nothing that talks to the network on its own or over
// QUIC, so that every connection a page makes is one the test asked for, over TCP.

export const headlessChromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
